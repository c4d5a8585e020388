/*
 * Tests CVelorin1File, built with true to read and with false to write the .ser record format. As
 * Encoded lays it out, a record is 0x53 0x01, a four-byte little-endian stamp in hundredths of a
 * second, a one-byte length, the data and a 0x0A trailer. The tests cover time-to-stamp
 * conversion, the exact written bytes, round trips, how the reader gets past damage and stops at a
 * truncated record, stamps that decrease, rewinding, failed opens, and write and read errors kept
 * for GetError and HasFailed.
 */
#include "scratchdir.h"
#include "velorin1file.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

using Bytes = std::vector<unsigned char>;

struct Rec {
    double time;
    std::string data;
};

Bytes Encoded(uint32_t stamp, const std::string& data, unsigned char trailer = 0x0A)
{
    // The stamp is stored low byte first; the length is cut to one byte, so callers keep data to
    // 255 bytes or fewer.
    Bytes b = { 0x53, 0x01, static_cast<unsigned char>(stamp), static_cast<unsigned char>(stamp >> 8),
        static_cast<unsigned char>(stamp >> 16), static_cast<unsigned char>(stamp >> 24),
        static_cast<unsigned char>(data.size()) };
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(trailer);
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<Rec> ReadAll(CSerialFile& file)
{
    std::vector<Rec> out;
    CSerialRecord r;
    while (file.Read(&r))
        out.push_back({ r.record.time, std::string(reinterpret_cast<char*>(r.record.data), r.record.count) });
    return out;
}

void ExpectRecords(const std::vector<Rec>& got, const std::vector<Rec>& want, const std::string& label)
{
    ASSERT_EQ(got.size(), want.size()) << label;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].time, want[i].time) << label << " record " << i;
        EXPECT_EQ(got[i].data, want[i].data) << label << " record " << i;
    }
}

using Velorin1FileTest = ScratchDirTest;

TEST(Velorin1File, StampIsTruncatedHundredthsWithoutDriftingWholeOnes)
{
    struct Case {
        double time;
        uint32_t stamp;
    } const cases[] = {
        { 0.0, 0 },
        { 1.5, 150 },
        { 0.29, 29 },
        { 0.2899999, 28 },
        { 0.299, 29 },
        { 1.23456, 123 },
        { 10300.0, 1030000 },
        { 42949672.95, 4294967295u },
        { 42949672.96, 0 },
        { 42949672.97, 1 },
        { -0.5, 0xFFFFFFCEu },
        { NAN, 0 },
        { 1e300, 0 },
    };
    // Truncation without drift: 0.29 * 100 is just under 29 in a double, yet must give 29, while
    // 0.2899999 gives 28. 42949672.96 wraps to 0 and .97 to 1, -0.5 becomes 2^32 - 50, and NaN and
    // 1e300 give 0.
    for (const Case& c : cases)
        EXPECT_EQ(CVelorin1File::TimeToStamp(c.time), c.stamp) << c.time;
}

TEST_F(Velorin1FileTest, WritesTheByteFormat)
{
    const std::string path = Path("out.ser");
    CVelorin1File out(false);
    ASSERT_TRUE(out.Open(path));
    // end has null data and count 0, and is written as a record with an empty payload that still
    // has its trailer.
    CSerialRecord ab(1.5, "AB", 2), end(0.0, nullptr, 0);
    EXPECT_TRUE(out.Write(&ab));
    EXPECT_TRUE(out.Write(&end));
    out.Close();
    EXPECT_FALSE(out.HasFailed());
    // 0x96 is 150, the stamp for 1.5 s, followed by the length 2 and the bytes of AB.
    EXPECT_EQ(ReadBytes(path),
        Join({ { 0x53, 0x01, 0x96, 0, 0, 0, 2, 0x41, 0x42, 0x0A }, { 0x53, 0x01, 0, 0, 0, 0, 0, 0x0A } }));
}

TEST_F(Velorin1FileTest, RoundTripKeepsWholeHundredthsAndTruncatesTheRest)
{
    const std::string path = Path("rt.ser");
    std::string full(255, '\0');
    for (int i = 0; i < 255; ++i)
        full[i] = static_cast<char>(i);
    const std::vector<Rec> written
        = { { 0.29, "a" }, { 1.5, "" }, { 2.0, full }, { 3.0, "" }, { 3.019, "b" } };
    {
        CVelorin1File out(false);
        ASSERT_TRUE(out.Open(path));
        for (const Rec& r : written) {
            CSerialRecord rec(r.time, r.data.data(), static_cast<unsigned char>(r.data.size()));
            out.Write(&rec);
        }
        out.Close();
    }
    // Five records of 8 fixed bytes each, plus 2 + 255 bytes of data from a, full and b: 297
    // bytes.
    EXPECT_EQ(ReadBytes(path).size(), 5 * 8 + 2 + 255u);
    CVelorin1File in(true);
    ASSERT_TRUE(in.Open(path));
    // 3.019 comes back as 3.01 because its stamp is truncated to 301.
    ExpectRecords(
        ReadAll(in), { { 0.29, "a" }, { 1.5, "" }, { 2.0, full }, { 3.0, "" }, { 3.01, "b" } }, "round trip");
    in.Close();
}

TEST_F(Velorin1FileTest, ReaderSkipsDamageAndStopsAtATruncatedRecord)
{
    // W is added once to a time, and to every later one, each time a stamp is lower than the one
    // before it.
    constexpr double W = CVelorin1File::WRAP_STEP;
    struct Case {
        const char* label;
        Bytes bytes;
        std::vector<Rec> want;
    } const cases[] = {
        { "empty file", {}, {} },
        { "garbage before and between",
            Join({ { 0x00, 0x01, 0x0A, 0x53, 0x02 }, Encoded(100, "x"), { 0xFF }, Encoded(200, "y") }),
            { { 1.0, "x" }, { 2.0, "y" } } },
        { "53 53 01 loses the second record", Join({ { 0x53 }, Encoded(100, "lost"), Encoded(200, "kept") }),
            { { 2.0, "kept" } } },
        { "bad trailer drops only that record",
            Join({ Encoded(100, "a"), Encoded(150, "bad", 0x0B), Encoded(200, "c") }),
            { { 1.0, "a" }, { 2.0, "c" } } },
        { "truncated in the data",
            Join({ Encoded(100, "a"), Encoded(200, "b"), { 0x53, 0x01, 0x2C, 0x01, 0, 0, 5, 'x', 'y' } }),
            { { 1.0, "a" }, { 2.0, "b" } } },
        { "truncated in the stamp", Join({ Encoded(100, "a"), { 0x53, 0x01, 0x2C } }), { { 1.0, "a" } } },
        { "truncated before the trailer",
            Join({ Encoded(100, "a"), { 0x53, 0x01, 0x2C, 0x01, 0, 0, 1, 'z' } }), { { 1.0, "a" } } },
        { "every decrease adds one wrap step",
            Join({ Encoded(4294967000u, "a"), Encoded(5, "b"), Encoded(7, "c"), Encoded(6, "d") }),
            { { 42949670.00, "a" }, { 0.05 + W, "b" }, { 0.07 + W, "c" }, { 0.06 + 2 * W, "d" } } },
    };
    // In the last case 4294967000 reads as 42949670.00 s; 5 is lower, so it and 7 gain one W; 6 is
    // lower than 7, so it gains a second W. A stray 0x53 right before a record costs that record,
    // and a bad trailer drops only its own record.
    for (const Case& c : cases) {
        const std::string path = Path("in.ser");
        WriteBytes(path, c.bytes);
        CVelorin1File in(true);
        ASSERT_TRUE(in.Open(path)) << c.label;
        ExpectRecords(ReadAll(in), c.want, c.label);
        in.Close();
    }
}

TEST_F(Velorin1FileTest, RewindRereadsTheSameTimes)
{
    const std::string path = Path("w.ser");
    WriteBytes(path, Join({ Encoded(300, "a"), Encoded(100, "b"), Encoded(200, "c") }));
    CVelorin1File in(true);
    ASSERT_TRUE(in.Open(path));
    const auto first = ReadAll(in);
    ASSERT_EQ(first.size(), 3u);
    // 300 then 100 is a decrease, so the second record gains one wrap step; Rewind must reset that
    // count for the reread to match.
    EXPECT_DOUBLE_EQ(first[1].time, 1.0 + CVelorin1File::WRAP_STEP);
    in.Rewind();
    ExpectRecords(ReadAll(in), first, "after rewind");
    in.Close();
    // After Close the table's rewind entry reports failure.
    EXPECT_FALSE(in.GetOps()->rewind(in.GetOps()));
}

TEST_F(Velorin1FileTest, OpenFailures)
{
    CVelorin1File reader(true);
    EXPECT_FALSE(reader.Open(Path("missing.ser")));
    // GetError keeps the errno of the failed open and the name is kept anyway; Read on the
    // unopened reader then returns false.
    EXPECT_EQ(reader.GetError(), ENOENT);
    EXPECT_EQ(reader.GetFileName(), Path("missing.ser"));
    CSerialRecord r;
    EXPECT_FALSE(reader.Read(&r));
    reader.Close();

    CVelorin1File writer(false);
    // The writer does not create missing folders, so opening inside one fails.
    EXPECT_FALSE(writer.Open(Path("missing/out.ser")));
}

// Writing starts at the beginning and keeps what lies beyond: the save deletes the old file first.
TEST_F(Velorin1FileTest, WriterDoesNotTruncate)
{
    const std::string path = Path("old.ser");
    WriteBytes(path, Join({ Encoded(100, "old1"), Encoded(200, "old2") }));
    CVelorin1File out(false);
    ASSERT_TRUE(out.Open(path));
    CSerialRecord r(0.5, "new1", 4);
    out.Write(&r);
    out.Close();
    CVelorin1File in(true);
    ASSERT_TRUE(in.Open(path));
    // new1 makes a 12-byte record, the same size as old1's, so the old second record stays whole
    // and is still read after it.
    ExpectRecords(ReadAll(in), { { 0.5, "new1" }, { 2.0, "old2" } }, "overwritten");
    in.Close();
}

TEST(Velorin1File, WriterReportsAFullDisk)
{
    CVelorin1File out(false);
    // /dev/full accepts the open and fails every write with ENOSPC; the small Write still reports
    // success and the failure shows up only at Close.
    ASSERT_TRUE(out.Open("/dev/full"));
    CSerialRecord r(1.0, "abc", 3);
    EXPECT_TRUE(out.Write(&r));
    EXPECT_FALSE(out.HasFailed());
    out.Close();
    EXPECT_TRUE(out.HasFailed());
    EXPECT_EQ(out.GetError(), ENOSPC);

    CVelorin1File big(false);
    ASSERT_TRUE(big.Open("/dev/full"));
    std::string data(200, 'x');
    CSerialRecord chunk(1.0, data.data(), 200);
    int accepted = 0;
    // Ten 200-byte records are expected to reach the device before Close, so at least one Write
    // reports the failure.
    for (int i = 0; i < 10; ++i)
        accepted += big.Write(&chunk) ? 1 : 0;
    EXPECT_LT(accepted, 10);
    big.Close();
    EXPECT_EQ(big.GetError(), ENOSPC);
}

// Reading /proc/self/mem at offset 0 fails with EIO: the failure ends the reading and is kept.
TEST(Velorin1File, ReaderKeepsAReadFailure)
{
    CVelorin1File in(true);
    ASSERT_TRUE(in.Open("/proc/self/mem"));
    CSerialRecord r;
    // The failed read ends the reading and its EIO stays in GetError, and HasFailed reports it
    // after Close.
    EXPECT_FALSE(in.Read(&r));
    EXPECT_EQ(in.GetError(), EIO);
    in.Close();
    EXPECT_TRUE(in.HasFailed());
}

}
