#include "cli.h"

#include "cliargs.h"
#include "filenames.h"
#include "posixfile.h"
#include "safesave.h"

#include <cerrno>
#include <cstring>

#ifndef VELORIN_VERSION
#define VELORIN_VERSION "0"
#endif

int Failure(std::FILE* err, const std::string& text)
{
    // Messages carry file names and plugins' words, either of which may hold control characters.
    std::fprintf(err, "velorin-cli: %s\n", PrintableName(text).c_str());
    return 1;
}

int FinishOutput(std::FILE* out, std::FILE* err)
{
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out))
        return 0;
    // A failure of an earlier buffered write leaves its errno only when nothing came since.
    const int error = errno != 0 ? errno : EIO;
    if (error == EPIPE)
        return 0;
    return Failure(err, std::string("cannot write the output: ") + std::strerror(error));
}

std::string SaveFailureText(const std::string& path, const SaveResult& saved)
{
    return saved.reason.empty() ? path + ": " + CPosixFile::ErrorText(saved.error) : saved.reason;
}

int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    const CliParse parse = ParseCliArgs(args);
    if (parse.exitCode != 0) {
        std::fprintf(err, "velorin-cli: %s\n%s\n", PrintableName(parse.error).c_str(), CLI_USAGE);
        return parse.exitCode;
    }
    const CliOptions& options = parse.options;
    switch (options.command) {
    case CliCommand::HELP: {
        // The text is longer than a stream's buffer: a write that fails on the way keeps its
        // errno only until the next call.
        errno = 0;
        if (std::fputs(CLI_HELP, out) == EOF && errno != 0 && errno != EPIPE)
            return Failure(err, std::string("cannot write the output: ") + std::strerror(errno));
        return FinishOutput(out, err);
    }
    case CliCommand::VERSION:
        std::fprintf(out, "velorin-cli %s\n", VELORIN_VERSION);
        return FinishOutput(out, err);
    case CliCommand::INFO:
        return RunInfo(options, out, err);
    case CliCommand::CAT:
        return RunCat(options, out, err);
    case CliCommand::CONVERT:
        return RunConvert(options, out, err);
    case CliCommand::PORTS:
        return RunPorts(options, out, err);
    case CliCommand::PLAY:
        return RunPlayOfChannel(options, out, err);
    case CliCommand::RECORD:
        return options.ports.size() > 1 ? RunMonitor(options, out, err) : RunRecord(options, out, err);
    case CliCommand::TAP:
        return RunTap(options, out, err);
    case CliCommand::FORMATS:
        return RunFormats(options, out, err);
    case CliCommand::RECOVER:
        return RunRecover(options, out, err);
    case CliCommand::DIFF:
        return RunDiff(options, out, err);
    case CliCommand::EMULATE:
        return RunEmulate(options, out, err);
    case CliCommand::RUN:
        return RunUnderTest(options, out, err);
    }
    return 2;
}
