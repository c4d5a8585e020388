#pragma once

#include <string>
#include <vector>

// One serial port that exists on this machine.
struct SerialPortInfo {
    std::string byIdName; // its name under /dev/serial/by-id, empty when it has none
    std::string path; // /dev/ttyUSB0
    std::string driver; // the kernel driver behind it, empty when unknown
};

// The serial ports of the machine, sorted by path: every terminal in /sys/class/tty with a
// device behind it, leaving out the legacy UART slots that report no hardware (type 0), each
// with its stable name under /dev/serial/by-id. `root` is put before both folders (tests give a
// folder of their own).
std::vector<SerialPortInfo> ListSerialPorts(const std::string& root = std::string());
