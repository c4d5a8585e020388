#include "commandline.h"

#include <gtest/gtest.h>

namespace {

struct TokenCase {
    const char* text;
    QStringList tokens;
};

TEST(CommandLineTokenizer, SplitsAsDocumented)
{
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

struct ParseCase {
    QStringList tokens;
    const char* file;
    bool play;
    bool quit;
};

TEST(CommandLineParser, AppliesTheTokenRules)
{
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
    };
    for (const ParseCase& c : cases) {
        const CommandLineRequest r = ParseCommandLineTokens(c.tokens);
        EXPECT_EQ(r.fileName, QString::fromUtf8(c.file)) << c.tokens.join(' ').toStdString();
        EXPECT_EQ(r.play, c.play) << c.tokens.join(' ').toStdString();
        EXPECT_EQ(r.quit, c.quit) << c.tokens.join(' ').toStdString();
    }
}

} // namespace

namespace {

struct OptionsCase {
    QStringList arguments;
    ProgramAction action;
    QStringList tokens;
};

TEST(ProgramOptions, TakeTheProgramsOwnOptionsAndRefusePlayAndQuitWithoutAFile)
{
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
        EXPECT_EQ(options.error.isEmpty(), c.action != ProgramAction::UsageError) << name;
    }
}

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
    EXPECT_TRUE(HelpText().startsWith(UsageLine() + "\n"));
    for (const char* option : { "--help", "--version", "/p", "/q", "-platform offscreen" })
        EXPECT_TRUE(HelpText().contains(QString::fromLatin1(option))) << option;
    EXPECT_EQ(VersionText(), "Velorin 2.4\n");
}

} // namespace
