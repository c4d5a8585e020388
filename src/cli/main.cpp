#include "cli.h"

#include <csignal>

int main(int argc, char** argv)
{
    // A reader that goes away (velorin-cli cat FILE | head) ends the output, not the program
    // with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunCli(args, stdout, stderr);
}
