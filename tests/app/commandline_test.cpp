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
    bool verbose = false;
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
        { { "--verbose", "a.ser", "/p", "/q" }, "a.ser", true, true, true },
        { { "--verbose" }, "", false, false, false },
        { { "a.ser", "--Verbose" }, "--Verbose", false, false, false },
    };
    for (const ParseCase& c : cases) {
        const CommandLineRequest r = ParseCommandLineTokens(c.tokens);
        EXPECT_EQ(r.fileName, QString::fromUtf8(c.file)) << c.tokens.join(' ').toStdString();
        EXPECT_EQ(r.play, c.play) << c.tokens.join(' ').toStdString();
        EXPECT_EQ(r.quit, c.quit) << c.tokens.join(' ').toStdString();
        EXPECT_EQ(r.verbose, c.verbose) << c.tokens.join(' ').toStdString();
    }
}

} // namespace
