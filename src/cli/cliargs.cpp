#include "cliargs.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const char* const CLI_USAGE
    = "usage: velorin-cli info|cat|play|record|convert|ports|formats|recover [OPTIONS] [FILE...] "
      "(velorin-cli --help tells more)";

const char* const CLI_HELP
    = R"(velorin-cli: record, replay, inspect and convert serial recordings without a display

velorin-cli info FILE [--json] [READ]     what a recording holds: duration, records, bytes, rates, longest gap
velorin-cli cat FILE [READ]               one line per record: time in seconds, then the bytes in hex
velorin-cli play FILE (--port PATH | --virtual) [LINE] [READ] [--speed X] [--loop] [--timing precise|tick]
                  [--open-timeout S] [--drain-timeout S] [--force] [-q]
velorin-cli record (--port PATH | --virtual) -o FILE [LINE] [--duration S] [--open-timeout S]
                  [--idle-timeout S] [--fail-if-empty] [--format NAME] [-q]
velorin-cli convert IN OUT [--format NAME] [READ]
velorin-cli ports                         the serial ports of this machine: by-id name, path, driver, console
velorin-cli formats                       the formats --format and --from take
velorin-cli recover --list                what runs that were killed left: file, time, bytes, duration, program
velorin-cli recover FILE -o OUT           saves such a recording (FILE as --list shows it), then removes it

LINE: --baud N (9600)  --data 5..8 (8)  --parity N|O|E|M|S (N)  --stop 1|1.5|2 (1); play takes a
      .velorin recording's own line settings unless one of these is given
--virtual   create a virtual port (a pseudo-terminal pair); its path, to give the other software,
            is the first line on standard output; a link to it stays at $XDG_RUNTIME_DIR/velorin/tty
--no-wait   with --virtual: do not wait until the other software opens the port
--port      a device (/dev/ttyUSB0, ttyUSB0, COM1) or a port on the network: rfc2217://HOST:PORT
            (RFC 2217: the line settings go to the server) or tcp://HOST:PORT (raw: the server's
            line settings); an IPv6 HOST goes in brackets ([::1])
--force     play even into the kernel's console
--open-timeout S   with --virtual: fail when the other software has not opened the port in S s;
                   with a network port: the wait for the connection and the server's answers (5)
--duration S       record at most S s, the wait for the other software included
--idle-timeout S   end the recording after S s without data
--fail-if-empty    fail, and write no file, when nothing was recorded
--drain-timeout S  play --virtual: at the end, wait at most S s (10) for the other software to read
                   everything; bytes it left unread are counted and fail the run
READ: --from NAME   the input's format (velorin-cli formats lists them)
      --strict      refuse damaged bytes, and times that go backwards or jump ahead by over a day
      --rate N      bytes per second of an input in the raw format (960)
-o, --output FILE   the recording to write        -q, --quiet   no progress line on standard error
-h, --help          this text                     --version     the version
--                  ends the options: what follows are file names
FILE -      standard input (info, cat, play, convert) or output (convert), in .ser unless named
Working data goes to a private folder under $TMPDIR, else ~/.cache/velorin ($XDG_CACHE_HOME).
A recording to read is told by its content (.velorin or .ser); other formats go by extension
(.velorin, .ser, .txt through the text plugin) or by name (--format, --from); "raw" is the data
bytes alone. Exit status: 0 done (also after Ctrl+C, SIGTERM or SIGHUP), 1 failure
(one line on standard error says what), 2 bad arguments.
)";

namespace {

enum : unsigned {
    ON_INFO = 1u << 0,
    ON_CAT = 1u << 1,
    ON_PLAY = 1u << 2,
    ON_RECORD = 1u << 3,
    ON_CONVERT = 1u << 4,
    ON_PORTS = 1u << 5,
    ON_FORMATS = 1u << 6,
    ON_RECOVER = 1u << 7,
    ON_PORT_COMMANDS = ON_PLAY | ON_RECORD,
    ON_READERS = ON_INFO | ON_CAT | ON_PLAY | ON_CONVERT,
};

struct CommandRow {
    const char* name;
    CliCommand command;
    unsigned bit;
    size_t files; // how many file names it takes
    const char* filesText; // what it says when they are missing or too many
};

const CommandRow COMMANDS[] = {
    { "info", CliCommand::INFO, ON_INFO, 1, "info takes one FILE" },
    { "cat", CliCommand::CAT, ON_CAT, 1, "cat takes one FILE" },
    { "play", CliCommand::PLAY, ON_PLAY, 1, "play takes one FILE" },
    { "record", CliCommand::RECORD, ON_RECORD, 0, "record takes no FILE (the output is -o FILE)" },
    { "convert", CliCommand::CONVERT, ON_CONVERT, 2, "convert takes IN and OUT" },
    { "ports", CliCommand::PORTS, ON_PORTS, 0, "ports takes no FILE" },
    { "formats", CliCommand::FORMATS, ON_FORMATS, 0, "formats takes no FILE" },
    { "recover", CliCommand::RECOVER, ON_RECOVER, 1, "recover takes one FILE, or --list" },
};

// Each setter returns an empty text, or why the value is refused.
using Setter = std::string (*)(CliOptions& options, const std::string& value);

struct OptionRow {
    const char* name;
    const char* shortName;
    bool takesValue;
    unsigned commands;
    Setter set;
};

bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool ParseWhole(const std::string& text, long long limit, long long& value)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return value <= limit;
}

std::string SetBaud(CliOptions& o, const std::string& v)
{
    long long baud = 0;
    if (!ParseWhole(v, INT32_MAX, baud) || baud < 1)
        return "--baud: not a speed in bits per second: " + v;
    o.baud = static_cast<int32_t>(baud);
    o.lineGiven = true;
    return {};
}

std::string SetData(CliOptions& o, const std::string& v)
{
    long long bits = 0;
    if (!ParseWhole(v, 8, bits) || bits < 5)
        return "--data: give 5, 6, 7 or 8 data bits, not " + v;
    o.dataBits = static_cast<int>(bits);
    o.lineGiven = true;
    return {};
}

std::string SetParity(CliOptions& o, const std::string& v)
{
    static const char* const NAMES[][2]
        = { { "N", "none" }, { "O", "odd" }, { "E", "even" }, { "M", "mark" }, { "S", "space" } };
    for (int code = 0; code < 5; ++code) {
        if (::strcasecmp(v.c_str(), NAMES[code][0]) == 0 || ::strcasecmp(v.c_str(), NAMES[code][1]) == 0) {
            o.parity = code;
            o.lineGiven = true;
            return {};
        }
    }
    return "--parity: give N, O, E, M or S, not " + v;
}

std::string SetStop(CliOptions& o, const std::string& v)
{
    if (v == "1")
        o.stopBits = 0;
    else if (v == "1.5")
        o.stopBits = 1;
    else if (v == "2")
        o.stopBits = 2;
    else
        return "--stop: give 1, 1.5 or 2 stop bits, not " + v;
    o.lineGiven = true;
    return {};
}

std::string SetSpeed(CliOptions& o, const std::string& v)
{
    double speed = 0.0;
    if (!ParseNumber(v, speed) || speed < 0.1 || speed > 16.0)
        return "--speed: give a factor from 0.1 to 16, not " + v;
    o.speed = speed;
    return {};
}

std::string SetTiming(CliOptions& o, const std::string& v)
{
    if (v != "precise" && v != "tick")
        return "--timing: give precise or tick, not " + v;
    o.preciseTiming = v == "precise";
    return {};
}

std::string SetDuration(CliOptions& o, const std::string& v)
{
    double seconds = 0.0;
    // Beyond a year a timer is no longer meant: a typing slip is more likely.
    if (!ParseNumber(v, seconds) || seconds <= 0.0 || seconds > 366.0 * 86400.0)
        return "--duration: give a number of seconds above 0, not " + v;
    o.duration = seconds;
    return {};
}

std::string SetRate(CliOptions& o, const std::string& v)
{
    long long rate = 0;
    if (!ParseWhole(v, 100000000, rate) || rate < 1)
        return "--rate: give bytes per second from 1 to 100000000, not " + v;
    o.rate = static_cast<int32_t>(rate);
    return {};
}

// A number of seconds above 0 for the option `name`.
std::string SetSeconds(double& target, const char* name, const std::string& v)
{
    double seconds = 0.0;
    if (!ParseNumber(v, seconds) || seconds <= 0.0 || seconds > 366.0 * 86400.0)
        return std::string(name) + ": give a number of seconds above 0, not " + v;
    target = seconds;
    return {};
}

std::string SetOutput(CliOptions& o, const std::string& v)
{
    if (v.empty())
        return "-o: the output file name is empty";
    o.output = v;
    return {};
}

const OptionRow OPTIONS[] = {
    { "--json", nullptr, false, ON_INFO,
        [](CliOptions& o, const std::string&) { return o.json = true, std::string(); } },
    { "--port", nullptr, true, ON_PORT_COMMANDS,
        [](CliOptions& o, const std::string& v) {
            return v.empty() ? std::string("--port: the port is empty") : (o.port = v, std::string());
        } },
    { "--virtual", nullptr, false, ON_PORT_COMMANDS,
        [](CliOptions& o, const std::string&) { return o.virtualPort = true, std::string(); } },
    { "--no-wait", nullptr, false, ON_PORT_COMMANDS,
        [](CliOptions& o, const std::string&) { return o.noWait = true, std::string(); } },
    { "--baud", nullptr, true, ON_PORT_COMMANDS, SetBaud },
    { "--data", nullptr, true, ON_PORT_COMMANDS, SetData },
    { "--parity", nullptr, true, ON_PORT_COMMANDS, SetParity },
    { "--stop", nullptr, true, ON_PORT_COMMANDS, SetStop },
    { "--speed", nullptr, true, ON_PLAY, SetSpeed },
    { "--loop", nullptr, false, ON_PLAY,
        [](CliOptions& o, const std::string&) { return o.loop = true, std::string(); } },
    { "--timing", nullptr, true, ON_PLAY, SetTiming },
    { "--output", "-o", true, ON_RECORD | ON_RECOVER, SetOutput },
    { "--list", nullptr, false, ON_RECOVER,
        [](CliOptions& o, const std::string&) { return o.list = true, std::string(); } },
    { "--duration", nullptr, true, ON_RECORD, SetDuration },
    { "--format", nullptr, true, ON_CONVERT | ON_RECORD,
        [](CliOptions& o, const std::string& v) { return o.format = v, std::string(); } },
    { "--from", nullptr, true, ON_READERS,
        [](CliOptions& o, const std::string& v) { return o.from = v, std::string(); } },
    { "--quiet", "-q", false, ON_PORT_COMMANDS,
        [](CliOptions& o, const std::string&) { return o.quiet = true, std::string(); } },
    { "--strict", nullptr, false, ON_READERS,
        [](CliOptions& o, const std::string&) { return o.strict = true, std::string(); } },
    { "--force", nullptr, false, ON_PLAY,
        [](CliOptions& o, const std::string&) { return o.force = true, std::string(); } },
    { "--rate", nullptr, true, ON_READERS, SetRate },
    { "--open-timeout", nullptr, true, ON_PORT_COMMANDS,
        [](CliOptions& o, const std::string& v) { return SetSeconds(o.openTimeout, "--open-timeout", v); } },
    { "--idle-timeout", nullptr, true, ON_RECORD,
        [](CliOptions& o, const std::string& v) { return SetSeconds(o.idleTimeout, "--idle-timeout", v); } },
    { "--fail-if-empty", nullptr, false, ON_RECORD,
        [](CliOptions& o, const std::string&) { return o.failIfEmpty = true, std::string(); } },
    { "--drain-timeout", nullptr, true, ON_PLAY,
        [](CliOptions& o, const std::string& v) {
            return SetSeconds(o.drainTimeout, "--drain-timeout", v);
        } },
};

CliParse Fail(std::string error)
{
    CliParse result;
    result.exitCode = 2;
    result.error = std::move(error);
    return result;
}

const OptionRow* FindOption(const std::string& name)
{
    for (const OptionRow& row : OPTIONS) {
        if (name == row.name || (row.shortName != nullptr && name == row.shortName))
            return &row;
    }
    return nullptr;
}

} // namespace

std::vector<std::string> CliOptionNames()
{
    std::vector<std::string> names;
    for (const OptionRow& row : OPTIONS) {
        names.push_back(row.name);
        if (row.shortName != nullptr)
            names.push_back(row.shortName);
    }
    return names;
}

CliParse ParseCliArgs(const std::vector<std::string>& args)
{
    CliParse result;
    CliOptions& options = result.options;
    if (args.empty())
        return Fail("no command given");
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            options.command = CliCommand::HELP;
            return result;
        }
        if (arg == "--")
            break;
    }
    if (args[0] == "--version") {
        if (args.size() > 1)
            return Fail("--version takes nothing else");
        options.command = CliCommand::VERSION;
        return result;
    }

    const CommandRow* command = nullptr;
    for (const CommandRow& row : COMMANDS) {
        if (args[0] == row.name)
            command = &row;
    }
    if (command == nullptr)
        return Fail(
            args[0][0] == '-' ? "the command comes first, before " + args[0] : "unknown command: " + args[0]);
    options.command = command->command;

    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::string::size_type equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const OptionRow* option = FindOption(name);
        if (option == nullptr)
            return Fail("unknown option: " + name);
        if ((option->commands & command->bit) == 0)
            return Fail(name + " is not an option of " + command->name);
        std::string value;
        if (option->takesValue) {
            if (equals != std::string::npos)
                value = arg.substr(equals + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return Fail(name + " needs a value");
        } else if (equals != std::string::npos) {
            return Fail(name + " takes no value");
        }
        const std::string error = option->set(options, value);
        if (!error.empty())
            return Fail(error);
    }

    const size_t files = options.command == CliCommand::RECOVER && options.list ? 0 : command->files;
    if (options.files.size() != files)
        return Fail(command->filesText);
    if (options.command == CliCommand::RECOVER && !options.list && options.output.empty())
        return Fail("recover needs -o FILE (or --list)");
    if (options.command == CliCommand::RECOVER && options.list && !options.output.empty())
        return Fail("recover --list takes no -o");
    if (command->bit & ON_PORT_COMMANDS) {
        if (options.virtualPort && !options.port.empty())
            return Fail("give --port or --virtual, not both");
        if (!options.virtualPort && options.port.empty())
            return Fail(std::string(command->name) + " needs --port PATH or --virtual");
        if (options.noWait && !options.virtualPort)
            return Fail("--no-wait goes with --virtual");
        // The line sends one and a half stop bits only with 5 data bits.
        if (options.stopBits == 1 && options.dataBits != 5)
            return Fail("--stop 1.5 needs --data 5");
    }
    if (options.command == CliCommand::RECORD && options.output.empty())
        return Fail("record needs -o FILE");
    return result;
}
