#include "kernelconsole.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

void AddOnce(std::vector<std::string>& names, const std::string& name)
{
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

bool IsVirtualTerminal(const std::string& name)
{
    return name.size() > 3 && name.compare(0, 3, "tty") == 0
        && name.find_first_not_of("0123456789", 3) == std::string::npos;
}

} // namespace

std::vector<std::string> KernelConsoles(const std::string& root)
{
    std::vector<std::string> names;
    std::ifstream cmdline(root + "/proc/cmdline");
    std::string word;
    while (cmdline >> word) {
        // What follows "--" is for the first program, not for the kernel.
        if (word == "--")
            break;
        if (word.compare(0, 8, "console=") != 0)
            continue;
        // console=ttyS0,115200n8: the options after the comma are the line's.
        std::string name
            = word.substr(8, word.find(',') == std::string::npos ? std::string::npos : word.find(',') - 8);
        if (name.compare(0, 5, "/dev/") == 0)
            name.erase(0, 5);
        AddOnce(names, name);
    }
    std::ifstream active(root + "/sys/class/tty/console/active");
    while (active >> word)
        AddOnce(names, word);
    return names;
}

bool IsKernelConsole(const std::string& path, const std::vector<std::string>& consoles)
{
    const auto isConsole = [&consoles](std::string device) {
        if (device.compare(0, 5, "/dev/") != 0)
            return false;
        device.erase(0, 5);
        if (device == "console")
            return true;
        for (const std::string& console : consoles) {
            if (device == console || (console == "tty0" && IsVirtualTerminal(device)))
                return true;
        }
        return false;
    };
    // Both the name given and where its links lead: /dev/console may itself be a link (to the
    // terminal a container was started on), and is the console all the same.
    char resolved[PATH_MAX];
    return isConsole(path) || (::realpath(path.c_str(), resolved) != nullptr && isConsole(resolved));
}
