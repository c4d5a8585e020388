#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The extcap protocol of Wireshark, spoken by velorin-extcap. Wireshark asks, in turn:
//   --extcap-interfaces                      the interfaces: every serial port, one to name, the virtual port
//   --extcap-interface I --extcap-dlts       the link type of I
//   --extcap-interface I --extcap-config     the capture options of I (port, line settings)
//   --extcap-interface I --capture --fifo F  a capture: pcapng into F until Wireshark stops it
//                                            (SIGTERM) or closes F
// The capture stamps every chunk in the serial worker, as a recording does.

// The interface that captures from a port named in the options, and the one that makes a
// virtual port for software on this machine to open.
extern const char* const EXTCAP_ANY_PORT;
extern const char* const EXTCAP_VIRTUAL;

// The interface name that stands for the port at `path` ("velorin-ttyUSB0" for /dev/ttyUSB0).
std::string ExtcapInterfaceFor(const std::string& path);
// The port an interface name stands for; empty for the two above and for names not ours.
std::string ExtcapPortOf(const std::string& interface);

// Runs one call of Wireshark's; the exit status.
int RunExtcap(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
