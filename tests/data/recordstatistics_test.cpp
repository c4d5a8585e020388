/*
 * Tests for CRecordStatistics, which takes records one by one as a time and a byte count and sums
 * them into RecordStatistics, for its Of measuring a whole working file, for RecordTextLine
 * formatting one record, and for CChannelStatistics keeping the same figures per channel plus
 * answer times between channels. Each table case feeds Add in order and checks every field that
 * Get returns.
 */
#include "recordstatistics.h"
#include "recordtext.h"
#include "scratchdir.h"
#include "velorintempfile.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace {

struct Rec {
    double time;
    unsigned count;
};

struct StatsCase {
    const char* label;
    std::vector<Rec> records;
    RecordStatistics expected;
};

// Arguments follow the order of each case row: duration, records, bytes, empty, mean, peak, peak
// second, gap, gap start.
RecordStatistics Expect(double duration, uint64_t records, uint64_t bytes, uint64_t empty, double mean,
    uint64_t peak, double peakSecond, double gap, double gapStart)
{
    RecordStatistics s;
    s.duration = duration;
    s.records = records;
    s.bytes = bytes;
    s.emptyRecords = empty;
    s.meanRate = mean;
    s.peakRate = peak;
    s.peakSecond = peakSecond;
    s.longestGap = gap;
    s.longestGapStart = gapStart;
    return s;
}

const double NOT_A_TIME = std::numeric_limits<double>::quiet_NaN();

TEST(RecordStatisticsTest, FiguresOfRecordStreams)
{
    // In the busy case duration is the last time, 8, not 8 - 0.5; mean is 170 / 8; second 1 holds
    // 1.2 and 1.9 for a peak of 150, since 2.0 starts second 2; and the longest gap runs 2.0 to
    // 6.0.
    const StatsCase cases[] = {
        { "nothing", {}, Expect(0, 0, 0, 0, 0, 0, 0, 0, 0) },
        { "only an end marker", { { 4.0, 0 } }, Expect(4, 1, 0, 1, 0, 0, 0, 4, 0) },
        { "busy second in the middle, end marker",
            { { 0.5, 10 }, { 1.2, 100 }, { 1.9, 50 }, { 2.0, 5 }, { 6.0, 5 }, { 8.0, 0 } },
            Expect(8, 6, 170, 1, 170.0 / 8, 150, 1, 4, 2) },
        { "first data late: the gap starts at zero", { { 7.0, 3 }, { 7.5, 0 } },
            Expect(7.5, 2, 3, 1, 3 / 7.5, 3, 7, 7, 0) },
        { "empty records inside do not break a gap",
            { { 1.0, 1 }, { 2.0, 0 }, { 3.0, 0 }, { 5.5, 1 }, { 6.0, 0 } },
            Expect(6, 5, 2, 3, 2 / 6.0, 1, 1, 4.5, 1) },
        { "the silence before the end marker is the longest gap", { { 0.0, 255 }, { 30.0, 0 } },
            Expect(30, 2, 255, 1, 8.5, 255, 0, 30, 0) },
        { "a time out of order starts its second afresh", { { 1.1, 4 }, { 2.5, 4 }, { 1.2, 4 }, { 3.0, 0 } },
            Expect(3, 4, 12, 1, 4, 4, 1, 1.4, 1.1) },
        { "a time that is no number counts only as bytes", { { 1.0, 2 }, { NOT_A_TIME, 9 }, { 2.0, 0 } },
            Expect(2, 3, 11, 1, 5.5, 2, 1, 1, 0) },
    };
    // Gaps run between records with data, from time 0 up to the end record, while empty records in
    // between do not break them. Of equal gaps the earlier wins, so 0 to 1 beats 1 to 2. After
    // going back from 2.5 to 1.2, the gap stays 1.4 from 1.1, not 1.2 to 3.0.
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(c.label);
        CRecordStatistics stats;
        for (const Rec& r : c.records)
            stats.Add(r.time, r.count);
        const RecordStatistics got = stats.Get();
        const RecordStatistics& want = c.expected;
        EXPECT_DOUBLE_EQ(got.duration, want.duration);
        EXPECT_EQ(got.records, want.records);
        EXPECT_EQ(got.bytes, want.bytes);
        EXPECT_EQ(got.emptyRecords, want.emptyRecords);
        EXPECT_DOUBLE_EQ(got.meanRate, want.meanRate);
        EXPECT_EQ(got.peakRate, want.peakRate);
        EXPECT_DOUBLE_EQ(got.peakSecond, want.peakSecond);
        EXPECT_DOUBLE_EQ(got.longestGap, want.longestGap);
        EXPECT_DOUBLE_EQ(got.longestGapStart, want.longestGapStart);
    }
}

using RecordStatisticsFileTest = ScratchDirTest;

TEST_F(RecordStatisticsFileTest, MeasuresAWorkingFileFromItsStartInOnePass)
{
    CVelorinTempFile file;
    ASSERT_TRUE(file.Open(Path("work.dat")));
    // 255 zero bytes serve as data; only the counts matter here.
    const unsigned char bytes[255] = {};
    const Rec records[] = { { 0.25, 255 }, { 0.75, 255 }, { 3.5, 1 }, { 4.0, 0 } };
    for (const Rec& r : records) {
        CSerialRecord record(r.time, bytes, static_cast<unsigned char>(r.count));
        file.Write(&record);
    }
    // Left part-read: Of starts from the first record all the same.
    CSerialRecord scratch;
    file.Rewind();
    ASSERT_TRUE(file.Read(&scratch));

    // Of starts from the first record whatever the read position: 0.25 and 0.75 carry 255 each, so
    // second 0 peaks at 510, all bytes make 511, and the longest gap runs 0.75 to 3.5, 2.75.
    const RecordStatistics got = CRecordStatistics::Of(file);
    EXPECT_DOUBLE_EQ(got.duration, 4.0);
    EXPECT_EQ(got.records, 4u);
    EXPECT_EQ(got.bytes, 511u);
    EXPECT_EQ(got.emptyRecords, 1u);
    EXPECT_EQ(got.peakRate, 510u);
    EXPECT_DOUBLE_EQ(got.longestGap, 2.75);
    EXPECT_DOUBLE_EQ(got.longestGapStart, 0.75);
}

TEST(RecordTextLineTest, WritesTheTextPluginLineFormat)
{
    const unsigned char hello[] = { 0x48, 0x65, 0x6C, 0x00, 0xFF };
    // The time gets six decimals, then each byte as two upper-case hex digits, and no bytes means
    // the time alone. 0.0000004 rounds to 0.000000 and 0.0000005 to 0.000001; a tiny negative
    // prints with no minus, a NaN prints as 0, and 1.0e13 + 0.5 prints without decimals.
    struct Case {
        double time;
        unsigned count;
        const char* expected;
    } const cases[] = {
        { 0.0, 5, "0.000000 48 65 6C 00 FF" },
        { 1.5, 0, "1.500000" },
        { 0.0000004, 1, "0.000000 48" },
        { 0.0000005, 1, "0.000001 48" },
        { 12345.678901, 2, "12345.678901 48 65" },
        { -0.25, 0, "-0.250000" },
        { -0.0000001, 0, "0.000000" },
        { NOT_A_TIME, 0, "0.000000" },
        { 1.0e13 + 0.5, 0, "10000000000000" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordTextLine(c.time, hello, c.count), c.expected) << c.time;
}

} // namespace

namespace {

struct ChannelRec {
    double time;
    uint16_t channel;
    unsigned count;
};

// Answer times run from the last byte of one side's turn to the first byte of the other's reply.
TEST(ChannelStatistics, FiguresAndAnswerTimesPerChannel)
{
    // In the first case channel 1 answers after 0.05 (0.1 to 0.15) and 0.4 (1.0 to 1.4), so its
    // median of two is their mean, 0.225; channel 0 answers once, 1.0 - 0.2 = 0.8. The end record
    // on channel 0 adds no bytes.
    const struct {
        const char* label;
        std::vector<ChannelRec> records;
        // channel, bytes, answers, median, max
        std::vector<std::tuple<uint16_t, uint64_t, uint64_t, double, double>> expected;
    } cases[] = {
        { "request, answer in two pieces, request, answer",
            { { 0.0, 0, 3 }, { 0.1, 0, 2 }, { 0.15, 1, 4 }, { 0.2, 1, 1 }, { 1.0, 0, 5 }, { 1.4, 1, 6 },
                { 2.0, 0, 0 } },
            { { 0, 10, 1, 0.8, 0.8 }, { 1, 11, 2, 0.225, 0.4 } } },
        { "one side only: figures, no answers", { { 0.5, 3, 7 }, { 0.7, 3, 1 } }, { { 3, 8, 0, 0.0, 0.0 } } },
        { "three answers: the middle one is the median",
            { { 0.0, 0, 1 }, { 0.3, 1, 1 }, { 1.0, 0, 1 }, { 1.1, 1, 1 }, { 2.0, 0, 1 }, { 2.2, 1, 1 } },
            { { 0, 3, 2, 0.8, 0.9 }, { 1, 3, 3, 0.2, 0.3 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CChannelStatistics statistics;
        for (const ChannelRec& r : c.records)
            statistics.Add(r.time, r.channel, r.count);
        // Entries come in the order the table lists them, one per channel seen.
        const std::vector<ChannelStatistics> got = statistics.Get();
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].channel, std::get<0>(c.expected[i]));
            EXPECT_EQ(got[i].figures.bytes, std::get<1>(c.expected[i]));
            EXPECT_EQ(got[i].answers, std::get<2>(c.expected[i]));
            EXPECT_NEAR(got[i].answerMedian, std::get<3>(c.expected[i]), 1e-9);
            EXPECT_NEAR(got[i].answerMax, std::get<4>(c.expected[i]), 1e-9);
        }
    }
    // Every channel's figures span the whole recording, the end marker included.
    CChannelStatistics statistics;
    // Channel 0 has 10 bytes over 5 s, so its mean is 2, and its gap runs 1.0 to 5.0. Channel 1's
    // longest gap runs from 0 to its data at 3.0, 3 s, though the end record is on channel 0.
    statistics.Add(1.0, 0, 10);
    statistics.Add(3.0, 1, 10);
    statistics.Add(5.0, 0, 0);
    const std::vector<ChannelStatistics> got = statistics.Get();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0].figures.duration, 5.0);
    EXPECT_DOUBLE_EQ(got[0].figures.meanRate, 2.0);
    EXPECT_DOUBLE_EQ(got[0].figures.longestGap, 4.0);
    EXPECT_DOUBLE_EQ(got[1].figures.longestGap, 3.0);
}

} // namespace
