/*
 * Tests the record-rewriting functions the timing tools build on. `StretchRecords`, `TrimRecords`
 * and `ExtractRecords` each read one open working file from its start and write the changed
 * records into another. `RewriteWorkingData` opens a second file under the working name plus "x",
 * copies into it with the given function, and swaps it in only when the copy finished. The last
 * tests force both failure paths, one where the second file cannot be created and one where writes
 * run into a file size limit, and check that the old data survives.
 */
#include "timingtools.h"

#include "toolstestfiles.h"
#include "velorintempfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using toolstest::ReadAll;
using toolstest::Rec;
using toolstest::WriteAll;

struct StretchCase {
    double factor;
    std::vector<Rec> expected;
};

class StretchRecordsTest : public ::testing::TestWithParam<StretchCase> { };

TEST_P(StretchRecordsTest, ScalesEveryTimeTheEndMarkerIncluded)
{
    ScratchDir dir;
    CVelorinTempFile from, to;
    ASSERT_TRUE(from.Open(dir.Path("w")));
    ASSERT_TRUE(to.Open(dir.Path("t")));
    WriteAll(from, { { 0, "a" }, { 1, "bc" }, { 2, "d" }, { 4, "" } });
    // Rewinding after writing puts the read position back at the first record.
    from.Rewind();

    int pumped = 0;
    // The pump is called once per record copied, so four records give four calls.
    StretchRecords(from, to, GetParam().factor, [&] { ++pumped; });

    EXPECT_EQ(ReadAll(to), GetParam().expected);
    EXPECT_EQ(pumped, 4);
}

INSTANTIATE_TEST_SUITE_P(Factors, StretchRecordsTest,
    ::testing::Values(StretchCase { 0.5, { { 0, "a" }, { 0.5, "bc" }, { 1, "d" }, { 2, "" } } },
        StretchCase { 2.0, { { 0, "a" }, { 2, "bc" }, { 4, "d" }, { 8, "" } } }));

struct TrimCase {
    const char* name;
    std::vector<Rec> input;
    std::vector<Rec> expected;
    bool changed;
    double last;
};

class TrimRecordsTest : public ::testing::TestWithParam<TrimCase> { };

TEST_P(TrimRecordsTest, DropsEmptyRecordsAndMovesDataToZero)
{
    const TrimCase& c = GetParam();
    ScratchDir dir;
    CVelorinTempFile from, to;
    ASSERT_TRUE(from.Open(dir.Path("w")));
    ASSERT_TRUE(to.Open(dir.Path("t")));
    WriteAll(from, c.input);
    from.Rewind();

    const TrimResult result = TrimRecords(from, to);

    EXPECT_EQ(ReadAll(to), c.expected);
    EXPECT_EQ(result.changed, c.changed);
    EXPECT_DOUBLE_EQ(result.last, c.last);
}

// Every time is reduced by the first data time, and empty records are dropped. In MarkerAtTen the
// shift is 2.5, so the last data is at 5.0. DataAtZeroNoEmpty reports no change. OnlyEmpty reports
// a change with a last time of 0. In EmptyBetweenAndBefore the empties at 1 and 3 go and the shift
// is 2.
INSTANTIATE_TEST_SUITE_P(Cases, TrimRecordsTest,
    ::testing::Values(TrimCase { "MarkerAtTen", { { 2.5, "a" }, { 3.0, "b" }, { 7.5, "c" }, { 10, "" } },
                          { { 0, "a" }, { 0.5, "b" }, { 5.0, "c" } }, true, 5.0 },
        TrimCase { "DataAtZeroNoEmpty", { { 0, "a" }, { 1, "b" } }, { { 0, "a" }, { 1, "b" } }, false, 1.0 },
        TrimCase { "OnlyEmpty", { { 0, "" }, { 3, "" } }, {}, true, 0.0 },
        TrimCase { "EmptyBetweenAndBefore", { { 1, "" }, { 2, "a" }, { 3, "" }, { 4, "b" } },
            { { 0, "a" }, { 2, "b" } }, true, 2.0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractRecordsTest, KeepsTheWindowMovedToZeroWithAnEndMarker)
{
    ScratchDir dir;
    CVelorinTempFile from, to;
    ASSERT_TRUE(from.Open(dir.Path("w")));
    ASSERT_TRUE(to.Open(dir.Path("t")));
    WriteAll(from, { { 1, "a" }, { 2, "b" }, { 3.5, "c" }, { 5, "d" }, { 6, "e" } });
    from.Rewind();

    // Both ends are inclusive: the records at 2 and 5 are kept, and those at 1 and 6 are dropped.
    ExtractRecords(from, to, 2, 5);

    EXPECT_EQ(ReadAll(to), (std::vector<Rec> { { 0, "b" }, { 1.5, "c" }, { 3, "d" }, { 3, "" } }));
}

TEST(ExtractRecordsTest, ToTheEndKeepsTheOldMarkerAndAddsOne)
{
    ScratchDir dir;
    CVelorinTempFile from, to;
    ASSERT_TRUE(from.Open(dir.Path("w")));
    ASSERT_TRUE(to.Open(dir.Path("t")));
    WriteAll(from, { { 1, "a" }, { 2, "b" }, { 4, "" } });
    from.Rewind();

    ExtractRecords(from, to, 1, 4);

    // The old marker at 4 equals the end, so it is kept and shifted to 3, and a second marker at 3
    // is added after it.
    EXPECT_EQ(ReadAll(to), (std::vector<Rec> { { 0, "a" }, { 1, "b" }, { 3, "" }, { 3, "" } }));
}

class RewriteWorkingDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(working.Open(dir.Path("work.dat")));
        WriteAll(working, initial);
    }

    // Doubles each time, so every run visibly changes the data.
    static void Copy(CSerialFile& from, CSerialFile& to) { StretchRecords(from, to, 2.0); }

    const std::vector<Rec> initial { { 1, "a" }, { 2, "b" }, { 3, "" } };
    ScratchDir dir;
    CVelorinTempFile working;
};

TEST_F(RewriteWorkingDataTest, ThreeRunsGrowTheNameAndRemoveTheOldFiles)
{
    for (int run = 0; run < 3; ++run) {
        bool started = false;
        // The callback reports that the copy has started.
        const RewriteResult result = RewriteWorkingData(working, Copy, [&] { started = true; });
        EXPECT_TRUE(result.swapped);
        EXPECT_TRUE(started);
    }

    EXPECT_EQ(working.GetFileName(), dir.Path("work.datxxx"));
    EXPECT_FALSE(Exists(dir.Path("work.dat")));
    EXPECT_FALSE(Exists(dir.Path("work.datx")));
    EXPECT_FALSE(Exists(dir.Path("work.datxx")));
    working.Rewind();
    // Three doublings turn 1, 2 and 3 into 8, 16 and 24.
    EXPECT_EQ(ReadAll(working), (std::vector<Rec> { { 8, "a" }, { 16, "b" }, { 24, "" } }));
}

TEST_F(RewriteWorkingDataTest, StaleFileOfTheNewNameLeavesNoTail)
{
    {
        CVelorinTempFile stale;
        ASSERT_TRUE(stale.Open(dir.Path("work.datx")));
        // The stale file holds five records, more than the rewrite will produce.
        WriteAll(stale, { { 100, "old" }, { 101, "old" }, { 102, "old" }, { 103, "old" }, { 104, "old" } });
        stale.Close();
        // Clearing the name keeps the file on disk after the temp-file object is destroyed.
        stale.SetFileName(std::string());
    }

    ASSERT_TRUE(RewriteWorkingData(working, Copy).swapped);

    working.Rewind();
    // Only the three new records come back, so opening the stale name must have dropped its old,
    // longer contents.
    EXPECT_EQ(ReadAll(working), (std::vector<Rec> { { 2, "a" }, { 4, "b" }, { 6, "" } }));
}

TEST_F(RewriteWorkingDataTest, SecondFileThatCannotBeCreatedChangesNothing)
{
    // A folder of that name cannot be opened as a file and must not be removed.
    ASSERT_EQ(::mkdir(dir.Path("work.datx").c_str(), 0700), 0);
    bool started = false;

    const RewriteResult result = RewriteWorkingData(working, Copy, [&] { started = true; });

    EXPECT_FALSE(result.opened);
    EXPECT_FALSE(result.swapped);
    // The open error is reported, and the start callback never runs because copying never began.
    EXPECT_NE(result.error, 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(working.GetFileName(), dir.Path("work.dat"));
    // The folder is left in place.
    EXPECT_TRUE(Exists(dir.Path("work.datx")));
    working.Rewind();
    EXPECT_EQ(ReadAll(working), initial);
}

TEST_F(RewriteWorkingDataTest, IncompleteCopyKeepsTheOldData)
{
    // More records than a small file size limit lets through: the copy runs into EFBIG, as it
    // would into a full disk.
    std::vector<Rec> all = initial;
    // Four hundred records of ten payload bytes each go well past the 2048-byte limit set below.
    for (int i = 0; i < 400; ++i)
        all.push_back({ 3.0 + i, "0123456789" });
    WriteAll(working, { all.begin() + 3, all.end() });
    working.Rewind(); // written out before the limit

    struct sigaction ignore {
    }, previous {};
    ignore.sa_handler = SIG_IGN;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit oldLimit {};
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    small.rlim_cur = 2048;
    setrlimit(RLIMIT_FSIZE, &small);

    const RewriteResult result = RewriteWorkingData(working, Copy);

    // The limit and the old handler are restored right after the call, before any check, so the
    // rest of the run is unaffected.
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_TRUE(result.opened);
    EXPECT_FALSE(result.swapped);
    EXPECT_EQ(result.error, EFBIG);
    EXPECT_EQ(working.GetFileName(), dir.Path("work.dat"));
    // The partly written second file is removed, and the working file keeps its name and all of
    // its records.
    EXPECT_FALSE(Exists(dir.Path("work.datx")));
    working.Rewind();
    EXPECT_EQ(ReadAll(working), all);
}

} // namespace
