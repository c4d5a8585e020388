/*
 * Turns the companion program's arguments into a CliParse: the command, the options and the file
 * names, or an error with exit code 2. The first argument is looked up in COMMANDS, which gives
 * the command its bit; each later argument is a file name, or an option looked up in OPTIONS,
 * whose row says which commands accept it, whether it takes a value and which setter checks and
 * stores that value. Once all arguments are read, CheckCombination and CheckConversation apply the
 * rules that involve several options together. --help and --version are handled before any of
 * this, and a first refusal ends the parse.
 */
#include "cliargs.h"

#include "serialdevice.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

// RunCli prints this after the one line that says why the arguments were refused.
const char* const CLI_USAGE
    = "usage: velorin-cli info|cat|play|record|tap|convert|ports|formats|recover|diff|emulate|run [OPTIONS] "
      "[FILE...] "
      "(velorin-cli --help tells more)";

// Only a description: which options each command accepts is decided by the OPTIONS table and the
// checks below, not by this text.
const char* const CLI_HELP
    = R"(velorin-cli: record, replay, inspect and convert serial recordings without a display

velorin-cli info FILE [--json] [READ]     what a recording holds: duration, records, bytes, rates, longest gap
velorin-cli cat FILE [READ]               one line per record: time in seconds, then the bytes in hex
velorin-cli play FILE (--port PATH | --virtual) [LINE] [READ] [--speed X] [--loop] [--timing precise|tick]
                  [--open-timeout S] [--drain-timeout S] [--force] [-q]
velorin-cli record (--port PATH | --virtual) -o FILE [LINE] [--duration S] [--open-timeout S]
                  [--idle-timeout S] [--fail-if-empty] [--format NAME] [-q]
velorin-cli record --port A --port B... -o FILE [--name NAME]... [LINE] [--duration S] [--idle-timeout S]
                  [--fail-if-empty]       several receive-only ports, merged by arrival time (a monitor)
velorin-cli tap --port DEVICE (--host-port PATH | --virtual) -o FILE [--name HOST --name DEVICE] [LINE]
                  [--flow none|rts|xon] [--duration S] [--open-timeout S] [-q]
                                          sits between host and device, forwards every byte both ways
                                          at once and records both directions as channels
velorin-cli convert IN OUT [--format NAME] [READ]
velorin-cli ports                         the serial ports of this machine: by-id name, path, driver, console
velorin-cli formats                       the formats --format and --from take
velorin-cli recover --list                what runs that were killed left: file, time, bytes, duration, program
velorin-cli recover FILE -o OUT           saves such a recording (FILE as --list shows it), then removes it
velorin-cli emulate FILE (--port PATH | --virtual) [--rules FILE] [--strict] [--report FILE] [--channel NAME]
                  [LINE] [--speed X] [--open-timeout S] [--drain-timeout S] [-q]
                  plays the device's side of a conversation: each answer after its request
velorin-cli run CAPTURE [--answer FILE] [--open-timeout S] [--linger S] [--emulate [--rules FILE] [--strict]
                  [--report FILE] [--channel NAME]] [--speed X] [--fail-if-empty] [--expect GOLDEN
                  [--time-tolerance MS]] [-q] -- PROGRAM ARGS...
                  runs PROGRAM with {port} (and {answer-port}) as virtual ports, plays CAPTURE to it
                  (or emulates the device), records what it sends; one exit status for all of it
velorin-cli diff A B [--channel NAME] [--time-tolerance MS] [READ]
                  compares two recordings; prints the first differences; exit 0 same, 1 different, 2 trouble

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
--host-port PATH   tap: the port the host software is on (a second cable); --virtual offers one
--name NAME        the name of the next channel (tap: Host, then Device; record: the port names)
--flow none|rts|xon  tap: the device's flow control, set on both real ports (none)
--channel NAME     play: only this channel (a name or number) of a recording of several; by
                   default the channel named Device, where there is one; diff: only this channel;
                   emulate: the device's channel (Device)
--rules FILE       emulate: how requests may differ from the recorded ones (docs/emulate.md)
--report FILE      emulate: every exchange, as text (JSON for a name ending in .json; - standard output)
--strict           emulate: stop at the first request the recording does not expect (exit 1)
--answer FILE      run: the run as a .velorin conversation: what was played ("Device"), what the
                   program sent ("Host"), on one clock
--linger S         run: after the program ended, wait S s for its last bytes (0)
--emulate          run: answer the program as the recorded device did, instead of playing CAPTURE
--expect GOLDEN    run: fail when what the program sent differs from GOLDEN's "Host" channel (or
                   its only channel), as diff says
--time-tolerance MS   diff: times count too: a record may come at most MS ms earlier or later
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

// One bit per command. An OptionRow's `commands` is the OR of the bits of the commands that accept
// it, and ReadOption tests it against the CommandRow's `bit`. ON_PORT_COMMANDS holds the commands
// that open a serial port; ON_READERS holds the commands that read a recording through the READ
// options, and run is not among them.
enum : unsigned {
    ON_INFO = 1u << 0,
    ON_CAT = 1u << 1,
    ON_PLAY = 1u << 2,
    ON_RECORD = 1u << 3,
    ON_CONVERT = 1u << 4,
    ON_PORTS = 1u << 5,
    ON_FORMATS = 1u << 6,
    ON_RECOVER = 1u << 7,
    ON_TAP = 1u << 8,
    ON_DIFF = 1u << 9,
    ON_EMULATE = 1u << 10,
    ON_RUN = 1u << 11,
    ON_PORT_COMMANDS = ON_PLAY | ON_RECORD | ON_TAP | ON_EMULATE,
    ON_READERS = ON_INFO | ON_CAT | ON_PLAY | ON_CONVERT | ON_DIFF | ON_EMULATE,
};

// The command checks its file names itself.
constexpr size_t ANY_FILES = SIZE_MAX;

// `files` is the exact number of file names CheckCombination demands, unless it is ANY_FILES;
// `filesText` is the whole message returned when the count differs.
struct CommandRow {
    const char* name;
    CliCommand command;
    unsigned bit;
    size_t files; // how many file names it takes
    const char* filesText; // what it says when they are missing or too many
};

// Matched against args[0] exactly, so the case must match. run's empty text is never returned,
// because ANY_FILES skips the count check; recover's count of 1 becomes 0 when --list is given.
const CommandRow COMMANDS[] = {
    { "info", CliCommand::INFO, ON_INFO, 1, "info takes one FILE" },
    { "cat", CliCommand::CAT, ON_CAT, 1, "cat takes one FILE" },
    { "play", CliCommand::PLAY, ON_PLAY, 1, "play takes one FILE" },
    { "record", CliCommand::RECORD, ON_RECORD, 0, "record takes no FILE (the output is -o FILE)" },
    { "convert", CliCommand::CONVERT, ON_CONVERT, 2, "convert takes IN and OUT" },
    { "ports", CliCommand::PORTS, ON_PORTS, 0, "ports takes no FILE" },
    { "formats", CliCommand::FORMATS, ON_FORMATS, 0, "formats takes no FILE" },
    { "recover", CliCommand::RECOVER, ON_RECOVER, 1, "recover takes one FILE, or --list" },
    { "tap", CliCommand::TAP, ON_TAP, 0, "tap takes no FILE (the output is -o FILE)" },
    { "diff", CliCommand::DIFF, ON_DIFF, 2, "diff takes two FILEs" },
    { "emulate", CliCommand::EMULATE, ON_EMULATE, 1, "emulate takes one FILE" },
    { "run", CliCommand::RUN, ON_RUN, ANY_FILES, "" },
};

// Each setter returns an empty text, or why the value is refused.
using Setter = std::string (*)(CliOptions& options, const std::string& value);

// `shortName` is null when the option has none. `takesValue` decides whether ReadOption takes a
// value, either after '=' or as the next argument; a flag's setter receives an empty string.
struct OptionRow {
    const char* name;
    const char* shortName;
    bool takesValue;
    unsigned commands;
    Setter set;
};

// strtod skips leading whitespace and stops at the first character it cannot use, so both cases
// are refused here. ERANGE refuses overflow, for example "1e999", and isfinite refuses "inf" and
// "nan". For "2.5x", `end` points at 'x' and the text is refused.
bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Only decimal digits are allowed, so a sign, a space or a decimal point is refused. At most 12
// digits keeps stoll far below its range and it never throws here. "0" passes, so callers check
// their own lower bound; with limit 100000000, "100000001" is refused.
bool ParseWhole(const std::string& text, long long limit, long long& value)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return value <= limit;
}

// lineGiven records that a line setting came from the command line. It is set only when the value
// was accepted.
std::string SetBaud(CliOptions& o, const std::string& v)
{
    if (!ParseBaud(v, o.line.baud))
        return "--baud: not a speed in bits per second: " + v;
    o.lineGiven = true;
    return {};
}

// As with --baud, lineGiven is set only on success.
std::string SetData(CliOptions& o, const std::string& v)
{
    if (!ParseDataBits(v, o.line.dataBits))
        return "--data: give 5, 6, 7 or 8 data bits, not " + v;
    o.lineGiven = true;
    return {};
}

// As with --baud, lineGiven is set only on success.
std::string SetParity(CliOptions& o, const std::string& v)
{
    if (!ParseParity(v, o.line.parity))
        return "--parity: give N, O, E, M or S, not " + v;
    o.lineGiven = true;
    return {};
}

// The 1.5 value is accepted here on its own; whether it matches --data is checked only after all
// options are read, because --data may come later.
std::string SetStop(CliOptions& o, const std::string& v)
{
    if (!ParseStopBits(v, o.line.stopBits))
        return "--stop: give 1, 1.5 or 2 stop bits, not " + v;
    o.lineGiven = true;
    return {};
}

// The bounds are inclusive, so 0.1 and 16 both pass, while 0 and negative factors are refused.
std::string SetSpeed(CliOptions& o, const std::string& v)
{
    double speed = 0.0;
    if (!ParseNumber(v, speed) || speed < 0.1 || speed > 16.0)
        return "--speed: give a factor from 0.1 to 16, not " + v;
    o.speed = speed;
    return {};
}

// Only lower-case "precise" or "tick" is accepted, unlike --flow, which ignores case. "tick"
// stores false.
std::string SetTiming(CliOptions& o, const std::string& v)
{
    if (v != "precise" && v != "tick")
        return "--timing: give precise or tick, not " + v;
    o.preciseTiming = v == "precise";
    return {};
}

// The upper bound is 366 days, 31622400 seconds. Zero is refused, so a duration, once set, is
// always positive.
std::string SetDuration(CliOptions& o, const std::string& v)
{
    double seconds = 0.0;
    // Beyond a year a timer is no longer meant: a typing slip is more likely.
    if (!ParseNumber(v, seconds) || seconds <= 0.0 || seconds > 366.0 * 86400.0)
        return "--duration: give a number of seconds above 0, not " + v;
    o.duration = seconds;
    return {};
}

// The narrowing to int32_t cannot lose anything, because the limit of 100000000 is below 2^31−1.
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

// Only an empty name is refused. "-" passes through unchanged, and the command decides what it
// means.
std::string SetFile(std::string& target, const char* name, const std::string& v)
{
    if (v.empty())
        return std::string(name) + ": the file name is empty";
    target = v;
    return {};
}

// Zero is accepted, and the upper bound of 86400000 ms is one day. RunCli's callers get
// timeTolerance unchanged when the option is absent.
std::string SetTimeTolerance(CliOptions& o, const std::string& v)
{
    double ms = 0.0;
    if (!ParseNumber(v, ms) || ms < 0.0 || ms > 86400000.0)
        return "--time-tolerance: give milliseconds from 0, not " + v;
    o.timeTolerance = ms;
    return {};
}

// An empty value, as in "-o ''" or "--output=", is refused here rather than being left for the
// writer.
std::string SetOutput(CliOptions& o, const std::string& v)
{
    if (v.empty())
        return "-o: the output file name is empty";
    o.output = v;
    return {};
}

// Whether --host-port goes together with --virtual is checked in CheckConversation, once all
// options are read.
std::string SetHostPort(CliOptions& o, const std::string& v)
{
    if (v.empty())
        return "--host-port: the port is empty";
    o.hostPort = v;
    return {};
}

// Names are appended in the order given and refer to channels in that order. How many are allowed
// depends on the command and is checked in CheckConversation.
std::string SetName(CliOptions& o, const std::string& v)
{
    if (v.empty())
        return "--name: the channel's name is empty";
    o.names.push_back(v);
    return {};
}

// Case is ignored, and the index in NAMES becomes the stored code: "RTS" gives 1 and "xon" gives
// 2. The value stays in o.line alongside the other line settings.
std::string SetFlow(CliOptions& o, const std::string& v)
{
    static const char* const NAMES[] = { "none", "rts", "xon" };
    for (int code = 0; code < 3; ++code) {
        if (::strcasecmp(v.c_str(), NAMES[code]) == 0) {
            o.line.flowControl = static_cast<uint8_t>(code);
            return {};
        }
    }
    return "--flow: give none, rts or xon, not " + v;
}

// The value is stored as text, name or number alike; what it matches is decided by the command
// that uses it.
std::string SetChannel(CliOptions& o, const std::string& v)
{
    if (v.empty())
        return "--channel: the channel is empty";
    o.channel = v;
    return {};
}

// What a tap, or a recording of several ports, needs besides what each option checks.
std::string CheckConversation(const CliOptions& o)
{
    const bool monitor = o.command == CliCommand::RECORD && o.ports.size() > 1;
    if (o.command == CliCommand::RECORD && !monitor && !o.names.empty())
        return "--name goes with a tap or with several --port";
    if (o.command != CliCommand::TAP && !monitor)
        return {};
    if (o.command == CliCommand::TAP) {
        if (o.ports.size() != 1)
            return "tap takes one --port: the device's";
        // True both when --virtual and --host-port are given and when neither is, for example true
        // == true for `--virtual --host-port /dev/ttyS1`.
        if (o.virtualPort == !o.hostPort.empty())
            return "tap needs --host-port PATH or --virtual, one of them";
        if (o.noWait)
            return "--no-wait is not an option of tap: it waits for the host software";
        if (o.names.size() > 2)
            return "a tap has two channels: give --name at most twice";
        // A tap without -o returns here, before the extension test below. A multi-port record
        // without -o passes this function and is refused later in CheckCombination.
        if (o.output.empty())
            return "tap needs -o FILE";
    } else {
        if (o.virtualPort)
            return "a recording of several ports reads real ports: --virtual goes with one port";
        if (o.names.size() > o.ports.size())
            return "more --name than --port";
        // The format name is compared ignoring case, so "VELORIN" is accepted.
        if (!o.format.empty() && ::strcasecmp(o.format.c_str(), "velorin") != 0)
            return "a recording of several ports is written as .velorin, not " + o.format;
    }
    // Only the native format keeps the channels apart.
    for (const char* other : { ".ser", ".txt" }) {
        const size_t n = std::strlen(other);
        if (o.output.size() > n && ::strcasecmp(o.output.c_str() + o.output.size() - n, other) == 0)
            return "a conversation is written as .velorin; " + o.output + " names another format";
    }
    // Tap is not among the commands whose stop bits CheckCombination tests, so this rule is
    // applied here too.
    if (o.line.stopBits == STOPBITS_ONE_HALF && o.line.dataBits != 5)
        return "--stop 1.5 needs --data 5";
    return {};
}

// Flag setters use the comma operator to set a field and return an empty string in one expression.
// FindOption takes the first row whose name matches.
const OptionRow OPTIONS[] = {
    { "--json", nullptr, false, ON_INFO,
        [](CliOptions& o, const std::string&) { return o.json = true, std::string(); } },
    { "--port", nullptr, true, ON_PORT_COMMANDS,
        [](CliOptions& o, const std::string& v) {
            // `port` keeps the last --port given, while `ports` keeps all of them in order. The
            // count of `ports` is what turns record into a multi-port recording.
            return v.empty() ? std::string("--port: the port is empty")
                             : (o.port = v, o.ports.push_back(v), std::string());
        } },
    { "--virtual", nullptr, false, ON_PORT_COMMANDS,
        [](CliOptions& o, const std::string&) { return o.virtualPort = true, std::string(); } },
    { "--no-wait", nullptr, false, ON_PORT_COMMANDS,
        [](CliOptions& o, const std::string&) { return o.noWait = true, std::string(); } },
    { "--baud", nullptr, true, ON_PORT_COMMANDS, SetBaud },
    { "--data", nullptr, true, ON_PORT_COMMANDS, SetData },
    { "--parity", nullptr, true, ON_PORT_COMMANDS, SetParity },
    { "--stop", nullptr, true, ON_PORT_COMMANDS, SetStop },
    { "--speed", nullptr, true, ON_PLAY | ON_EMULATE | ON_RUN, SetSpeed },
    { "--loop", nullptr, false, ON_PLAY,
        [](CliOptions& o, const std::string&) { return o.loop = true, std::string(); } },
    { "--timing", nullptr, true, ON_PLAY, SetTiming },
    { "--output", "-o", true, ON_RECORD | ON_RECOVER | ON_TAP, SetOutput },
    { "--list", nullptr, false, ON_RECOVER,
        [](CliOptions& o, const std::string&) { return o.list = true, std::string(); } },
    { "--duration", nullptr, true, ON_RECORD | ON_TAP, SetDuration },
    { "--format", nullptr, true, ON_CONVERT | ON_RECORD,
        [](CliOptions& o, const std::string& v) { return o.format = v, std::string(); } },
    { "--from", nullptr, true, ON_READERS,
        [](CliOptions& o, const std::string& v) { return o.from = v, std::string(); } },
    { "--quiet", "-q", false, ON_PORT_COMMANDS | ON_RUN,
        [](CliOptions& o, const std::string&) { return o.quiet = true, std::string(); } },
    { "--strict", nullptr, false, ON_READERS | ON_RUN,
        [](CliOptions& o, const std::string&) { return o.strict = true, std::string(); } },
    { "--force", nullptr, false, ON_PLAY,
        [](CliOptions& o, const std::string&) { return o.force = true, std::string(); } },
    { "--rate", nullptr, true, ON_READERS, SetRate },
    { "--open-timeout", nullptr, true, ON_PORT_COMMANDS | ON_RUN,
        [](CliOptions& o, const std::string& v) { return SetSeconds(o.openTimeout, "--open-timeout", v); } },
    { "--idle-timeout", nullptr, true, ON_RECORD,
        [](CliOptions& o, const std::string& v) { return SetSeconds(o.idleTimeout, "--idle-timeout", v); } },
    { "--fail-if-empty", nullptr, false, ON_RECORD | ON_RUN,
        [](CliOptions& o, const std::string&) { return o.failIfEmpty = true, std::string(); } },
    { "--drain-timeout", nullptr, true, ON_PLAY | ON_EMULATE,
        [](CliOptions& o, const std::string& v) {
            // Shares SetSeconds' bounds, so a drain wait of 0 cannot be requested.
            return SetSeconds(o.drainTimeout, "--drain-timeout", v);
        } },
    { "--host-port", nullptr, true, ON_TAP, SetHostPort },
    { "--name", nullptr, true, ON_TAP | ON_RECORD, SetName },
    { "--flow", nullptr, true, ON_TAP, SetFlow },
    { "--channel", nullptr, true, ON_PLAY | ON_DIFF | ON_EMULATE | ON_RUN, SetChannel },
    { "--time-tolerance", nullptr, true, ON_DIFF | ON_RUN, SetTimeTolerance },
    { "--rules", nullptr, true, ON_EMULATE | ON_RUN,
        [](CliOptions& o, const std::string& v) { return SetFile(o.rules, "--rules", v); } },
    { "--report", nullptr, true, ON_EMULATE | ON_RUN,
        [](CliOptions& o, const std::string& v) { return SetFile(o.report, "--report", v); } },
    { "--answer", nullptr, true, ON_RUN,
        [](CliOptions& o, const std::string& v) { return SetFile(o.answer, "--answer", v); } },
    { "--expect", nullptr, true, ON_RUN,
        [](CliOptions& o, const std::string& v) { return SetFile(o.expect, "--expect", v); } },
    { "--linger", nullptr, true, ON_RUN,
        [](CliOptions& o, const std::string& v) { return SetSeconds(o.linger, "--linger", v); } },
    { "--emulate", nullptr, false, ON_RUN,
        [](CliOptions& o, const std::string&) { return o.emulate = true, std::string(); } },
};

// Exit code 2 is RunCli's bad-arguments status. The returned options are left at their defaults,
// because RunCli reads only the error and the exit code in this case.
CliParse Fail(std::string error)
{
    CliParse result;
    result.exitCode = 2;
    result.error = std::move(error);
    return result;
}

// The name arrives already cut at '=', so "--port=x" is looked up as "--port". A linear search
// over the short table.
const OptionRow* FindOption(const std::string& name)
{
    for (const OptionRow& row : OPTIONS) {
        if (name == row.name || (row.shortName != nullptr && name == row.shortName))
            return &row;
    }
    return nullptr;
}

} // namespace

// Every long name, each followed by its short name where there is one, in table order.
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

namespace {

// --help anywhere before "--" wins; --version only alone. Empty when neither is asked.
const char* HelpOrVersion(const std::vector<std::string>& args, CliOptions& options)
{
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            options.command = CliCommand::HELP;
            return "";
        }
        if (arg == "--")
            break;
    }
    // args is never empty here, because ParseCliArgs returns before calling this when it is.
    // --version counts only in first place, so `info --version` falls through to the option table.
    if (args[0] != "--version")
        return nullptr;
    if (args.size() > 1)
        return "--version takes nothing else";
    options.command = CliCommand::VERSION;
    return "";
}

// Reads the option at args[i] (and its value, moving i past it). Empty, or why not.
std::string ReadOption(
    const std::vector<std::string>& args, size_t& i, const CommandRow& command, CliOptions& options)
{
    const std::string& arg = args[i];
    const std::string::size_type equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const OptionRow* option = FindOption(name);
    if (option == nullptr)
        return "unknown option: " + name;
    if ((option->commands & command.bit) == 0)
        return name + " is not an option of " + command.name;
    std::string value;
    if (option->takesValue && equals != std::string::npos)
        value = arg.substr(equals + 1);
    else if (option->takesValue && i + 1 < args.size())
        value = args[++i];
    else if (option->takesValue)
        return name + " needs a value";
    else if (equals != std::string::npos)
        return name + " takes no value";
    // When the setter refuses the value, its text becomes the parse error.
    return option->set(options, value);
}

// The rules between options, once all are read. Empty, or what is wrong.
std::string CheckCombination(const CommandRow& command, const CliOptions& options)
{
    const bool recover = options.command == CliCommand::RECOVER;
    const size_t files = recover && options.list ? 0 : command.files;
    if (files != ANY_FILES && options.files.size() != files)
        return command.filesText;
    if (recover && !options.list && options.output.empty())
        return "recover needs -o FILE (or --list)";
    if (recover && options.list && !options.output.empty())
        return "recover --list takes no -o";
    if (std::string error = CheckConversation(options); !error.empty())
        return error;
    // Play, record and emulate need exactly one of --port or --virtual. A multi-port record passes
    // because `port` holds the last --port given, and --virtual together with several ports was
    // already refused in CheckConversation.
    if (command.bit & (ON_PLAY | ON_RECORD | ON_EMULATE)) {
        if (options.virtualPort && !options.port.empty())
            return "give --port or --virtual, not both";
        if (!options.virtualPort && options.port.empty())
            return std::string(command.name) + " needs --port PATH or --virtual";
        if (options.noWait && !options.virtualPort)
            return "--no-wait goes with --virtual";
        // The line sends one and a half stop bits only with 5 data bits.
        if (options.line.stopBits == STOPBITS_ONE_HALF && options.line.dataBits != 5)
            return "--stop 1.5 needs --data 5";
    }
    if (options.command == CliCommand::RECORD && options.output.empty())
        return "record needs -o FILE";
    return CheckConversationArgs(options);
}

} // namespace

CliParse ParseCliArgs(const std::vector<std::string>& args)
{
    CliParse result;
    CliOptions& options = result.options;
    if (args.empty())
        return Fail("no command given");
    if (const char* early = HelpOrVersion(args, options))
        return *early ? Fail(early) : result;

    const CommandRow* command = nullptr;
    // There is no break, so the last match wins; the names in COMMANDS differ, so at most one row
    // matches.
    for (const CommandRow& row : COMMANDS) {
        if (args[0] == row.name)
            command = &row;
    }
    // An option placed before the command, as in `velorin-cli --json info`, gets its own message
    // rather than "unknown command".
    if (command == nullptr)
        return Fail(
            args[0][0] == '-' ? "the command comes first, before " + args[0] : "unknown command: " + args[0]);
    options.command = command->command;

    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" alone is a file name, because it is shorter than 2 characters. Options and file
        // names may be mixed in any order, and after "--" every argument is a file name, including
        // any later "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
            options.files.push_back(arg);
        else if (arg == "--") {
            optionsEnded = true;
            // Records how many file names came before "--", so a command can tell its own files
            // from what follows, such as run's CAPTURE from PROGRAM and its ARGS.
            options.filesBeforeDashes = options.files.size();
        } else if (std::string error = ReadOption(args, i, *command, options); !error.empty())
            return Fail(std::move(error));
    }
    if (std::string error = CheckCombination(*command, options); !error.empty())
        return Fail(std::move(error));
    return result;
}
