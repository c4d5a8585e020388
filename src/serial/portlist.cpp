#include "portlist.h"

#include "filenames.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string BaseName(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinkTargetName(const std::string& link)
{
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? BaseName(std::string(buffer, static_cast<size_t>(length))) : std::string();
}

// Serial-core ports show their UART type; 0 is a slot with no chip behind it (ttyS1..ttyS31 on
// most PCs).
bool IsEmptyUartSlot(const std::string& ttyFolder)
{
    std::ifstream type(ttyFolder + "/type");
    int value = -1;
    return type >> value && value == 0;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& root)
{
    // by-id links point at ../../ttyUSB0: the device's name is the last part of the target.
    std::map<std::string, std::string> byId;
    const std::string byIdFolder = root + "/dev/serial/by-id";
    for (const std::string& name : FolderEntries(byIdFolder)) {
        const std::string device = LinkTargetName(byIdFolder + "/" + name);
        if (!device.empty() && byId.count(device) == 0)
            byId[device] = name;
    }

    std::vector<SerialPortInfo> ports;
    const std::string ttyClass = root + "/sys/class/tty";
    for (const std::string& name : FolderEntries(ttyClass)) {
        const std::string folder = ttyClass + "/" + name;
        struct stat st;
        // Virtual terminals, pseudo-terminals and the console have no device behind them.
        if (::stat((folder + "/device").c_str(), &st) != 0 || IsEmptyUartSlot(folder))
            continue;
        SerialPortInfo port;
        port.path = "/dev/" + name;
        port.driver = LinkTargetName(folder + "/device/driver");
        const auto id = byId.find(name);
        if (id != byId.end())
            port.byIdName = id->second;
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(),
        [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.path < b.path; });
    return ports;
}
