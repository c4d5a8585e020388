/*
 * Tests the command-line front end in stages. TokenizeCommandLine splits a raw line into tokens,
 * and ParseCommandLineTokens turns the tokens into a CommandLineRequest with a file, the /p and /q
 * switches, verbose and the "--" run options. ParseProgramOptions chooses help, version, run or a
 * usage error. WithoutQtOptions and ChoosesPlatform strip Qt's own arguments, and ChooseDisplay
 * picks a display mode from the environment values. Each table row is checked on its own, and its
 * input is printed on failure.
 */
#include "commandline.h"

#include <gtest/gtest.h>

namespace {

// One raw command line and the tokens it must split into.
struct TokenCase {
    const char* text;
    QStringList tokens;
};

TEST(CommandLineTokenizer, SplitsAsDocumented)
{
    // Quotes group text and are dropped, and backslashes stay as typed. "\"\" x" shows that a pair
    // of quotes yields an empty token rather than none.
    const TokenCase cases[] = {
        { "", {} },
        { "   ", {} },
        { "file.ser", { "file.ser" } },
        { "  file.ser /p", { "file.ser", "/p" } },
        { "\"C:\\my data\\a.ser\" /p /q", { "C:\\my data\\a.ser", "/p", "/q" } },
        { "C:\\my data\\a.ser /p", { "C:\\my", "data\\a.ser", "/p" } },
        // An unclosed quote runs to the end and keeps the quote.
        { "/p \"C:\\my data\\a.ser", { "/p", "\"C:\\my data\\a.ser" } },
        // The closing quote is the one character skipped; what follows starts the next token.
        { "\"a b\"c d", { "a b", "c", "d" } },
        { "\"\" x", { "", "x" } },
        // Only the space separates; a tab stays inside the token, but is trimmed in front.
        { "a\tb c", { "a\tb", "c" } },
        { "a  \t b", { "a", "b" } },
        { "a ", { "a" } },
    };
    for (const TokenCase& c : cases)
        EXPECT_EQ(TokenizeCommandLine(QString::fromUtf8(c.text)), c.tokens) << c.text;
}

// verbose defaults to false, so the rows without it expect no verbose flag.
struct ParseCase {
    QStringList tokens;
    const char* file;
    bool play;
    bool quit;
    bool verbose = false;
};

TEST(CommandLineParser, AppliesTheTokenRules)
{
    // The rows fix these rules. /p and /q count only when a file is named. The slash switches
    // ignore case. Unknown slash tokens such as /h, /play and /x are ignored rather than refused.
    // The last file wins. An empty token is skipped. A path that begins with "/" is still a file.
    // --verbose alone leaves verbose false, just as /p alone leaves play false.
    const ParseCase cases[] = {
        { {}, "", false, false },
        { { "/p" }, "", false, false },
        { { "/p", "/q" }, "", false, false },
        { { "a.ser" }, "a.ser", false, false },
        { { "a.ser", "/p" }, "a.ser", true, false },
        { { "/P", "a.ser", "/Q" }, "a.ser", true, true },
        { { "a.ser", "/q" }, "a.ser", false, true },
        { { "a.ser", "/h", "/H" }, "a.ser", false, false },
        { { "a.ser", "/play", "/x" }, "a.ser", false, false },
        { { "first.ser", "second.ser", "/p" }, "second.ser", true, false },
        { { "a.ser", "" }, "a.ser", false, false },
        { { "/home/user/my data/a.ser", "/p", "/q" }, "/home/user/my data/a.ser", true, true },
        { { "--verbose", "a.ser", "/p", "/q" }, "a.ser", true, true, true },
        { { "--verbose" }, "", false, false, false },
        // Options are exact: an unknown one makes the whole line an error.
        { { "a.ser", "--Verbose" }, "", false, false, false },
    };
    for (const ParseCase& c : cases) {
        const CommandLineRequest r = ParseCommandLineTokens(c.tokens);
        EXPECT_EQ(r.fileName, QString::fromUtf8(c.file)) << c.tokens.join(' ').toStdString();
        EXPECT_EQ(r.play, c.play) << c.tokens.join(' ').toStdString();
        EXPECT_EQ(r.quit, c.quit) << c.tokens.join(' ').toStdString();
        EXPECT_EQ(r.verbose, c.verbose) << c.tokens.join(' ').toStdString();
    }
}

struct OptionCase {
    QStringList tokens;
    double speed; // 0: not given
    int timing; // -1 not given, 0 tick, 1 precise
    const char* port; // empty: not given
    int baud; // 0: not given
    bool error;
};

// The "--" options: each takes a value, separately or after "="; anything unknown or bad is an
// error, which the program answers with its usage and exit code 2.
TEST(CommandLineParser, TakesTheRunOptionsAndRefusesUnknownOnesAndBadValues)
{
    // The rows fix the limits: a speed of 0.1 and 16 passes, while 0.05, 17 and "fast" fail; a
    // baud of 0 fails, and so does "96OO" with letters; an empty "--port=" fails, as do a bare
    // "--" and an unknown "--verbose-timing".
    const OptionCase cases[] = {
        { { "a.ser", "/p", "/q", "--speed", "2", "--timing", "tick" }, 2.0, 0, "", 0, false },
        { { "--speed=0.1", "--timing=precise", "a.ser" }, 0.1, 1, "", 0, false },
        { { "--port", "/dev/pts/7", "--baud", "4800", "a.ser" }, 0, -1, "/dev/pts/7", 4800, false },
        { { "--speed", "16" }, 16.0, -1, "", 0, false },
        { { "--speed", "0.05" }, 0, -1, "", 0, true },
        { { "--speed", "17" }, 0, -1, "", 0, true },
        { { "--speed", "fast" }, 0, -1, "", 0, true },
        { { "--speed" }, 0, -1, "", 0, true },
        { { "--timing", "exact" }, 0, -1, "", 0, true },
        { { "--baud", "0" }, 0, -1, "", 0, true },
        { { "--baud", "96OO" }, 0, -1, "", 0, true },
        { { "--port=" }, 0, -1, "", 0, true },
        { { "a.ser", "--verbose-timing" }, 0, -1, "", 0, true },
        { { "--" }, 0, -1, "", 0, true },
    };
    for (const OptionCase& c : cases) {
        const std::string line = c.tokens.join(' ').toStdString();
        const CommandLineRequest r = ParseCommandLineTokens(c.tokens);
        // The error text is empty exactly when the row expects success, and it is printed so that
        // a failing row shows why.
        EXPECT_EQ(!r.error.isEmpty(), c.error) << line << ": " << r.error.toStdString();
        // After an error the file and play must be cleared; the other fields go unchecked.
        if (c.error) {
            EXPECT_TRUE(r.fileName.isEmpty()) << line;
            EXPECT_FALSE(r.play) << line;
            continue;
        }
        EXPECT_EQ(r.speed.value_or(0.0), c.speed) << line;
        // preciseTiming is optional, so it maps to the row's code: -1 when not given, 0 for tick,
        // 1 for precise.
        EXPECT_EQ(r.preciseTiming ? int(*r.preciseTiming) : -1, c.timing) << line;
        EXPECT_EQ(r.port.value_or(QString()), QString::fromUtf8(c.port)) << line;
        EXPECT_EQ(r.baud.value_or(0), c.baud) << line;
    }
    // An option takes its value with it, so the "2" is not taken as a file and the parser goes on
    // to "/p".
    EXPECT_EQ(ParseCommandLineTokens({ "a.ser", "--speed", "2", "/p" }).fileName, "a.ser");
}

} // namespace

namespace {

// Raw program arguments, the action they lead to, and the tokens passed on to the command-line
// parser.
struct OptionsCase {
    QStringList arguments;
    ProgramAction action;
    QStringList tokens;
};

TEST(ProgramOptions, TakeTheProgramsOwnOptionsAndRefusePlayAndQuitWithoutAFile)
{
    // --help and --version win over the other tokens, and the first of the two decides, while the
    // remaining tokens are still passed on. Play-and-quit without a file is a usage error even
    // with an extra unknown switch.
    const OptionsCase cases[] = {
        { {}, ProgramAction::Run, {} },
        { { "a.ser", "/p", "/q" }, ProgramAction::Run, { "a.ser", "/p", "/q" } },
        { { "--help" }, ProgramAction::ShowHelp, {} },
        { { "a.ser", "/p", "/q", "--help" }, ProgramAction::ShowHelp, { "a.ser", "/p", "/q" } },
        { { "--version" }, ProgramAction::ShowVersion, {} },
        { { "--help", "--version" }, ProgramAction::ShowHelp, {} },
        { { "--version", "--help" }, ProgramAction::ShowVersion, {} },
        // Play-and-quit with nothing to play would wait for ever.
        { { "/p", "/q" }, ProgramAction::UsageError, { "/p", "/q" } },
        { { "/P", "/Q", "/x" }, ProgramAction::UsageError, { "/P", "/Q", "/x" } },
        // Play alone without a file opens the window, as it always did.
        { { "/p" }, ProgramAction::Run, { "/p" } },
        { { "/q" }, ProgramAction::Run, { "/q" } },
    };
    for (const OptionsCase& c : cases) {
        const ProgramOptions options = ParseProgramOptions(c.arguments);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_EQ(options.action, c.action) << name;
        EXPECT_EQ(options.tokens, c.tokens) << name;
        // Error text is present exactly for UsageError and for no other action.
        EXPECT_EQ(options.error.isEmpty(), c.action != ProgramAction::UsageError) << name;
    }
}

// WithoutQtOptions drops the program name and Qt's options together with their values, in either
// the "-platform x" or the "--platform=x" form; -reverse takes no value. An unknown "-x" stays,
// and so does the path after it, even though that path contains "-platform". ChoosesPlatform is
// true only when a platform option is present.
TEST(ProgramOptions, QtOptionsAreLeftOutBeforeQtStarts)
{
    const struct {
        QStringList argv;
        QStringList left;
        bool platform;
    } cases[] = {
        { { "velorin" }, {}, false },
        { { "velorin", "-platform", "offscreen", "a.ser", "/p", "/q" }, { "a.ser", "/p", "/q" }, true },
        { { "velorin", "a.ser", "--platform=offscreen" }, { "a.ser" }, true },
        { { "velorin", "-style", "fusion", "-reverse", "--help" }, { "--help" }, false },
        { { "velorin", "-display", ":1", "/p" }, { "/p" }, false },
        { { "velorin", "-x", "/tmp/-platform" }, { "-x", "/tmp/-platform" }, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutQtOptions(c.argv), c.left) << c.argv.join(' ').toStdString();
        EXPECT_EQ(ChoosesPlatform(c.argv), c.platform) << c.argv.join(' ').toStdString();
    }
}

TEST(ProgramOptions, DisplayChoice)
{
    // Offscreen is chosen only for play-and-quit with no platform option and with both display
    // values null or empty. Without play-and-quit and with no display value, the result is
    // NoDisplay. A chosen platform, or either display value being set, leaves it Normal.
    const struct {
        bool playAndQuit;
        bool platformChosen;
        const char* display;
        const char* wayland;
        DisplayChoice choice;
    } cases[] = {
        { false, false, ":0", nullptr, DisplayChoice::Normal },
        { false, false, nullptr, "wayland-0", DisplayChoice::Normal },
        { true, false, ":0", nullptr, DisplayChoice::Normal },
        { false, true, nullptr, nullptr, DisplayChoice::Normal },
        { true, true, nullptr, nullptr, DisplayChoice::Normal },
        { true, false, nullptr, nullptr, DisplayChoice::Offscreen },
        { true, false, "", "", DisplayChoice::Offscreen },
        { false, false, nullptr, nullptr, DisplayChoice::NoDisplay },
        { false, false, "", nullptr, DisplayChoice::NoDisplay },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseDisplay(c.playAndQuit, c.platformChosen, c.display, c.wayland), c.choice)
            << c.playAndQuit << c.platformChosen << (c.display ? c.display : "-")
            << (c.wayland ? c.wayland : "-");
    }
    // The help text begins with the usage line and a newline, and it names every option listed
    // here.
    EXPECT_TRUE(HelpText().startsWith(UsageLine() + "\n"));
    for (const char* option : { "--help", "--version", "/p", "/q", "-platform offscreen" })
        EXPECT_TRUE(HelpText().contains(QString::fromLatin1(option))) << option;
    // The version text is compared whole, trailing newline included.
    EXPECT_EQ(VersionText(), "Velorin 2.4\n");
}

} // namespace
