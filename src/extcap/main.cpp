#include "extcap.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // Wireshark closing the capture pipe shows as EPIPE on the next write, which ends the capture.
    std::signal(SIGPIPE, SIG_IGN);
    return RunExtcap(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
