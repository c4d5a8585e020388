// The arguments of diff, emulate and run, as a table: what each line sets or why it is refused.

#include "cliargs.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Table-driven test of ParseCliArgs for the diff, emulate and run commands. Each row gives an
// argument list, the exit code and error text it must produce, and optionally a predicate on the
// parsed options. The parameterised test parses each row, compares the exit code and error, and
// then runs the predicate if the row has one. Rows are instantiated from CASES in order and named
// by their index.
struct ConversationArgsCase {
    std::vector<std::string> args;
    int exitCode;
    // Compared by value against parse.error; accepted rows give "", so no error text may appear.
    const char* error;
    // Left as nullptr for refused rows: then only the exit code and error are checked, since the
    // options are not examined.
    std::function<bool(const CliOptions&)> check;
};

class ConversationArgs : public ::testing::TestWithParam<ConversationArgsCase> { };

TEST_P(ConversationArgs, ReadAsTheTableSays)
{
    const ConversationArgsCase& c = GetParam();
    const CliParse parse = ParseCliArgs(c.args);
    // The arguments joined with a trailing space, streamed into every failed expectation so the
    // failing row can be found among the numbered cases.
    std::string line;
    for (const std::string& arg : c.args)
        line += arg + " ";
    EXPECT_EQ(parse.exitCode, c.exitCode) << line;
    EXPECT_EQ(parse.error, c.error) << line;
    // An empty std::function, as built from nullptr, converts to false and skips the options
    // check.
    if (c.check) {
        EXPECT_TRUE(c.check(parse.options)) << line;
    }
}

// Rows with exit code 0 are accepted lines; rows with 2 are refusals, each with the exact message
// the parser must give.
const ConversationArgsCase CASES[] = {
    { { "diff", "a.velorin", "b.ser" }, 0, "",
        [](const CliOptions& o) {
            // A negative timeTolerance is what diff holds when --time-tolerance is absent; 0 is
            // accepted in a later row and -1 is refused.
            return o.command == CliCommand::DIFF && o.files.size() == 2 && o.timeTolerance < 0
                && o.channel.empty();
        } },
    { { "diff", "a", "b", "--channel", "Device", "--time-tolerance=2.5" }, 0, "",
        [](const CliOptions& o) { return o.channel == "Device" && o.timeTolerance == 2.5; } },
    { { "diff", "a", "b", "--time-tolerance", "0" }, 0, "",
        [](const CliOptions& o) { return o.timeTolerance == 0; } },
    { { "diff", "a" }, 2, "diff takes two FILEs", nullptr },
    { { "diff", "a", "b", "c" }, 2, "diff takes two FILEs", nullptr },
    { { "diff", "a", "b", "--time-tolerance", "-1" }, 2, "--time-tolerance: give milliseconds from 0, not -1",
        nullptr },
    { { "diff", "a", "b", "--channel=" }, 2, "--channel: the channel is empty", nullptr },
    { { "diff", "a", "b", "--port", "/dev/ttyS0" }, 2, "--port is not an option of diff", nullptr },
    { { "emulate", "c.velorin", "--virtual", "--rules", "r.txt", "--strict", "--report", "x.json", "--speed",
          "2" },
        0, "",
        [](const CliOptions& o) {
            return o.command == CliCommand::EMULATE && o.virtualPort && o.rules == "r.txt" && o.strict
                && o.report == "x.json" && o.speed == 2.0;
        } },
    { { "emulate", "c.velorin", "--port", "/dev/ttyUSB0", "--channel", "Modem", "--baud", "115200" }, 0, "",
        [](const CliOptions& o) {
            return o.port == "/dev/ttyUSB0" && o.channel == "Modem" && o.line.baud == 115200;
        } },
    { { "emulate", "c.velorin" }, 2, "emulate needs --port PATH or --virtual", nullptr },
    { { "emulate", "--virtual" }, 2, "emulate takes one FILE", nullptr },
    { { "emulate", "c.velorin", "--virtual", "--loop" }, 2, "--loop is not an option of emulate", nullptr },
    { { "emulate", "c.velorin", "--virtual", "--rules=" }, 2, "--rules: the file name is empty", nullptr },
    { { "emulate", "c.velorin", "--virtual", "--time-tolerance", "1" }, 2,
        "--time-tolerance is not an option of emulate", nullptr },
    { { "run", "cap.ser", "--linger", "0.5", "--answer", "a.txt", "--", "prog", "--port", "{port}" }, 0, "",
        [](const CliOptions& o) {
            // After "--" the program and its arguments land in files: cap.ser, prog, --port,
            // {port} makes four. files[2] == "--port" shows the program's option was not read as
            // run's own --port.
            return o.command == CliCommand::RUN && o.files.size() == 4 && o.files[2] == "--port"
                && o.linger == 0.5 && o.answer == "a.txt";
        } },
    { { "run", "c.velorin", "--emulate", "--rules", "r", "--expect", "g.velorin", "--", "prog", "{port}" }, 0,
        "", [](const CliOptions& o) { return o.emulate && o.rules == "r" && o.expect == "g.velorin"; } },
    { { "run", "cap.ser", "prog", "{port}" }, 2,
        "run needs -- before the program, so that the program's options stay its own", nullptr },
    { { "run", "cap.ser", "--" }, 2, "run needs a program after --", nullptr },
    { { "run", "--", "prog", "{port}" }, 2, "run takes a CAPTURE, then -- and the program with its arguments",
        nullptr },
    { { "run", "a", "b", "--", "prog", "{port}" }, 2, "run takes one CAPTURE before --", nullptr },
    { { "run", "cap.ser", "--", "prog", "/dev/ttyS0" }, 2,
        "run: name the port in the program's arguments as {port}", nullptr },
    { { "run", "cap.ser", "--rules", "r", "--", "prog", "{port}" }, 2,
        "--rules, --report and --channel go with --emulate", nullptr },
};

INSTANTIATE_TEST_SUITE_P(Table, ConversationArgs, ::testing::ValuesIn(CASES),
    [](const ::testing::TestParamInfo<ConversationArgsCase>& info) {
        // Names follow the row order, so inserting a row renames every later case.
        return "Case" + std::to_string(info.index);
    });

} // namespace
