#pragma once

#include <string>
#include <vector>

// The terminals the kernel writes its own messages to, named as in /dev (ttyS0, tty0): the
// console= entries of the kernel command line (/proc/cmdline, up to its "--") and the consoles
// in use (/sys/class/tty/console/active), each once. `root` goes before both paths (tests give a
// folder of their own).
std::vector<std::string> KernelConsoles(const std::string& root = std::string());

// Whether the device at `path`, as named or after following links, is one of `consoles` or
// /dev/console itself. tty0 stands for the virtual terminal in front, so with it every ttyN counts.
bool IsKernelConsole(const std::string& path, const std::vector<std::string>& consoles);
