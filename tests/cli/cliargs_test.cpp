/*
 * Checks the command-line parser against a table. Each row is a line split on spaces, the exit
 * code and whole error message ParseCliArgs must return, and an optional predicate over the
 * options it fills in. One parameterised test runs every row, so a new parser rule is covered by
 * adding a row to CASES rather than a new test. A second test reads the manual page and the help
 * text. It requires each option name the parser reports, plus a few it handles outside its table,
 * to appear in both as a whole word.
 */
#include "cliargs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

// Splits on spaces only, with no quoting, so a case line cannot hold an argument that contains a
// space. Runs of spaces yield no empty words. An empty line gives an empty vector, which is how
// the "no command given" row reaches the parser.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // Appending one space flushes the last word through the same branch as every other, so "a b"
    // yields {a, b} without a separate check after the loop.
    for (const char c : line + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// One table row: exitCode 0 with an empty error means accepted, and 2 with a message means
// refused.
struct ArgsCase {
    const char* line;
    int exitCode;
    const char* error; // the whole message for refused arguments
    // Predicate over the parsed options. It is null in refused rows, where only the code and
    // message are compared.
    std::function<bool(const CliOptions&)> check;
};

// The fixture holds no state; the row passed as the parameter is all a test uses.
class CliArgs : public ::testing::TestWithParam<ArgsCase> { };

TEST_P(CliArgs, ReadAsTheTableSays)
{
    const ArgsCase& c = GetParam();
    // The parser is given the words without a program name, so each case line starts with the
    // command itself.
    const CliParse parse = ParseCliArgs(Split(c.line));
    EXPECT_EQ(parse.exitCode, c.exitCode) << c.line;
    // The whole message is compared, not a part of it, so any rewording of a parser error has to
    // be copied into the table.
    EXPECT_EQ(parse.error, c.error) << c.line;
    // Rows with no predicate skip this step, so an accepted row without one checks only the exit
    // code and the empty error.
    if (c.check) {
        EXPECT_TRUE(c.check(parse.options)) << c.line;
    }
}

// Rows are named Case0, Case1 and so on by position, so inserting a row renames every row after
// it.
const ArgsCase CASES[] = {
    // Accepted, with what they set.
    { "--help", 0, "", [](const CliOptions& o) { return o.command == CliCommand::HELP; } },
    { "play x.ser --port /dev/ttyS0 --help", 0, "",
        [](const CliOptions& o) { return o.command == CliCommand::HELP; } },
    { "--version", 0, "", [](const CliOptions& o) { return o.command == CliCommand::VERSION; } },
    { "info a.ser --json", 0, "",
        [](const CliOptions& o) { return o.json && o.files == std::vector<std::string> { "a.ser" }; } },
    { "play a.ser --port /dev/ttyUSB0", 0, "",
        [](const CliOptions& o) {
            // Defaults when only --port is given: 9600 baud, 8 data bits, parity and stopBits at
            // 0, speed 1.0, no loop and precise timing.
            return o.port == "/dev/ttyUSB0" && o.line.baud == 9600 && o.line.dataBits == 8
                && o.line.parity == 0 && o.line.stopBits == 0 && o.speed == 1.0 && !o.loop && o.preciseTiming;
        } },
    { "play --virtual --baud=115200 --data 7 --parity e --stop 2 --speed 0.25 --loop --timing tick a.ser", 0,
        "",
        [](const CliOptions& o) {
            // Options may come before or after the file, and --baud=115200 reads like a separate
            // value. Here --parity e gives 2, --stop 2 gives 2, and --timing tick clears
            // preciseTiming.
            return o.virtualPort && o.line.baud == 115200 && o.line.dataBits == 7 && o.line.parity == 2
                && o.line.stopBits == 2 && o.speed == 0.25 && o.loop && !o.preciseTiming
                && o.files.size() == 1;
        } },
    { "play a.ser --virtual --no-wait --parity Space --data 5 --stop 1.5", 0, "",
        [](const CliOptions& o) { return o.noWait && o.line.parity == 4 && o.line.stopBits == 1; } },
    { "record --port COM2 -o out.ser --duration 2.5 -q", 0, "",
        [](const CliOptions& o) { return o.output == "out.ser" && o.duration == 2.5 && o.quiet; } },
    { "convert a.ser b.bin --format Text --from ser", 0, "",
        [](const CliOptions& o) { return o.format == "Text" && o.from == "ser" && o.files.size() == 2; } },
    { "cat -- -odd-name.ser", 0, "",
        [](const CliOptions& o) { return o.files == std::vector<std::string> { "-odd-name.ser" }; } },
    { "ports", 0, "", [](const CliOptions& o) { return o.command == CliCommand::PORTS; } },
    { "formats", 0, "", [](const CliOptions& o) { return o.command == CliCommand::FORMATS; } },
    // Every command that reads a recording takes its format, strict reading and the raw rate.
    { "info a.bin --from raw --rate 100 --strict", 0, "",
        [](const CliOptions& o) { return o.from == "raw" && o.rate == 100 && o.strict; } },
    { "cat a.bin --from=Text --strict", 0, "",
        [](const CliOptions& o) { return o.from == "Text" && o.strict; } },
    { "play a.bin --virtual --from raw --rate=2 --force", 0, "",
        [](const CliOptions& o) { return o.from == "raw" && o.rate == 2 && o.force && !o.strict; } },
    { "convert a.ser b.ser --strict", 0, "", [](const CliOptions& o) { return o.strict && o.rate == 960; } },
    { "record --virtual -o out.bin --format raw", 0, "",
        [](const CliOptions& o) { return o.format == "raw"; } },
    { "cat -", 0, "", [](const CliOptions& o) { return o.files == std::vector<std::string> { "-" }; } },
    { "convert - -", 0, "",
        [](const CliOptions& o) {
            // A lone - counts as a file name, so convert accepts - for both its input and its
            // output.
            return o.files == std::vector<std::string> { "-", "-" };
        } },
    { "recover --list", 0, "",
        [](const CliOptions& o) { return o.command == CliCommand::RECOVER && o.list && o.files.empty(); } },
    { "recover /x/velorin-abcdef.dat -o out.ser", 0, "",
        [](const CliOptions& o) { return !o.list && o.output == "out.ser" && o.files.size() == 1; } },
    { "recover", 2, "recover takes one FILE, or --list", nullptr },
    { "recover a.dat", 2, "recover needs -o FILE (or --list)", nullptr },
    { "recover --list a.dat", 2, "recover takes one FILE, or --list", nullptr },
    { "recover --list -o x.ser", 2, "recover --list takes no -o", nullptr },
    { "info a.ser --list", 2, "--list is not an option of info", nullptr },

    // Refused, each with its reason.
    { "", 2, "no command given", nullptr },
    { "replay a.ser", 2, "unknown command: replay", nullptr },
    { "--port /dev/ttyS0 play a.ser", 2, "the command comes first, before --port", nullptr },
    { "--version play", 2, "--version takes nothing else", nullptr },
    { "info", 2, "info takes one FILE", nullptr },
    { "cat a.ser b.ser", 2, "cat takes one FILE", nullptr },
    { "convert a.ser", 2, "convert takes IN and OUT", nullptr },
    { "record out.ser --virtual", 2, "record takes no FILE (the output is -o FILE)", nullptr },
    { "ports extra", 2, "ports takes no FILE", nullptr },
    { "formats --json", 2, "--json is not an option of formats", nullptr },
    { "formats extra", 2, "formats takes no FILE", nullptr },
    { "record --virtual -o x.ser --strict", 2, "--strict is not an option of record", nullptr },
    { "record --virtual -o x.ser --from ser", 2, "--from is not an option of record", nullptr },
    { "info a.ser --force", 2, "--force is not an option of info", nullptr },
    { "cat a.ser --format ser", 2, "--format is not an option of cat", nullptr },
    { "cat a.bin --rate 0", 2, "--rate: give bytes per second from 1 to 100000000, not 0", nullptr },
    { "cat a.bin --rate 1e3", 2, "--rate: give bytes per second from 1 to 100000000, not 1e3", nullptr },
    { "play a.ser --prot /dev/ttyS0", 2, "unknown option: --prot", nullptr },
    { "cat a.ser --baud 9600", 2, "--baud is not an option of cat", nullptr },
    { "info a.ser --loop", 2, "--loop is not an option of info", nullptr },
    { "play a.ser --port", 2, "--port needs a value", nullptr },
    { "play a.ser --loop=yes --virtual", 2, "--loop takes no value", nullptr },
    { "play a.ser", 2, "play needs --port PATH or --virtual", nullptr },
    { "play a.ser --port /dev/ttyS0 --virtual", 2, "give --port or --virtual, not both", nullptr },
    { "play a.ser --port /dev/ttyS0 --no-wait", 2, "--no-wait goes with --virtual", nullptr },
    { "record --virtual", 2, "record needs -o FILE", nullptr },
    { "play a.ser --virtual --baud 0", 2, "--baud: not a speed in bits per second: 0", nullptr },
    { "play a.ser --virtual --baud 96k", 2, "--baud: not a speed in bits per second: 96k", nullptr },
    { "play a.ser --virtual --baud 99999999999", 2, "--baud: not a speed in bits per second: 99999999999",
        nullptr },
    { "play a.ser --virtual --data 9", 2, "--data: give 5, 6, 7 or 8 data bits, not 9", nullptr },
    { "play a.ser --virtual --parity X", 2, "--parity: give N, O, E, M or S, not X", nullptr },
    { "play a.ser --virtual --stop 3", 2, "--stop: give 1, 1.5 or 2 stop bits, not 3", nullptr },
    { "play a.ser --virtual --stop 1.5", 2, "--stop 1.5 needs --data 5", nullptr },
    { "play a.ser --virtual --speed 20", 2, "--speed: give a factor from 0.1 to 16, not 20", nullptr },
    { "play a.ser --virtual --speed 0.05", 2, "--speed: give a factor from 0.1 to 16, not 0.05", nullptr },
    { "play a.ser --virtual --speed nan", 2, "--speed: give a factor from 0.1 to 16, not nan", nullptr },
    { "play a.ser --virtual --timing exact", 2, "--timing: give precise or tick, not exact", nullptr },
    { "record --virtual -o x.ser --duration 0", 2, "--duration: give a number of seconds above 0, not 0",
        nullptr },
    { "record --virtual -o x.ser --duration 5s", 2, "--duration: give a number of seconds above 0, not 5s",
        nullptr },
    { "record --virtual -o x.ser --speed 2", 2, "--speed is not an option of record", nullptr },

    // The waits a script bounds.
    { "record --virtual -o x.ser --open-timeout 1.5 --idle-timeout 0.25 --fail-if-empty", 0, "",
        [](const CliOptions& o) { return o.openTimeout == 1.5 && o.idleTimeout == 0.25 && o.failIfEmpty; } },
    { "play a.ser --virtual --open-timeout=3 --drain-timeout 0.5", 0, "",
        [](const CliOptions& o) { return o.openTimeout == 3.0 && o.drainTimeout == 0.5; } },
    { "play a.ser --virtual", 0, "",
        [](const CliOptions& o) {
            // With no timeout options, play leaves the open and idle timeouts at 0, the drain
            // timeout at 10 seconds, and failIfEmpty off.
            return o.openTimeout == 0.0 && o.drainTimeout == 10.0 && o.idleTimeout == 0.0 && !o.failIfEmpty;
        } },
    { "record --virtual -o x.ser --open-timeout 0", 2,
        "--open-timeout: give a number of seconds above 0, not 0", nullptr },
    { "record --virtual -o x.ser --idle-timeout -1", 2,
        "--idle-timeout: give a number of seconds above 0, not -1", nullptr },
    { "play a.ser --virtual --drain-timeout x", 2, "--drain-timeout: give a number of seconds above 0, not x",
        nullptr },
    { "play a.ser --virtual --idle-timeout 2", 2, "--idle-timeout is not an option of play", nullptr },
    { "play a.ser --virtual --fail-if-empty", 2, "--fail-if-empty is not an option of play", nullptr },
    { "record --virtual -o x.ser --drain-timeout 2", 2, "--drain-timeout is not an option of record",
        nullptr },

    // Conversations: a tap, a recording of several ports, one channel played.
    { "tap --port /dev/ttyUSB0 --virtual -o c.velorin --duration 5 --flow rts --name PC --name Meter", 0, "",
        [](const CliOptions& o) {
            // A tap stores its single --port in ports, not port. --flow rts reads as 1, and
            // repeated --name values keep the order given.
            return o.command == CliCommand::TAP && o.ports == std::vector<std::string> { "/dev/ttyUSB0" }
            && o.virtualPort && o.output == "c.velorin" && o.duration == 5.0 && o.line.flowControl == 1
                && o.names == std::vector<std::string> { "PC", "Meter" };
        } },
    { "tap --port ttyUSB0 --host-port ttyUSB1 -o c", 0, "",
        [](const CliOptions& o) {
            // --host-port takes the place of --virtual, and flowControl stays 0 when --flow is
            // absent.
            return o.hostPort == "ttyUSB1" && !o.virtualPort && o.line.flowControl == 0;
        } },
    { "record --port A --port B --port C -o m.velorin --name tx", 0, "",
        [](const CliOptions& o) {
            // record keeps every --port in the order given, and one --name for three ports is
            // accepted.
            return o.ports == std::vector<std::string> { "A", "B", "C" } && o.names.size() == 1;
        } },
    { "play a.velorin --virtual --channel Host", 0, "",
        [](const CliOptions& o) { return o.channel == "Host"; } },
    { "tap --port A -o c.velorin", 2, "tap needs --host-port PATH or --virtual, one of them", nullptr },
    { "tap --port A --host-port B --virtual -o c.velorin", 2,
        "tap needs --host-port PATH or --virtual, one of them", nullptr },
    { "tap --virtual -o c.velorin", 2, "tap takes one --port: the device's", nullptr },
    { "tap --port A --port B --virtual -o c.velorin", 2, "tap takes one --port: the device's", nullptr },
    { "tap --port A --virtual", 2, "tap needs -o FILE", nullptr },
    { "tap --port A --virtual --no-wait -o c", 2,
        "--no-wait is not an option of tap: it waits for the host software", nullptr },
    { "tap --port A --virtual -o c --name a --name b --name c", 2,
        "a tap has two channels: give --name at most twice", nullptr },
    { "tap --port A --virtual -o c.ser", 2,
        "a conversation is written as .velorin; c.ser names another format", nullptr },
    { "tap --port A --virtual -o c --flow dtr", 2, "--flow: give none, rts or xon, not dtr", nullptr },
    { "tap --port A --virtual -o c --speed 2", 2, "--speed is not an option of tap", nullptr },
    { "record --port A --port B -o m.txt", 2,
        "a conversation is written as .velorin; m.txt names another format", nullptr },
    { "record --port A --port B -o m --format ser", 2,
        "a recording of several ports is written as .velorin, not ser", nullptr },
    { "record --port A --virtual --port B -o m", 2,
        "a recording of several ports reads real ports: --virtual goes with one port", nullptr },
    { "record --port A --port B -o m --name 1 --name 2 --name 3", 2, "more --name than --port", nullptr },
    { "record --port A -o m --name x", 2, "--name goes with a tap or with several --port", nullptr },
    { "record --port A -o m --host-port B", 2, "--host-port is not an option of record", nullptr },
    { "info a.velorin --channel Host", 2, "--channel is not an option of info", nullptr },
};

// Instances are named by row index because the case lines hold spaces and other characters that
// test names cannot carry.
INSTANTIATE_TEST_SUITE_P(Table, CliArgs, ::testing::ValuesIn(CASES),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return "Case" + std::to_string(info.index); });

// Whatever the parser takes, the help text and the manual page tell: every option, the ones it
// reads before the table, and the signals that end a run as Ctrl+C does.
TEST(CliDocumentation, HelpAndManualPageListEveryOption)
{
    // The path comes from the VELORIN_MANUAL macro. The test stops here if the file cannot be
    // opened, since no check below could pass without it.
    std::ifstream file(VELORIN_MANUAL);
    ASSERT_TRUE(file.is_open()) << VELORIN_MANUAL;
    // Reads the whole file into one string through stream iterators. The extra parentheses around
    // the first iterator keep the line from parsing as a function declaration.
    std::string manual((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The page writes a hyphen as \-.
    for (std::string::size_type at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at))
        manual.erase(at, 1);
    // The help text is checked with the same rule as the manual page, but it has no escaped
    // hyphens to remove first.
    const std::string help = CLI_HELP;
    // CliOptionNames supplies what the parser's own table holds. The names appended next are read
    // elsewhere or belong to the documentation: the help and version options, the -- separator,
    // the formats command, and the two signals.
    std::vector<std::string> names = CliOptionNames();
    names.insert(names.end(), { "--help", "-h", "--version", "--", "formats", "SIGHUP", "SIGTERM" });
    for (const std::string& name : names) {
        // A name stands alone: not as the start of a longer one (--from in --format).
        const auto listed = [&name](const std::string& text) {
            // Every occurrence is tried in turn. Searching again from at + 1 lets a later
            // standalone use count even when earlier matches are only the start of longer words.
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
                // A match at the very end of the text is treated as followed by a space, so it
                // counts. Only the character after is tested: "-h" inside "--host-port" is
                // followed by 'o' and fails, while "--port" followed by '=', a space or a comma
                // passes.
                const char after = at + name.size() < text.size() ? text[at + name.size()] : ' ';
                // The cast to unsigned char keeps isalnum defined for bytes above 127.
                if (!std::isalnum(static_cast<unsigned char>(after)) && after != '-')
                    return true;
            }
            return false;
        };
        // Both documents are checked for every name, so one run reports everything missing from
        // each, not just the first gap.
        EXPECT_TRUE(listed(manual)) << name << " is missing from the manual page";
        EXPECT_TRUE(listed(help)) << name << " is missing from --help";
    }
}

} // namespace
