/*
 * Drives CRawDataFile, which treats a file of bare bytes as a recording. On import it slices the
 * bytes into SerialRecords spaced 0.1 s apart, carrying as many bytes per step as the byte rate
 * allows. On export it writes only the data bytes and drops the times. The tests reach the file
 * through both its C++ methods and the SerialFileOps table from GetOps. ErrorOf turns a failed
 * open, write or close into an errno-style code that CPosixFile::ErrorText can put into words.
 */
#include "plugintestdir.h"
#include "rawdatafile.h"

#include <cerrno>
#include <numeric>
#include <sys/stat.h>

namespace {

// One expected record. count is an int so the table reads plainly, and it is compared against the
// record's unsigned char count.
struct Expected {
    double time;
    int count;
};

// Fills bytes 1, 2, 3, … so a record's first byte shows where it came from. Past 255 the values
// wrap to 0, which still gives a checkable order.
std::vector<unsigned char> Sequence(size_t n)
{
    std::vector<unsigned char> bytes(n);
    std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(1));
    return bytes;
}

}

class RawDataFileTest : public PluginTestDir {
protected:
    // Reads the whole file at a rate: the records, and their data bytes one after the other.
    std::vector<SerialRecord> ReadAll(
        int rate, const std::vector<unsigned char>& bytes, std::vector<unsigned char>* data)
    {
        // Each call overwrites in.bin, so every case reads only its own bytes.
        WriteBytes(Path("in.bin"), bytes);
        CRawDataFile file(rate, true);
        SerialFileOps* ops = file.GetOps();
        EXPECT_NE(ops->open(ops, Path("in.bin").c_str()), 0);
        std::vector<SerialRecord> records;
        SerialRecord record;
        // The 100000 cap makes a reader that never reports the end fail the test instead of
        // hanging it.
        while (records.size() < 100000 && ops->read(ops, &record) != 0) {
            records.push_back(record);
            data->insert(data->end(), record.data, record.data + record.count);
        }
        ops->close(ops);
        return records;
    }
};

TEST_F(RawDataFileTest, CutsTheFileIntoRecordsByByteRate)
{
    // Each step is 0.1 s and carries about rate/10 bytes. For example, rate 15 gives 1.5 bytes per
    // step, so the counts alternate 1, 2, 1, 2. Slow rates leave steps with no byte, and those
    // steps make no record: at rate 1 the three bytes land at 0.0, 1.1 and 2.1.
    const struct {
        int rate;
        size_t bytes;
        std::vector<Expected> records;
    } cases[] = {
        { 100, 25, { { 0.0, 10 }, { 0.1, 10 }, { 0.2, 5 } } },
        { 10, 4, { { 0.0, 1 }, { 0.1, 1 }, { 0.2, 1 }, { 0.30000000000000004, 1 } } },
        { 15, 6, { { 0.0, 1 }, { 0.1, 2 }, { 0.2, 1 }, { 0.3, 2 } } },
        { 25, 10, { { 0.0, 2 }, { 0.1, 3 }, { 0.2, 2 }, { 0.3, 3 } } },
        { 1, 3, { { 0.0, 1 }, { 1.1, 1 }, { 2.1, 1 } } },
        { 3, 6, { { 0.0, 1 }, { 0.4, 1 }, { 0.7, 1 }, { 1.1, 1 }, { 1.4, 1 }, { 1.7, 1 } } },
        { 2550, 600, { { 0.0, 255 }, { 0.1, 255 }, { 0.2, 90 } } },
        // Above 2550 bytes per second a step holds more than one record can: it is split, and
        // every part keeps the step's time.
        { 5000, 1200, { { 0.0, 255 }, { 0.0, 245 }, { 0.1, 255 }, { 0.1, 245 }, { 0.2, 200 } } },
        { 100, 0, {} },
        // A rate of 0 would never deliver a byte; the file delivers nothing instead of hanging.
        { 0, 10, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.rate << ", " << c.bytes << " bytes");
        const std::vector<unsigned char> bytes = Sequence(c.bytes);
        std::vector<unsigned char> data;
        const std::vector<SerialRecord> records = ReadAll(c.rate, bytes, &data);
        ASSERT_EQ(records.size(), c.records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_NEAR(records[i].time, c.records[i].time, 1e-9) << "record " << i;
            EXPECT_EQ(records[i].count, c.records[i].count) << "record " << i;
        }
        // At rate 0 nothing is delivered, so there are no bytes to compare.
        if (c.rate > 0) {
            EXPECT_EQ(data, bytes);
        }
    }
}

// Multiplying would give exactly 0.3. Summing three steps of 0.1 gives 0.30000000000000004, and
// the test asks for that exact bit pattern.
TEST_F(RawDataFileTest, RateOfTenStampsByRepeatedAddition)
{
    std::vector<unsigned char> data;
    const std::vector<SerialRecord> records = ReadAll(10, Sequence(4), &data);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].time, 0.1 + 0.1 + 0.1);
}

// With 20 bytes at rate 100 there are two records, at 0.0 and 0.1. Rewind must reset both the file
// position and the step clock.
TEST_F(RawDataFileTest, RewindStartsTheTimesAgain)
{
    WriteBytes(Path("in.bin"), Sequence(20));
    CRawDataFile file(100, true);
    CSerialRecord record;
    ASSERT_TRUE(file.Open(Path("in.bin")));
    ASSERT_TRUE(file.Read(&record));
    ASSERT_TRUE(file.Read(&record));
    EXPECT_DOUBLE_EQ(record.record.time, 0.1);
    file.Rewind();
    ASSERT_TRUE(file.Read(&record));
    EXPECT_EQ(record.record.time, 0.0);
    EXPECT_EQ(record.record.data[0], 1);
    // A file that does not exist is refused when it is opened.
    EXPECT_FALSE(CRawDataFile(100, true).Open(Path("missing.bin")));
}

TEST_F(RawDataFileTest, ExportWritesDataBytesOnlyAndReplacesTheFile)
{
    // The 50 old bytes are there to show that export truncates the file rather than writing over
    // its start.
    WriteBytes(Path("out.bin"), Sequence(50));
    CRawDataFile file(0, false);
    ASSERT_TRUE(file.Open(Path("out.bin")));
    const unsigned char first[] = { 'a', 'b', 'c' };
    const unsigned char second[] = { 'd', 'e' };
    // The times run backwards and one record is empty. Neither stops a write, and the empty record
    // adds no bytes.
    CSerialRecord records[] = { { 5.0, first, 3 }, { 1.0, nullptr, 0 }, { 0.5, second, 2 } };
    for (CSerialRecord& record : records)
        EXPECT_TRUE(file.Write(&record));
    file.Close();
    EXPECT_EQ(ReadBytes(Path("out.bin")), (std::vector<unsigned char> { 'a', 'b', 'c', 'd', 'e' }));
}

// A file another program holds (an flock, as every record file takes one) is not touched by an
// export: it keeps every byte, and the reason is kept for the wizard.
TEST_F(RawDataFileTest, ExportLeavesAFileHeldElsewhereWhole)
{
    WriteBytes(Path("held.bin"), Sequence(50));
    CPosixFile holder;
    ASSERT_TRUE(holder.Open(Path("held.bin"), CPosixFile::modeReadWrite));
    CRawDataFile file(0, false);
    SerialFileOps* ops = file.GetOps();
    // Opening for export returns 0 while holder is still open on the file.
    EXPECT_EQ(ops->open(ops, Path("held.bin").c_str()), 0);
    EXPECT_EQ(CPosixFile::ErrorText(CRawDataFile::ErrorOf(ops)), "in use by another program");
    holder.Close();
    EXPECT_EQ(ReadBytes(Path("held.bin")), Sequence(50));
}

// A full disk: the write that meets it returns 0, and a failure at the last flush is known after
// close; either way the reason is ENOSPC.
TEST_F(RawDataFileTest, ExportOntoAFullDiskReportsTheFailure)
{
    // One 200-byte record still fits the write buffer, so the failure shows only at close. Twenty
    // records are enough that some write before close meets /dev/full.
    const struct {
        int records;
        bool writeFails;
    } cases[] = { { 1, false }, { 20, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        CRawDataFile file(0, false);
        SerialFileOps* ops = file.GetOps();
        ASSERT_NE(ops->open(ops, "/dev/full"), 0);
        const SerialRecord record = Record(0.0, std::vector<unsigned char>(200, 'x'));
        bool refused = false;
        for (int i = 0; i < c.records && !refused; ++i)
            refused = ops->write(ops, &record) == 0;
        EXPECT_EQ(refused, c.writeFails);
        ops->close(ops);
        EXPECT_EQ(CRawDataFile::ErrorOf(ops), ENOSPC);
    }
}

TEST_F(RawDataFileTest, ImportRefusesWhatIsNotARegularFile)
{
    // A pipe, a device and a folder all fail at open with the same ERROR_NOT_REGULAR code.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    for (const std::string& path : { Path("pipe"), std::string("/dev/zero"), Dir() }) {
        CRawDataFile file(100, true);
        SerialFileOps* ops = file.GetOps();
        EXPECT_EQ(ops->open(ops, path.c_str()), 0) << path;
        EXPECT_EQ(CRawDataFile::ErrorOf(ops), CPosixFile::ERROR_NOT_REGULAR) << path;
    }
}
