/*
 * Checks run's arguments once they are read: one capture before "--", then a program whose
 * arguments contain {port}, with --rules, --report and --channel only beside --emulate. Other
 * commands pass with an empty result.
 */
#include "cliargs.h"

namespace {

std::string CheckRun(const CliOptions& o)
{
    if (o.files.empty() || o.filesBeforeDashes == 0)
        return "run takes a CAPTURE, then -- and the program with its arguments";
    if (o.filesBeforeDashes == SIZE_MAX)
        return "run needs -- before the program, so that the program's options stay its own";
    if (o.filesBeforeDashes != 1)
        return "run takes one CAPTURE before --";
    if (o.files.size() < 2)
        return "run needs a program after --";
    bool port = false;
    // files[0] is the capture and files[1] the program, so {port} is looked for only in the
    // program's arguments: "run cap -- prog --dev {port}" gives files {cap, prog, --dev, {port}},
    // with filesBeforeDashes 1.
    for (size_t i = 2; i < o.files.size(); ++i)
        port = port || o.files[i].find("{port}") != std::string::npos;
    if (!port)
        return "run: name the port in the program's arguments as {port}";
    if (!o.emulate && (!o.rules.empty() || !o.report.empty() || !o.channel.empty()))
        return "--rules, --report and --channel go with --emulate";
    return std::string();
}

} // namespace

std::string CheckConversationArgs(const CliOptions& o)
{
    switch (o.command) {
    case CliCommand::RUN:
        return CheckRun(o);
    default:
        return std::string();
    }
}
