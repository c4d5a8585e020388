#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Whether the user should be told to join the group that owns the serial ports: the first thing
// that stops a new Linux user is a port that only the group "dialout" may open.
struct SerialGroupAdvice {
    bool needed = false;
    std::string group; // the group to join
    std::string text; // what to tell the user, with the command that joins it
};

// What is known of one serial device node.
struct SerialDeviceAccess {
    gid_t group = 0;
    mode_t mode = 0;
    bool usable = false; // this user may read and write it now
};

// Advice is needed when no device is usable and a device's group may read and write it, that
// group not being one of the user's (`userGroups`, the effective group first). Root, a user who
// can already open a port, and devices only their owner may use (a group would not help) need
// none. `groupName` names a group id; `userName` goes into the command.
SerialGroupAdvice AdviseSerialGroup(const std::vector<SerialDeviceAccess>& devices, uid_t euid,
    const std::vector<gid_t>& userGroups, const std::function<std::string(gid_t)>& groupName,
    const std::string& userName);

// The same for this process and the serial ports of this machine (the legacy /dev/ttyS0 when
// none is listed).
SerialGroupAdvice AdviseSerialGroupForThisUser();
