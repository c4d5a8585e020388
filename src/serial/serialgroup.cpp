/*
 * Decides whether a non-root user should be told to join the group that owns the serial ports.
 * AdviseSerialGroup judges only the devices and groups it is handed. AdviseSerialGroupForThisUser
 * gathers these for this process by stat-ing each listed character device and collecting the
 * effective and supplementary group ids.
 */
#include "serialgroup.h"

#include "portlist.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string GroupName(gid_t id)
{
    group entry {};
    group* found = nullptr;
    char scratch[4096];
    if (::getgrgid_r(id, &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr)
        return found->gr_name;
    // A group id with no entry is shown by its number, so the advice still names something to
    // join.
    return std::to_string(id);
}

std::string UserName(uid_t id)
{
    passwd entry {};
    passwd* found = nullptr;
    char scratch[4096];
    if (::getpwuid_r(id, &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr)
        return found->pw_name;
    // Without a passwd entry the command keeps $USER, which the user's shell expands.
    return "$USER";
}

} // namespace

SerialGroupAdvice AdviseSerialGroup(const std::vector<SerialDeviceAccess>& devices, uid_t euid,
    const std::vector<gid_t>& userGroups, const std::function<std::string(gid_t)>& groupName,
    const std::string& userName)
{
    SerialGroupAdvice advice;
    if (euid == 0)
        return advice;
    const SerialDeviceAccess* candidate = nullptr;
    for (const SerialDeviceAccess& device : devices) {
        // One usable device means no advice, even after a candidate was found.
        if (device.usable)
            return advice;
        const bool groupMayUse = (device.mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
        const bool member = std::find(userGroups.begin(), userGroups.end(), device.group) != userGroups.end();
        // Only the first fitting device is taken, and a device of group id 0 never is.
        if (candidate == nullptr && groupMayUse && !member && device.group != 0)
            candidate = &device;
    }
    if (candidate == nullptr)
        return advice;
    advice.needed = true;
    advice.group = groupName(candidate->group);
    advice.text = "The serial ports of this computer belong to the group \"" + advice.group
        + "\", which you are not in, so they cannot be opened. Join it with\n\n    sudo adduser " + userName
        + " " + advice.group + "\n\nand then log out and in again.";
    return advice;
}

SerialGroupAdvice AdviseSerialGroupForThisUser()
{
    std::vector<std::string> paths;
    for (const SerialPortInfo& port : ListSerialPorts())
        paths.push_back(port.path);
    if (paths.empty())
        paths.push_back("/dev/ttyS0");
    std::vector<SerialDeviceAccess> devices;
    for (const std::string& path : paths) {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
            continue;
        devices.push_back({ info.st_gid, info.st_mode, ::access(path.c_str(), R_OK | W_OK) == 0 });
    }
    std::vector<gid_t> groups(1, ::getegid());
    // A count of 0 asks only for the size. If the second call returns another count, only the
    // effective group is used.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        if (::getgroups(count, more.data()) == count)
            groups.insert(groups.end(), more.begin(), more.end());
    }
    return AdviseSerialGroup(devices, ::geteuid(), groups, GroupName, UserName(::geteuid()));
}
