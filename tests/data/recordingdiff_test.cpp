// Comparing two recordings: a table of pairs with what the comparison must find, and the text a
// user reads for a difference.

#include "recordingdiff.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using What = CRecordingDiff::Difference::What;

// Hands a fixed list to the comparison in order, one item per Next call until the list runs out.
// Channel 0 is named Host and every other channel Device, and these names appear in Describe's
// text.
class CListSource final : public IRecordSource {
public:
    explicit CListSource(std::vector<RecordItem> records)
        : m_records(std::move(records))
    {
    }
    bool Next(RecordItem& item) override
    {
        if (m_next >= m_records.size())
            return false;
        item = m_records[m_next++];
        return true;
    }
    std::string ChannelName(uint16_t channel) const override { return channel == 0 ? "Host" : "Device"; }

private:
    std::vector<RecordItem> m_records;
    size_t m_next = 0;
};

// Times are given in ms and kept in ns, so Data(1250, ...) sits at 1.25 s.
RecordItem Data(int64_t ms, uint16_t channel, const std::string& bytes)
{
    return RecordItem { ms * 1000000, channel, velorin::KIND_DATA, bytes };
}

// Events always sit on channel 0.
RecordItem Event(int64_t ms, uint8_t kind, const std::string& payload = std::string())
{
    return RecordItem { ms * 1000000, 0, kind, payload };
}

struct DiffCase {
    const char* name;
    std::vector<RecordItem> a;
    std::vector<RecordItem> b;
    double toleranceMs; // below 0: times not compared
    int channel; // below 0: every channel
    std::vector<What> found;
    uint64_t firstOffset; // the byte of the first difference in its channel's stream
};

// Data is compared as each channel's byte stream, not record by record: the same bytes cut into
// other records are equal. Offsets count within that stream, so 'X' in place of 'G' lies at 6
// after "ABCD" and "EF", and an extra byte on one side lies where the shorter stream ends, at 2.
const std::vector<DiffCase>& Cases()
{
    // Times count only with a tolerance: 4 ms passes at 5, 6 ms does not, and "CD" arriving 10 ms
    // late gives TIME at offset 2. Markers and the empty end record are left out, so 50 against 90
    // is no difference. With channel 1 alone, a change on channel 0 goes unseen.
    static const std::vector<DiffCase> cases = {
        { "Same", { Data(0, 0, "AT\r"), Data(5, 1, "OK\r") }, { Data(0, 0, "AT\r"), Data(5, 1, "OK\r") }, -1,
            -1, {}, 0 },
        { "ChunkedOtherwise", { Data(0, 1, "HELLO"), Data(9, 1, "WORLD") },
            { Data(0, 1, "HE"), Data(1, 1, "LLOWO"), Data(9, 1, "RLD") }, -1, -1, {}, 0 },
        { "ChangedByteFallsBackIntoStep", { Data(0, 1, "ABCD"), Data(10, 1, "EFGH"), Data(20, 1, "IJ") },
            { Data(0, 1, "ABCD"), Data(10, 1, "EFXH"), Data(20, 1, "IJ") }, -1, -1, { What::BYTES }, 6 },
        { "ALonger", { Data(0, 1, "AB"), Data(5, 1, "C") }, { Data(0, 1, "AB") }, -1, -1, { What::ONLY_IN_A },
            2 },
        { "BLonger", { Data(0, 1, "AB") }, { Data(0, 1, "ABC") }, -1, -1, { What::ONLY_IN_B }, 2 },
        { "TimesIgnoredWithoutTolerance", { Data(0, 0, "A") }, { Data(900, 0, "A") }, -1, -1, {}, 0 },
        { "TimeWithinTolerance", { Data(100, 0, "A") }, { Data(104, 0, "A") }, 5, -1, {}, 0 },
        { "TimeBeyondTolerance", { Data(100, 0, "A"), Data(200, 0, "B") },
            { Data(106, 0, "A"), Data(200, 0, "B") }, 5, -1, { What::TIME }, 0 },
        { "SplitPieceLateInB", { Data(100, 0, "ABCD") }, { Data(100, 0, "AB"), Data(110, 0, "CD") }, 5, -1,
            { What::TIME }, 2 },
        { "OtherChannel", { Data(0, 0, "A"), Data(1, 1, "B") }, { Data(0, 0, "A"), Data(1, 0, "B") }, -1, -1,
            { What::CHANNEL }, 0 },
        { "OneChannelOnly", { Data(0, 0, "A"), Data(1, 1, "B") }, { Data(0, 0, "X"), Data(1, 1, "B") }, -1, 1,
            {}, 0 },
        { "EventKinds", { Event(0, velorin::KIND_BREAK) }, { Event(0, velorin::KIND_FRAMING_ERROR) }, -1, -1,
            { What::KIND }, 0 },
        { "EventPayload", { Event(0, velorin::KIND_LINE_STATE, std::string("\x01\0\0\0", 4)) },
            { Event(0, velorin::KIND_LINE_STATE, std::string("\x03\0\0\0", 4)) }, -1, -1, { What::BYTES },
            0 },
        { "MarkersAndEndLeftOut",
            { Data(0, 0, "A"), Event(3, velorin::KIND_MARKER, "note"), Data(50, 0, "") },
            { Data(0, 0, "A"), Data(90, 0, "") }, 1, -1, {}, 0 },
        { "StopsAfterTen",
            [] {
                // Twenty differing one-byte records per side, more than the ten differences the
                // comparison keeps.
                std::vector<RecordItem> r;
                for (int i = 0; i < 20; ++i)
                    r.push_back(Data(i, 0, "A"));
                return r;
            }(),
            [] {
                std::vector<RecordItem> r;
                for (int i = 0; i < 20; ++i)
                    r.push_back(Data(i, 0, "B"));
                return r;
            }(),
            -1, -1, std::vector<What>(10, What::BYTES), 0 },
    };
    return cases;
}

// Each instance gets an index into Cases(), and the test takes its name from that case.
class RecordingDiff : public ::testing::TestWithParam<size_t> { };

TEST_P(RecordingDiff, FindsWhatDiffers)
{
    const DiffCase& c = Cases()[GetParam()];
    CListSource a(c.a);
    CListSource b(c.b);
    CRecordingDiff::Options options;
    // A negative tolerance turns time comparison off, and ms become ns, 5 ms being 5000000. A
    // negative channel compares every channel; otherwise that one number is used on both sides.
    options.compareTimes = c.toleranceMs >= 0;
    options.toleranceNs = static_cast<int64_t>(c.toleranceMs * 1e6);
    options.oneChannel = c.channel >= 0;
    options.channelA = options.channelB = static_cast<uint16_t>(c.channel < 0 ? 0 : c.channel);
    CRecordingDiff diff(a, b, options);
    // Run is true only when nothing differs, and StoppedEarly is expected exactly when ten
    // differences were kept.
    EXPECT_EQ(diff.Run(), c.found.empty());
    std::vector<What> found;
    for (const auto& d : diff.Differences())
        found.push_back(d.what);
    EXPECT_EQ(found, c.found);
    if (!diff.Differences().empty()) {
        EXPECT_EQ(diff.Differences()[0].streamOffset, c.firstOffset);
    }
    EXPECT_EQ(diff.StoppedEarly(), c.found.size() == 10);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordingDiff, ::testing::Range<size_t>(0, Cases().size()),
    [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Cases()[info.param].name); });

// The text puts both records side by side with the mark under the first differing byte, also
// when the byte lies deep in a long record and the two records were cut differently.
TEST(RecordingDiffText, MarksTheFirstDifferingByte)
{
    // B cuts the same bytes after 12, so 'e' at byte 14 of A's record faces 'X' at byte 2 of B's
    // second record.
    CListSource a({ Data(1250, 1, "0123456789abcdefghij") });
    CListSource b({ Data(1250, 1, "0123456789ab"), Data(1251, 1, "cdXfghij") });
    CRecordingDiff diff(a, b, CRecordingDiff::Options());
    ASSERT_FALSE(diff.Run());
    const std::string text = diff.Describe(diff.Differences()[0]);
    EXPECT_NE(text.find("bytes differ at byte 14 of Device"), std::string::npos) << text;
    // Each side's line gives A or B, the record time to nine decimals and the channel name.
    const auto lineA = text.find("  A  1.250000000 s  Device  ");
    const auto lineB = text.find("  B  1.251000000 s  Device  ");
    ASSERT_NE(lineA, std::string::npos) << text;
    ASSERT_NE(lineB, std::string::npos) << text;
    const std::string a1 = text.substr(lineA, text.find('\n', lineA) - lineA);
    const std::string b1 = text.substr(lineB, text.find('\n', lineB) - lineB);
    // Searching back from two before the end skips a final newline, so the last line, the mark, is
    // found; the column of ^^ in it is where both side lines show the differing byte in hex.
    const std::string mark = text.substr(text.rfind('\n', text.size() - 2) + 1);
    const size_t column = mark.find("^^");
    ASSERT_NE(column, std::string::npos) << text;
    EXPECT_EQ(a1.substr(column, 2), "65") << text; // 'e'
    EXPECT_EQ(b1.substr(column, 2), "58") << text; // 'X'
    // A's line shows the hex leading up to the differing byte after "...", and B's line shows its
    // record's text between bars.
    EXPECT_NE(a1.find("... 63 64 65"), std::string::npos) << text;
    EXPECT_NE(b1.find("|cdXfghij|"), std::string::npos) << text;
}

} // namespace
