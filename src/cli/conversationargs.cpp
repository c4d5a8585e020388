#include "cliargs.h"

std::string CheckConversationArgs(const CliOptions& o)
{
    switch (o.command) {
    default:
        return std::string();
    }
}
