// The rules that loosen how a received request is matched with a recorded one: a table of
// rules, recorded and received requests with the verdict, and the lines the parser refuses.

#include "matchrules.h"

#include <gtest/gtest.h>

namespace {

using Kind = CMatchRules::Result::Kind;

// One table row: the rules text for Parse, a recorded and a received request, and the verdict
// Match must give.
struct MatchCase {
    const char* rules;
    std::string recorded;
    std::string received;
    Kind kind;
    size_t lengthOrAt; // MATCH: bytes taken; MISMATCH: the first differing byte
};

// The last two bytes of READ are what the "-2..-1" rows ignore by counting back from the end.
const std::string READ = std::string("\x01\x03\x00\x10\x00\x02\xC5\xCE", 8);
// The first two bytes of TCP are what "ignore 0..1" and the echo test let vary.
const std::string TCP = std::string("\x00\x07\x00\x00\x00\x06\x01\x03\x00\x10\x00\x02", 12);

// Positions count from 0, and negative ones count from the end, so "ignore -2..-1" covers bytes 6
// and 7 of the 8-byte READ. A mask compares only its set bits; e.g. with mask F0, byte 3 of READ
// (0x10) equals 0x1F but not 0x20. A "for" rule applies only to a recorded request that starts
// with its bytes; otherwise exact matching finds the difference. PREFIX means the received bytes
// so far fit, and its number is not checked.
const MatchCase MATCHES[] = {
    { "", "AT\r", "AT\r", Kind::MATCH, 3 },
    { "", "AT\r", "AT\rATZ", Kind::MATCH, 3 },
    { "", "AT\r", "AT", Kind::PREFIX, 0 },
    { "", "AT\r", "AX\r", Kind::MISMATCH, 1 },
    { "# comment\n\nignore 0..1\n", TCP, std::string("\x12\x34", 2) + TCP.substr(2), Kind::MATCH, 12 },
    { "ignore 0..1", TCP, std::string("\x12\x34\x00\x01", 4), Kind::MISMATCH, 3 },
    { "ignore -2..-1", READ, READ.substr(0, 6) + "\xFF\xFF", Kind::MATCH, 8 },
    { "ignore -2..-1", READ, std::string("\x01\x04", 2), Kind::MISMATCH, 1 },
    { "ignore 6 7", READ, READ.substr(0, 6) + std::string(2, '\0'), Kind::MATCH, 8 },
    { "mask 3 F0", READ, READ.substr(0, 3) + "\x1F" + READ.substr(4), Kind::MATCH, 8 },
    { "mask 3 F0", READ, READ.substr(0, 3) + "\x20" + READ.substr(4), Kind::MISMATCH, 3 },
    { "mask 2 FF 0F", READ, READ.substr(0, 3) + "\xE0" + READ.substr(4), Kind::MATCH, 8 },
    { "ignore 1 for 01", "\x02\x05", "\x02\x06", Kind::MISMATCH, 1 },
    { "ignore 1 for 01", "\x01\x05", "\x01\x06", Kind::MATCH, 2 },
    { "ignore 3..4 for \"AT\"", "AT+12\r", "AT+34\r", Kind::MATCH, 6 },
    { "ignore 3..4 for \"AT\"", "XT+12\r", "XT+34\r", Kind::MISMATCH, 3 },
    { "regex AT\\+CCLK=\"[^\"]*\"\\r", "AT+CCLK=\"20/01/01\"\r", "AT+CCLK=\"26/12/13\"\rAT\r", Kind::MATCH,
        19 },
    { "regex AT\\+CCLK=\"[^\"]*\"\\r", "AT+CCLK=\"20/01/01\"\r", "AT+CCLK=\"2", Kind::PREFIX, 0 },
    // An expression that the recorded request does not fit leaves it to exact matching.
    { "regex AT\\+CCLK=\"[^\"]*\"\\r", "ATI\r", "ATX\r", Kind::MISMATCH, 2 },
    { "regex \\$PMTK\\d+,.*\\*[0-9A-F]{2}\\r\\n", "$PMTK220,1000*1F\r\n", "$PMTK220,200*2C\r\n", Kind::MATCH,
        17 },
};

class MatchRules : public ::testing::TestWithParam<MatchCase> { };

TEST_P(MatchRules, MatchAsTheTableSays)
{
    const MatchCase& c = GetParam();
    CMatchRules rules;
    std::string error;
    // Every row's rules must parse; on failure the parser's message is printed.
    ASSERT_TRUE(rules.Parse(c.rules, error)) << error;
    const CMatchRules::Result r = rules.Match(c.recorded, c.received);
    EXPECT_EQ(r.kind, c.kind) << c.rules;
    // The length is checked only for MATCH and the position only for MISMATCH, since PREFIX rows
    // carry 0.
    if (c.kind == Kind::MATCH) {
        EXPECT_EQ(r.length, c.lengthOrAt) << c.rules;
    }
    if (c.kind == Kind::MISMATCH) {
        EXPECT_EQ(r.at, c.lengthOrAt) << c.rules;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MatchRules, ::testing::ValuesIn(MATCHES));

struct RefusedCase {
    const char* rules;
    const char* error;
};

const RefusedCase REFUSED[] = {
    { "ignore 1\nbogus 2", "line 2: not a rule: bogus (ignore, mask, regex, echo, quiet)" },
    { "ignore x", "line 1: not a byte position or range (3, 3..5, -2..-1): x" },
    { "ignore", "line 1: ignore takes byte positions" },
    { "mask 1", "line 1: mask takes a byte position and the hex mask of that byte and those after it" },
    { "quiet 0", "line 1: quiet takes milliseconds from 1 to 600000" },
    { "echo 0..1 0", "line 1: echo takes a range of the request, \"to\" and a position of the answer" },
    { "ignore 1 for \"AT", "line 1: a quoted text without its closing quote" },
    { "ignore 1 for", "line 1: \"for\" takes hex bytes or a quoted text" },
};

class MatchRulesRefused : public ::testing::TestWithParam<RefusedCase> { };

TEST_P(MatchRulesRefused, SaysWhichLine)
{
    CMatchRules rules;
    std::string error;
    EXPECT_FALSE(rules.Parse(GetParam().rules, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, MatchRulesRefused, ::testing::ValuesIn(REFUSED));

TEST(MatchRulesRegex, ABrokenExpressionIsRefused)
{
    CMatchRules rules;
    std::string error;
    EXPECT_FALSE(rules.Parse("regex AT(", error));
    // Only the start of the message is fixed; whatever follows it is not checked.
    EXPECT_EQ(error.rfind("line 1: not a regular expression: AT(", 0), 0u) << error;
}

TEST(MatchRulesEcho, CopiesTheRequestsFieldIntoTheAnswer)
{
    CMatchRules rules;
    std::string error;
    // "ignore 0..1" lets requests differ in their first two bytes, "echo 0..1 to 0" copies them
    // into the answer's bytes 0 and 1, and the second echo copies the last byte only for requests
    // starting 00 07. quiet 250 is milliseconds, read back as 250000000 ns.
    ASSERT_TRUE(rules.Parse("ignore 0..1\necho 0..1 to 0\necho -1 to -1 for 00 07\nquiet 250", error))
        << error;
    EXPECT_EQ(rules.QuietNs(), 250000000);
    std::string answer = std::string("\x00\x07\x00\x00\x00\x05\x01\x03\x02\x00\x2A", 11);
    // The received request carries BE EF in front and 77 at its end; the answer takes BE EF at 0
    // and 77 as its last byte, and the rest of the answer stays as it was.
    rules.Echo(TCP, std::string("\xBE\xEF", 2) + TCP.substr(2, 9) + "\x77", answer);
    EXPECT_EQ(answer, std::string("\xBE\xEF\x00\x00\x00\x05\x01\x03\x02\x00\x77", 11));
    // A field beyond the answer's end is left out; the answer keeps its length.
    std::string shortAnswer = "\x01";
    CMatchRules far;
    ASSERT_TRUE(far.Parse("echo 0..3 to 0", error));
    // Only byte 0 of the four-byte field fits the one-byte answer, so the answer becomes "w".
    far.Echo("abcd", "wxyz", shortAnswer);
    EXPECT_EQ(shortAnswer, "w");
}

TEST(MatchRulesNearest, LikenessAndDifferencesFollowTheRules)
{
    CMatchRules rules;
    std::string error;
    ASSERT_TRUE(rules.Parse("ignore -2..-1", error));
    // A request that differs only in ignored bytes must rank above a short one that differs in
    // byte 1.
    EXPECT_GT(
        rules.Likeness(READ, READ.substr(0, 6) + std::string(2, '\0')), rules.Likeness(READ, "\x01\x06"));
    // Lists differing positions outside the rules, up to 8: byte 1 (03 against 06) and byte 5 (02
    // against 03), while the differing bytes 6 and 7 are ignored.
    EXPECT_EQ(rules.Differences(READ, std::string("\x01\x06\x00\x10\x00\x03\x00\x00", 8), 8),
        std::vector<size_t>({ 1, 5 }));
    // A received request one byte short counts as a difference at the missing position 2.
    EXPECT_EQ(rules.Differences("AT\r", "AT", 8), std::vector<size_t>({ 2 }));
}

} // namespace
