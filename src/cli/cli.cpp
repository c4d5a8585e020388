#include "cli.h"

#include "cliargs.h"

#ifndef VELORIN_VERSION
#define VELORIN_VERSION "0"
#endif

int Failure(std::FILE* err, const std::string& text)
{
    std::fprintf(err, "velorin-cli: %s\n", text.c_str());
    return 1;
}

int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    const CliParse parse = ParseCliArgs(args);
    if (parse.exitCode != 0) {
        std::fprintf(err, "velorin-cli: %s\n%s\n", parse.error.c_str(), CLI_USAGE);
        return parse.exitCode;
    }
    const CliOptions& options = parse.options;
    switch (options.command) {
    case CliCommand::HELP:
        std::fputs(CLI_HELP, out);
        return 0;
    case CliCommand::VERSION:
        std::fprintf(out, "velorin-cli %s\n", VELORIN_VERSION);
        return 0;
    case CliCommand::INFO:
        return RunInfo(options, out, err);
    case CliCommand::CAT:
        return RunCat(options, out, err);
    case CliCommand::CONVERT:
        return RunConvert(options, out, err);
    case CliCommand::PORTS:
        return RunPorts(options, out, err);
    case CliCommand::PLAY:
        return RunPlay(options, out, err);
    case CliCommand::RECORD:
        return RunRecord(options, out, err);
    case CliCommand::RECOVER:
        return RunRecover(options, out, err);
    }
    return 2;
}
