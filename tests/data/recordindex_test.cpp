/*
 * Tests for CRecordIndex, which scans a working data file into rows that can be read by number or
 * found by time, and for the pieces built on it: CActivityHistogram, the byte search and
 * ParseHexBytes. Fixture files are written through CVelorinTempFile, so the index reads the
 * program's own format, while Encoded and Append add hand-made bytes the writer cannot produce.
 * Each test opens the index and then calls Update before reading, since rows appear only as Update
 * scans the file.
 */
#include "activityhistogram.h"
#include "recordindex.h"
#include "recordsearch.h"
#include "scratchdir.h"
#include "velorintempfile.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// One record to write: a time in seconds and its bytes, whose length is narrowed to unsigned char
// when written, so it must stay below 256.
struct Rec {
    double time;
    std::string data;
};

// A working data file written by the program's own writer.
void WriteWorkingFile(const std::string& path, const std::vector<Rec>& records)
{
    CVelorinTempFile file;
    ASSERT_TRUE(file.Open(path));
    for (const Rec& r : records) {
        CSerialRecord record(r.time, r.data.data(), static_cast<unsigned char>(r.data.size()));
        file.Write(&record);
    }
    file.Close();
    file.SetFileName(std::string()); // keep the file when the object goes
}

std::string DataOf(const SerialRecord& r)
{
    // Copies exactly count bytes, so data holding zero bytes, or none at all, compares intact.
    return std::string(reinterpret_cast<const char*>(r.data), r.count);
}

// Rewrites the whole file with the bytes added at the end, so the index sees it grow as a live
// recording would; an empty vector leaves it unchanged.
void Append(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> all = ReadBytes(path);
    all.insert(all.end(), bytes.begin(), bytes.end());
    WriteBytes(path, all);
}

// Lays out one record by hand: 8 bytes of the double time, a 4-byte count in host byte order, then
// the data. The count is written as given, so it may disagree with the data or exceed 255; (2.0,
// 3, "xyz") gives 15 bytes.
std::vector<unsigned char> Encoded(double time, uint32_t count, const std::string& data)
{
    std::vector<unsigned char> b(12);
    std::memcpy(b.data(), &time, 8);
    std::memcpy(b.data() + 8, &count, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class RecordIndexTest : public ScratchDirTest {
protected:
    // Every call writes the same name, so a second call overwrites the first file.
    std::string Fixture(const std::vector<Rec>& records)
    {
        const std::string path = Path("work.dat");
        WriteWorkingFile(path, records);
        return path;
    }
};

TEST_F(RecordIndexTest, ReadsAnyRowWithoutTheRowsBefore)
{
    // More rows than a block, of every length, so offsets are summed inside blocks and across.
    std::vector<Rec> records;
    // Lengths are (i * 37) % 256; since 37 and 256 share no factor, the first 256 rows cover every
    // length from 0 to 255. Each record is filled with the byte i, so a row read from the wrong
    // offset shows the wrong content.
    for (int i = 0; i < 300; ++i)
        records.push_back(
            { i * 0.5, std::string(static_cast<size_t>((i * 37) % 256), static_cast<char>(i)) });
    CRecordIndex index;
    ASSERT_TRUE(index.Open(Fixture(records)));
    ASSERT_EQ(index.Update(), CRecordIndex::Result::DONE);
    ASSERT_EQ(index.RowCount(), records.size());

    // Each row is read on its own, out of order, so ReadRow must locate it without reading the
    // rows before.
    for (uint64_t row : { 0u, 1u, 63u, 64u, 65u, 200u, 299u }) {
        SerialRecord r;
        ASSERT_TRUE(index.ReadRow(row, r)) << row;
        EXPECT_DOUBLE_EQ(r.time, records[row].time) << row;
        EXPECT_EQ(DataOf(r), records[row].data) << row;
    }
    std::vector<SerialRecord> rows;
    // Asking for 50 rows from 290 is clipped to the 10 that exist, and a start equal to RowCount
    // succeeds with an empty result.
    ASSERT_TRUE(index.ReadRows(290, 50, rows));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(DataOf(rows[9]), records[299].data);
    EXPECT_TRUE(index.ReadRows(300, 5, rows));
    EXPECT_TRUE(rows.empty());
}

TEST_F(RecordIndexTest, FollowsAGrowingFileAndStopsAtDamage)
{
    const std::string path = Fixture({ { 0.0, "ab" }, { 1.0, "" } });
    CRecordIndex index;
    ASSERT_TRUE(index.Open(path));
    index.Update();
    ASSERT_EQ(index.RowCount(), 2u);

    struct Step {
        const char* label;
        std::vector<unsigned char> appended;
        uint64_t rows;
    };
    std::vector<unsigned char> cut = Encoded(2.0, 3, "xyz");
    // The first 13 bytes are the 12-byte header and one data byte, so the row must not count until
    // the last 2 bytes arrive.
    const std::vector<unsigned char> cutHead(cut.begin(), cut.begin() + 13);
    const std::vector<unsigned char> cutTail(cut.begin() + 13, cut.end());
    // The steps build on each other: each appends to the same file and checks the row count after
    // one more Update, so their order matters. A count of 256 stops the index for good, and even
    // the valid record after it is not counted.
    const Step steps[] = {
        { "nothing new", {}, 2 },
        { "a record cut short waits", cutHead, 2 },
        { "its rest completes it", cutTail, 3 },
        { "a count of 256 ends the data", Encoded(3.0, 256, std::string(256, 'q')), 3 },
        { "nothing after the damage counts", Encoded(4.0, 1, "z"), 3 },
    };
    for (const Step& step : steps) {
        Append(path, step.appended);
        EXPECT_EQ(index.Update(), CRecordIndex::Result::DONE) << step.label;
        EXPECT_EQ(index.RowCount(), step.rows) << step.label;
    }
    SerialRecord r;
    ASSERT_TRUE(index.ReadRow(2, r));
    EXPECT_EQ(DataOf(r), "xyz");
    // Only counted rows add bytes: 2 from "ab", 0 from the empty record and 3 from "xyz" make 5,
    // leaving out the 256 'q's and the "z".
    EXPECT_EQ(index.Statistics().bytes, 5u);
}

TEST_F(RecordIndexTest, ACancelledBuildCarriesOnLater)
{
    CRecordIndex index;
    ASSERT_TRUE(index.Open(Fixture({ { 0.0, "a" }, { 1.0, "b" } })));
    // With the flag already set, Update gives up before adding a row, and a later Update without
    // it still reaches both rows.
    std::atomic<bool> cancel { true };
    EXPECT_EQ(index.Update(&cancel), CRecordIndex::Result::CANCELLED);
    EXPECT_EQ(index.RowCount(), 0u);
    EXPECT_EQ(index.Update(), CRecordIndex::Result::DONE);
    EXPECT_EQ(index.RowCount(), 2u);

    CRecordIndex missing;
    // Opening a file that does not exist fails, and Update on that index then reports FAILED
    // rather than DONE.
    EXPECT_FALSE(missing.Open(Path("none.dat")));
    EXPECT_EQ(missing.Update(), CRecordIndex::Result::FAILED);
}

TEST_F(RecordIndexTest, FindsTheRowPlayingAtATime)
{
    std::vector<Rec> records;
    // Row n starts at 1.0 + n * 0.25.
    for (int i = 0; i < 200; ++i)
        records.push_back({ 1.0 + i * 0.25, "x" });
    CRecordIndex index;
    ASSERT_TRUE(index.Open(Fixture(records)));
    index.Update();
    // RowAtTime gives the last row whose time is not after the given one: 1.1 falls in row 0, a
    // time exactly on a row's start gives that row, a time before the first row gives NO_ROW, and
    // any later time gives the last row.
    const struct {
        double time;
        uint64_t row;
    } cases[] = {
        { 0.5, CRecordIndex::NO_ROW },
        { 1.0, 0 },
        { 1.1, 0 },
        { 1.25, 1 },
        { 1.0 + 64 * 0.25, 64 },
        { 1.0 + 63.5 * 0.25, 63 },
        { 1.0 + 199 * 0.25, 199 },
        { 1000.0, 199 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.RowAtTime(c.time), c.row) << c.time;
}

TEST_F(RecordIndexTest, TimesShowWithThePrecisionTheyHave)
{
    // TimeDecimals grows with the finest time in the file and stops at 6: 0 and 3 need none, 0.07
    // and 10300.99 need 2, 1.234567 needs 6, and 0.123456789 is held to 6.
    const struct {
        std::vector<Rec> records;
        int decimals;
    } cases[] = {
        { { { 0.0, "a" }, { 3.0, "" } }, 0 },
        { { { 0.0, "a" }, { 0.07, "b" }, { 10300.99, "" } }, 2 },
        { { { 0.5, "a" }, { 1.234567, "b" } }, 6 },
        { { { 0.123456789, "a" } }, 6 },
    };
    for (const auto& c : cases) {
        CRecordIndex index;
        ASSERT_TRUE(index.Open(Fixture(c.records)));
        index.Update();
        EXPECT_EQ(index.TimeDecimals(), c.decimals) << c.records.back().time;
    }
}

TEST(ActivityHistogramTest, BytesPerSlice)
{
    // Add takes a time and a byte count; Slices cuts the duration into equal slices and sums the
    // bytes in each. With 10 s in 4 slices of 2.5 s, 2.5 lands in slice 1 and 9.9 in slice 3; a
    // time below 0 goes to the first slice and one past the end to the last.
    const struct {
        const char* label;
        std::vector<std::pair<double, unsigned>> records;
        size_t slices;
        double duration;
        std::vector<uint64_t> expected;
    } cases[] = {
        { "nothing", {}, 4, 10.0, { 0, 0, 0, 0 } },
        { "one per slice", { { 0.0, 1 }, { 2.5, 2 }, { 5.0, 3 }, { 9.9, 4 } }, 4, 10.0, { 1, 2, 3, 4 } },
        { "empty records draw nothing", { { 1.0, 0 }, { 6.0, 5 } }, 2, 10.0, { 0, 5 } },
        { "late and early data land at the ends", { { -1.0, 1 }, { 12.0, 2 } }, 2, 10.0, { 1, 2 } },
        { "long recordings widen the bins", { { 0.0, 1 }, { 3000.0, 2 }, { 5999.0, 3 } }, 3, 6000.0,
            { 1, 2, 3 } },
    };
    for (const auto& c : cases) {
        CActivityHistogram histogram;
        for (const auto& r : c.records)
            histogram.Add(r.first, r.second);
        EXPECT_EQ(histogram.Slices(c.slices, c.duration), c.expected) << c.label;
    }
}

// Records as the search sees them: "hello" | "wor" | (empty) | "ld" | "hello" | "" end.
class RecordSearchTest : public RecordIndexTest {
protected:
    // The fifth record is 7 bytes, two bytes before "hello", so its "hello" runs from byte 2 to
    // byte 6; the last record is empty.
    void SetUp() override
    {
        RecordIndexTest::SetUp();
        ASSERT_TRUE(m_index.Open(Fixture({ { 0.0, "hello" }, { 0.1, "wor" }, { 0.2, "" }, { 0.3, "ld" },
            { 0.4, std::string("\x53\x01hello", 7) }, { 1.0, "" } })));
        m_index.Update();
    }
    CRecordIndex m_index;
};

// Patterns are raw bytes, taken from the string one for one with no terminator.
std::vector<unsigned char> Text(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

TEST_F(RecordSearchTest, FindsForwardAndBackwardAcrossRecords)
{
    // A place is a row and a byte within it; first and last mark the match's first and last bytes,
    // both included, so "ell" in "hello" runs from byte 1 to 3. Empty records are skipped, so
    // "rld" ends at byte 1 of row 3.
    struct Case {
        const char* label;
        bool forward;
        std::string pattern;
        RecordPlace from;
        bool found;
        RecordPlace first, last;
    } const cases[] = {
        { "inside one record", true, "ell", { 0, 0 }, true, { 0, 1 }, { 0, 3 } },
        { "across two records", true, "lowo", { 0, 0 }, true, { 0, 3 }, { 1, 1 } },
        { "across an empty record", true, "rld", { 0, 0 }, true, { 1, 2 }, { 3, 1 } },
        { "from the middle skips what is before", true, "hello", { 0, 1 }, true, { 4, 2 }, { 4, 6 } },
        { "a match at the start place counts", true, "hello", { 4, 2 }, true, { 4, 2 }, { 4, 6 } },
        { "none", true, "xyz", { 0, 0 }, false, {}, {} },
        { "none after the last", true, "hello", { 4, 3 }, false, {}, {} },
        { "backward finds the latest start", false, "hello", { 5, 0 }, true, { 4, 2 }, { 4, 6 } },
        { "backward skips the match at the place", false, "hello", { 4, 2 }, true, { 0, 0 }, { 0, 4 } },
        { "backward across records", false, "dS", { 5, 0 }, true, { 3, 1 }, { 4, 0 } },
        // It starts before the place and reaches past it.
        { "backward match reaching past the place", false, "owo", { 1, 0 }, true, { 0, 4 }, { 1, 1 } },
        { "backward none before the first", false, "hello", { 0, 0 }, false, {}, {} },
        { "backward none", false, "xyz", { 5, 0 }, false, {}, {} },
    };
    // A forward search counts a match starting exactly at the place; a backward one takes the
    // latest match that starts before the place, even if it ends after it, as "owo" from row 1
    // byte 0 shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SearchHit hit = c.forward ? FindNext(m_index, Text(c.pattern), c.from)
                                        : FindPrevious(m_index, Text(c.pattern), c.from);
        ASSERT_EQ(hit.found, c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(hit.first.row, c.first.row);
        EXPECT_EQ(hit.first.byte, c.first.byte);
        EXPECT_EQ(hit.last.row, c.last.row);
        EXPECT_EQ(hit.last.byte, c.last.byte);
    }
}

TEST_F(RecordSearchTest, HexAndTextFindTheSameBytes)
{
    std::vector<unsigned char> bytes;
    // The hex and the text forms must find the same match, at byte 0 of row 4.
    ASSERT_TRUE(ParseHexBytes("53 01 68", bytes));
    const SearchHit hex = FindNext(m_index, bytes, { 0, 0 });
    const SearchHit text = FindNext(m_index, Text("\x53\x01h"), { 0, 0 });
    ASSERT_TRUE(hex.found);
    EXPECT_EQ(hex.first, text.first);
    EXPECT_EQ(hex.first, (RecordPlace { 4, 0 }));
}

TEST(ParseHexBytesTest, Forms)
{
    const struct {
        const char* text;
        bool ok;
        std::vector<unsigned char> bytes;
    } cases[] = {
        { "53 01", true, { 0x53, 0x01 } },
        { "5301", true, { 0x53, 0x01 } },
        { "0x53,0X01 ff", true, { 0x53, 0x01, 0xFF } },
        { "5 1", true, { 0x05, 0x01 } },
        { "  aB  ", true, { 0xAB } },
        { "530", false, {} },
        { "5g", false, {} },
        { "", false, {} },
        { "   ", false, {} },
    };
    // The output starts as { 0x99 }: a failing parse must leave it so, while a successful one
    // replaces it rather than appending. Digit pairs may run together or be split by spaces or
    // commas and may carry a 0x or 0X prefix; a lone digit is one byte, and an odd run such as
    // 530, a non-hex character or text with no digits fails.
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes { 0x99 };
        EXPECT_EQ(ParseHexBytes(c.text, bytes), c.ok) << c.text;
        EXPECT_EQ(bytes, c.ok ? c.bytes : std::vector<unsigned char> { 0x99 }) << c.text;
    }
}

} // namespace
