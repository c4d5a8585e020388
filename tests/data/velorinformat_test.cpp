/*
 * Tests the .velorin format end to end: CRC-32C, header fields, records written by CVelorinWriter
 * and read back by CVelorinReader, conversion to and from .ser through CVelorinFile and
 * CVelorin1File, recovery from cut and damaged files, files from a newer minor version, telling
 * formats apart, the .ser loss check, time conversion and saving a working file. WriteFile and
 * ReadFile wrap writer and reader, and ReadFile fails the test if opening or reading reports an
 * error. BlockOffsets walks a raw file by its block lengths, and Preamble, RecordBytes and
 * RecordsBlock build files byte by byte.
 */
#include "crc32c.h"
#include "recordingformat.h"
#include "scratchdir.h"
#include "velorin1file.h"
#include "velorinfile.h"
#include "velorinreader.h"
#include "velorinsave.h"
#include "velorintempfile.h"
#include "velorinwriter.h"

#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<unsigned char>;

struct Rec {
    int64_t time;
    uint16_t channel;
    uint8_t kind;
    std::string data;
    bool operator==(const Rec& o) const
    {
        return time == o.time && channel == o.channel && kind == o.kind && data == o.data;
    }
};

std::ostream& operator<<(std::ostream& out, const Rec& r)
{
    return out << "{" << r.time << " ch" << r.channel << " kind" << int(r.kind) << " " << r.data.size()
               << " bytes}";
}

Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every header field gets a value different from its default, so a round trip shows each one is
// stored; the notes contain a newline to show multi-line text survives.
VelorinHeader FullHeader()
{
    VelorinHeader h;
    h.hasLineSettings = true;
    h.lineSettings = VelorinLineSettings { 115200, 7, 2, 2, 1 };
    h.portPath = "/dev/ttyUSB0";
    h.byIdName = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    h.driver = "ftdi_sio";
    h.hasStartTime = true;
    h.startTimeNs = 1797165296123456789;
    h.programVersion = "1.2.3";
    h.channelNames = { { 0, "Device" }, { 1, "Host" } };
    h.channelPorts = { { 0, "/dev/ttyUSB0" }, { 1, "/dev/pts/7" } };
    h.notes = "bench\nsupply at 5.1 V";
    h.networkPort = true;
    return h;
}

// The result of each Write is ignored; WriteFile reports only whether Open and Close succeeded.
bool WriteFile(const std::string& path, const VelorinHeader& header, const std::vector<Rec>& records)
{
    CVelorinWriter w;
    if (!w.Open(path, header))
        return false;
    for (const Rec& r : records)
        w.Write(r.time, r.channel, r.kind, r.data.data(), r.data.size());
    return w.Close();
}

// Reads until Next returns false and then expects GetError to be 0, so reading that stops on an
// error fails the calling test; report and header are copied out only when asked for.
std::vector<Rec> ReadFile(
    const std::string& path, VelorinReadReport* report = nullptr, VelorinHeader* header = nullptr)
{
    CVelorinReader r;
    std::vector<Rec> out;
    EXPECT_TRUE(r.Open(path)) << CVelorinReader::ErrorText(r.GetError());
    VelorinRecordView v;
    while (r.Next(v))
        out.push_back(
            { v.timeNs, v.channel, v.kind, std::string(reinterpret_cast<const char*>(v.data), v.size) });
    EXPECT_EQ(r.GetError(), 0);
    if (report != nullptr)
        *report = r.Report();
    if (header != nullptr)
        *header = r.Header();
    return out;
}

// Where each block starts, walked by the lengths in the block headers.
std::vector<size_t> BlockOffsets(const Bytes& file)
{
    std::vector<size_t> offsets;
    // The first block starts right after the preamble, and each step adds the fixed block header
    // and the four-byte payload length at offset 8 of that header: a block at P with length 100 is
    // followed by one at P + BLOCK_HEADER_SIZE + 100. A tail shorter than a block header is not
    // listed.
    size_t at = velorin::PREAMBLE_SIZE;
    while (at + velorin::BLOCK_HEADER_SIZE <= file.size()) {
        offsets.push_back(at);
        uint32_t size;
        std::memcpy(&size, file.data() + at + 8, 4);
        at += velorin::BLOCK_HEADER_SIZE + size;
    }
    return offsets;
}

TEST(Crc32c, CheckValuesAndBothWaysAgree)
{
    // The table way and the default entry point must agree on this nine-digit input, and an empty
    // input leaves the starting value 0 unchanged.
    EXPECT_EQ(Crc32c(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(Crc32cTable(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(Crc32c(0, "", 0), 0u);
    // 32 zero bytes: the value RFC 3720 gives.
    const Bytes zeros(32, 0);
    EXPECT_EQ(Crc32c(0, zeros.data(), zeros.size()), 0x8A9136AAu);

    std::mt19937 random(7);
    Bytes data(20011);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(random());
    // Starts of 1, 3 and 7 bytes leave the data misaligned, so unaligned heads and tails are
    // covered.
    for (size_t start : { 0, 1, 3, 7 }) {
        // Past three times 1024 bytes the hardware way runs three stretches side by side.
        for (size_t size : { 0, 1, 5, 8, 15, 64, 1000, 3071, 3072, 3073, 4091, 6144, 9999, 20000 }) {
            const uint32_t table = Crc32cTable(0, data.data() + start, size);
            EXPECT_EQ(Crc32cHardware(0, data.data() + start, size), table) << start << " " << size;
            // In two pieces, as a long check is done.
            const size_t half = size / 2;
            // Feeding the first half's result in as the starting value must give the CRC of the
            // whole.
            EXPECT_EQ(
                Crc32c(Crc32c(0, data.data() + start, half), data.data() + start + half, size - half), table);
        }
    }
}

TEST(VelorinHeader, EveryFieldRoundTripsAndEmptyFieldsStayAbsent)
{
    ScratchDir dir;
    const VelorinHeader full = FullHeader();
    ASSERT_TRUE(WriteFile(dir.Path("full.velorin"), full, {}));
    VelorinHeader back;
    VelorinReadReport report;
    // A file with no records reads back as an empty list while the header still carries every
    // field.
    EXPECT_TRUE(ReadFile(dir.Path("full.velorin"), &report, &back).empty());
    EXPECT_TRUE(back.hasLineSettings);
    EXPECT_EQ(back.lineSettings, full.lineSettings);
    EXPECT_EQ(back.lineSettings.Describe(), "115200 7E2 RTS/CTS");
    EXPECT_EQ(back.portPath, full.portPath);
    EXPECT_EQ(back.byIdName, full.byIdName);
    EXPECT_EQ(back.driver, full.driver);
    EXPECT_TRUE(back.hasStartTime);
    EXPECT_EQ(back.startTimeNs, full.startTimeNs);
    EXPECT_EQ(back.programVersion, full.programVersion);
    EXPECT_EQ(back.channelNames, full.channelNames);
    EXPECT_EQ(back.ChannelName(1), "Host");
    EXPECT_EQ(back.channelPorts, full.channelPorts);
    EXPECT_EQ(back.notes, full.notes);
    EXPECT_TRUE(back.networkPort);
    // A file this program wrote has no unknown fields and no lost data.
    EXPECT_EQ(report.unknownFields, 0u);
    EXPECT_FALSE(report.LostData());

    // A default header writes no optional fields, so each one comes back absent or empty.
    ASSERT_TRUE(WriteFile(dir.Path("bare.velorin"), VelorinHeader(), {}));
    EXPECT_TRUE(ReadFile(dir.Path("bare.velorin"), nullptr, &back).empty());
    EXPECT_FALSE(back.hasLineSettings);
    EXPECT_FALSE(back.hasStartTime);
    EXPECT_TRUE(back.portPath.empty());
    EXPECT_TRUE(back.channelNames.empty());
    EXPECT_FALSE(back.networkPort);
}

struct RoundTripCase {
    const char* name;
    std::vector<Rec> records;
};

// Reproducible bytes that step by 7 from the seed and wrap around within char, e.g. seed 'a' gives
// a, h, o and so on.
std::string Filler(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 7);
    return s;
}

class VelorinRoundTrip : public ::testing::TestWithParam<RoundTripCase> { };

// Each parameter is written with the full header and read back; the records must match exactly,
// and the report must count all of them with none lost or unknown.
TEST_P(VelorinRoundTrip, ReadsBackWhatWasWritten)
{
    ScratchDir dir;
    const std::string path = dir.Path("r.velorin");
    ASSERT_TRUE(WriteFile(path, FullHeader(), GetParam().records));
    VelorinReadReport report;
    EXPECT_EQ(ReadFile(path, &report), GetParam().records);
    EXPECT_FALSE(report.LostData());
    EXPECT_EQ(report.records, GetParam().records.size());
    EXPECT_EQ(report.unknownRecords, 0u);
}

// Records i * 86805 ns apart, alternating channels 0 and 1, with 0 to 39 bytes of data; thousands
// of them span several blocks.
std::vector<Rec> ManySmall(size_t n)
{
    std::vector<Rec> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({ static_cast<int64_t>(i * 86805), static_cast<uint16_t>(i % 2), velorin::KIND_DATA,
            Filler(i % 40, static_cast<char>(i)) });
    return out;
}

// The extremes case covers a 1 ns time, a negative time and INT64_MAX on channel 65535, and the
// long case holds records of 70000 and 300000 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, VelorinRoundTrip,
    ::testing::Values(RoundTripCase { "nothing", {} },
        RoundTripCase { "one_empty_end_marker", { { 3000000000, 0, velorin::KIND_DATA, "" } } },
        RoundTripCase { "every_kind",
            { { 0, 0, velorin::KIND_DATA, "AB" },
                { 87000, 0, velorin::KIND_LINE_STATE, std::string("\x15\0\0\0", 4) },
                { 90001, 0, velorin::KIND_BREAK, "" }, { 90002, 1, velorin::KIND_FRAMING_ERROR, "" },
                { 90003, 1, velorin::KIND_PARITY_ERROR, "" },
                { 90004, 0, velorin::KIND_OVERRUN, std::string("\x10\0\0\0\0\0\0\0", 8) },
                { 90005, 0, velorin::KIND_SETTINGS, std::string("\x80\x25\0\0\x08\0\0\0", 8) },
                { 1000000000, 0, velorin::KIND_MARKER, "start of frame \xc3\xa9" },
                { 2000000000, 0, velorin::KIND_DATA, "" } } },
        RoundTripCase { "nanoseconds_and_extremes",
            { { 1, 0, velorin::KIND_DATA, "x" }, { -5, 0, velorin::KIND_DATA, "negative" },
                { INT64_MAX, 65535, velorin::KIND_DATA, "far" } } },
        RoundTripCase { "long_records",
            { { 1, 0, velorin::KIND_DATA, Filler(256, 'a') },
                { 2, 0, velorin::KIND_DATA, Filler(70000, 'b') },
                { 3, 0, velorin::KIND_DATA, Filler(300000, 'c') }, { 4, 0, velorin::KIND_DATA, "after" } } },
        RoundTripCase { "many_blocks", ManySmall(20000) }),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// A .ser file through .velorin and back is the same file byte for byte, and the .velorin file
// keeps every time exactly.
TEST(VelorinRoundTrip, SerToVelorinToSerIsExact)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::string>> records;
    };
    const Case cases[] = {
        { "empty", {} },
        { "end_marker_only", { { 1234, "" } } },
        { "usual", { { 0, "" }, { 28, "A" }, { 29, "B" }, { 150, "AB" }, { 151, "\r\n" }, { 300, "" } } },
        { "full_records", { { 10, Filler(255, 'z') }, { 10, Filler(255, 'y') }, { 4000000000u, "late" } } },
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ser = dir.Path(std::string(c.name) + ".ser");
        {
            CVelorin1File w(false);
            ASSERT_TRUE(w.Open(ser));
            for (const auto& r : c.records) {
                // Hundredths become seconds, e.g. 28 gives 0.28 s, which the .ser writer must map
                // back to 28 for the final byte comparison to hold.
                CSerialRecord rec(
                    r.first / 100.0, r.second.data(), static_cast<unsigned char>(r.second.size()));
                w.Write(&rec);
            }
            w.Close();
        }
        // .ser -> .velorin through the record model, as convert does.
        const std::string native = dir.Path(std::string(c.name) + ".velorin");
        {
            CVelorin1File in(true);
            CVelorinFile out(false);
            ASSERT_TRUE(in.Open(ser));
            ASSERT_TRUE(out.Open(native));
            CSerialRecord rec;
            while (in.Read(&rec))
                out.Write(&rec);
            in.Close();
            out.Close();
            EXPECT_FALSE(out.HasFailed());
        }
        const std::vector<Rec> stored = ReadFile(native);
        ASSERT_EQ(stored.size(), c.records.size());
        for (size_t i = 0; i < stored.size(); ++i)
            EXPECT_EQ(stored[i].time, static_cast<int64_t>(c.records[i].first) * 10000000) << i;
        // And back to .ser.
        const std::string again = dir.Path(std::string(c.name) + "-again.ser");
        {
            CVelorinFile in(true);
            CVelorin1File out(false);
            ASSERT_TRUE(in.Open(native));
            ASSERT_TRUE(out.Open(again));
            CSerialRecord rec;
            // Every record going back to .ser passes through the loss check; content that came
            // from .ser must hold nothing .ser cannot.
            CSerLossCheck loss;
            while (in.Read(&rec)) {
                loss.Add(rec.record.time, 0, velorin::KIND_DATA, rec.record.count);
                out.Write(&rec);
            }
            EXPECT_TRUE(loss.Lossless()) << loss.Describe();
            in.Close();
            out.Close();
        }
        // The .ser file written again must equal the first one byte for byte.
        EXPECT_EQ(FileBytes(again), FileBytes(ser));
    }
}

TEST(VelorinFile, DeliversLongRecordsInPiecesAndCountsWhatItLeavesOut)
{
    ScratchDir dir;
    const std::string path = dir.Path("long.velorin");
    ASSERT_TRUE(WriteFile(path, VelorinHeader(),
        { { 1500000000, 0, velorin::KIND_DATA, Filler(600, 'q') },
            { 1600000000, 0, velorin::KIND_MARKER, "m" }, { 1700000000, 1, velorin::KIND_DATA, "B" } }));
    CVelorinFile file(true);
    ASSERT_TRUE(file.Open(path));
    std::vector<std::pair<double, std::string>> got;
    CSerialRecord r;
    while (file.Read(&r))
        got.emplace_back(r.record.time, std::string(reinterpret_cast<char*>(r.record.data), r.record.count));
    const std::string all = Filler(600, 'q');
    // The 600 bytes come out as pieces of 255, 255 and 90, each with the record's time; the marker
    // is not delivered and is counted by GetSkippedEvents instead.
    const std::vector<std::pair<double, std::string>> expected = { { 1.5, all.substr(0, 255) },
        { 1.5, all.substr(255, 255) }, { 1.5, all.substr(510) }, { 1.7, "B" } };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(file.GetSkippedEvents(), 1u);
    // The record on channel 1 and the 600-byte record set these two flags.
    EXPECT_TRUE(file.SawSeveralChannels());
    EXPECT_TRUE(file.SawLongRecords());
    file.Rewind();
    ASSERT_TRUE(file.Read(&r));
    // After Rewind the first piece of the long record comes again.
    EXPECT_EQ(r.record.count, 255);
}

// A file cut anywhere (a crash, a full disk) gives every record of every block that ends before
// the cut, and says how many bytes it dropped.
TEST(VelorinDamage, CutFilesKeepEveryCompleteBlock)
{
    ScratchDir dir;
    const std::string whole = dir.Path("whole.velorin");
    const std::vector<Rec> records = ManySmall(12000);
    ASSERT_TRUE(WriteFile(whole, FullHeader(), records));
    const Bytes file = FileBytes(whole);
    const std::vector<size_t> blocks = BlockOffsets(file);
    ASSERT_GE(blocks.size(), 5u); // the header and several blocks of records

    // The records that end in each block.
    std::vector<size_t> recordsBefore = { 0, 0 }; // before block 0 (header) and block 1
    {
        size_t count = 0;
        for (size_t b = 1; b < blocks.size(); ++b) {
            uint32_t inBlock;
            // A records block's payload opens with its record count, read right after the block
            // header; recordsBefore[k] is the number of records in the first k blocks, and block
            // 0, the header, holds none.
            std::memcpy(&inBlock, file.data() + blocks[b] + velorin::BLOCK_HEADER_SIZE, 4);
            count += inBlock;
            recordsBefore.push_back(count);
        }
        ASSERT_EQ(count, records.size());
    }
    // ends[b] is where block b ends: the start of the next block, or the file size for the last
    // one.
    std::vector<size_t> ends(blocks.begin() + 1, blocks.end());
    ends.push_back(file.size());

    // Fixed short lengths near the start, plus lengths from 17 before to 1000 after each block
    // end; those past the file size are skipped.
    std::vector<size_t> cuts = { 0, 5, 12, 13, 15, 16, 17, 31, 32 };
    for (size_t end : ends) {
        for (long delta : { -17L, -16L, -1L, 0L, 1L, 15L, 16L, 17L, 1000L })
            cuts.push_back(static_cast<size_t>(static_cast<long>(end) + delta));
    }
    const std::string cut = dir.Path("cut.velorin");
    for (size_t length : cuts) {
        if (length > file.size())
            continue;
        SCOPED_TRACE("cut at " + std::to_string(length));
        WriteBytes(cut, Bytes(file.begin(), file.begin() + static_cast<long>(length)));
        CVelorinReader reader;
        // Shorter than the magic, the file is not recognised at all.
        if (length < velorin::MAGIC_SIZE) {
            EXPECT_FALSE(reader.Open(cut));
            EXPECT_EQ(reader.GetError(), CVelorinReader::ERROR_NOT_VELORIN);
            continue;
        }
        // The complete blocks before the cut.
        size_t whole = 0;
        // A file cut inside the preamble keeps only its magic.
        size_t keptEnd = length >= velorin::PREAMBLE_SIZE ? velorin::PREAMBLE_SIZE : velorin::MAGIC_SIZE;
        // whole becomes the number of blocks ending at or before the cut and keptEnd the last such
        // end: a cut 1 byte past the end of block 2 gives whole 3, keptEnd ends[2] and 1 dropped
        // byte.
        for (size_t b = 0; b < ends.size(); ++b) {
            if (ends[b] <= length) {
                whole = b + 1;
                keptEnd = ends[b];
            }
        }
        VelorinReadReport report;
        const std::vector<Rec> got = ReadFile(cut, &report);
        const size_t expectRecords = whole == 0 ? 0 : recordsBefore[whole];
        ASSERT_EQ(got.size(), expectRecords);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), records.begin()));
        // Everything after the last whole block counts as dropped; the file is cut short if bytes
        // were dropped or the preamble is incomplete, and a partial block counts as one dropped
        // block only once the preamble is complete.
        EXPECT_EQ(report.droppedBytes, length - keptEnd);
        EXPECT_EQ(report.cutShort, length != keptEnd || length < velorin::PREAMBLE_SIZE);
        EXPECT_EQ(report.droppedBlocks, length > keptEnd && length >= velorin::PREAMBLE_SIZE ? 1u : 0u);
    }
}

TEST(VelorinDamage, DamagedBlocksAreLeftOutAndReadingGoesOn)
{
    ScratchDir dir;
    const std::vector<Rec> records = ManySmall(12000);
    const std::string whole = dir.Path("whole.velorin");
    ASSERT_TRUE(WriteFile(whole, FullHeader(), records));
    const Bytes file = FileBytes(whole);
    const std::vector<size_t> blocks = BlockOffsets(file);
    ASSERT_GE(blocks.size(), 4u);
    // The second records block, since block 0 is the header.
    const size_t second = blocks[2];
    // The block's full length including its header, all of which the reader is expected to drop.
    const size_t blockSize = blocks[3] - blocks[2];
    uint32_t firstCount;
    uint32_t secondCount;
    std::memcpy(&firstCount, file.data() + blocks[1] + velorin::BLOCK_HEADER_SIZE, 4);
    std::memcpy(&secondCount, file.data() + second + velorin::BLOCK_HEADER_SIZE, 4);

    struct Case {
        const char* name;
        size_t offset; // within the second block of records
    };
    // Offsets into that block: 0, 4, 9 and 13 lie in its header, 9 inside the four-byte length at
    // offset 8; 100 lies among the records; BLOCK_HEADER_SIZE is the payload's first byte, the
    // record count.
    const Case cases[] = { { "payload", 100 }, { "length", 9 }, { "type", 4 }, { "marker", 0 }, { "crc", 13 },
        { "record_count", velorin::BLOCK_HEADER_SIZE } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = file;
        // XOR with 0x40 flips one bit; at offset 9 it changes the stored length by 0x4000, i.e.
        // 16384, and the test still expects only this block to be lost and reading to go on with
        // the next.
        damaged[second + c.offset] ^= 0x40;
        const std::string path = dir.Path(std::string(c.name) + ".velorin");
        WriteBytes(path, damaged);
        VelorinReadReport report;
        const std::vector<Rec> got = ReadFile(path, &report);
        // Expected: the records before and after the damaged block, with exactly its records
        // missing.
        std::vector<Rec> expected(records.begin(), records.begin() + firstCount);
        expected.insert(expected.end(), records.begin() + firstCount + secondCount, records.end());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(report.droppedBlocks, 1u);
        EXPECT_EQ(report.droppedBytes, blockSize);
        EXPECT_FALSE(report.cutShort);
    }

    // A damaged header block: the records are all there, the header is empty.
    Bytes damaged = file;
    // A bit flipped in the header block's payload: the header fields are expected to be lost while
    // every record is still read.
    damaged[blocks[0] + velorin::BLOCK_HEADER_SIZE + 3] ^= 1;
    WriteBytes(dir.Path("header.velorin"), damaged);
    VelorinHeader header;
    VelorinReadReport report;
    EXPECT_EQ(ReadFile(dir.Path("header.velorin"), &report, &header), records);
    EXPECT_FALSE(header.hasLineSettings);
    EXPECT_EQ(report.droppedBlocks, 1u);
}

void Append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

void PutLE(Bytes& to, uint64_t value, int bytes)
{
    // Little-endian, low byte first: PutLE(b, 0x0102, 2) appends 02 then 01.
    for (int i = 0; i < bytes; ++i)
        to.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

Bytes Preamble(uint16_t major, uint16_t minor)
{
    Bytes b(velorin::MAGIC, velorin::MAGIC + velorin::MAGIC_SIZE);
    PutLE(b, major, 2);
    PutLE(b, minor, 2);
    return b;
}

Bytes RecordBytes(int64_t time, uint16_t channel, uint8_t kind, const std::string& data)
{
    // One record is laid out as an 8-byte time, a 4-byte data size, a 2-byte channel, the kind and
    // a zero byte, 16 fixed bytes, then the data.
    Bytes b;
    PutLE(b, static_cast<uint64_t>(time), 8);
    PutLE(b, data.size(), 4);
    PutLE(b, channel, 2);
    b.push_back(kind);
    b.push_back(0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes RecordsBlock(const std::vector<Bytes>& records)
{
    Bytes payload;
    // The payload opens with the record count followed by 20 zero bytes before the records;
    // MakeBlock then adds the block header.
    PutLE(payload, records.size(), 4);
    PutLE(payload, 0, 4);
    PutLE(payload, 0, 8);
    PutLE(payload, 0, 8);
    for (const Bytes& r : records)
        Append(payload, r);
    return CVelorinWriter::MakeBlock(velorin::BLOCK_RECORDS, payload.data(), payload.size());
}

// A file written by a later minor version: header fields, record kinds and block types this
// program does not know are skipped and counted, and everything it knows is read.
TEST(VelorinVersions, NewerMinorVersionIsReadWithUnknownsSkippedAndCounted)
{
    Bytes header;
    PutLE(header, 200, 2); // an unknown tag first
    PutLE(header, 3, 4);
    Append(header, { 'x', 'y', 'z' });
    PutLE(header, velorin::TAG_PORT_PATH, 2);
    PutLE(header, 10, 4);
    Append(header, { '/', 'd', 'e', 'v', '/', 't', 't', 'y', 'S', '0' });
    // Tag 0xFFFF with an empty value is the second unknown field.
    PutLE(header, 0xFFFF, 2);
    PutLE(header, 0, 4);
    PutLE(header, velorin::TAG_LINE_SETTINGS, 2); // a longer value than today's: its start is read
    PutLE(header, 12, 4);
    Append(header, { 0x00, 0xC2, 0x01, 0x00, 8, 0, 0, 0, 9, 9, 9, 9 });

    // Same major version with a later minor one, which must still be read.
    Bytes file = Preamble(velorin::MAJOR_VERSION, 7);
    Append(file, CVelorinWriter::MakeBlock(velorin::BLOCK_HEADER, header.data(), header.size()));
    Append(file,
        RecordsBlock({ RecordBytes(10, 0, velorin::KIND_DATA, "one"), RecordBytes(11, 0, 99, "future"),
            RecordBytes(12, 3, velorin::KIND_MARKER, "two"), RecordBytes(13, 0, 255, "") }));
    const Bytes future = { 1, 2, 3, 4 };
    // Block type 77 is unknown; it is skipped and reading goes on with the block after it.
    Append(file, CVelorinWriter::MakeBlock(77, future.data(), future.size()));
    Append(file, RecordsBlock({ RecordBytes(20, 1, velorin::KIND_DATA, "three") }));

    ScratchDir dir;
    WriteBytes(dir.Path("future.velorin"), file);
    VelorinReadReport report;
    VelorinHeader h;
    const std::vector<Rec> got = ReadFile(dir.Path("future.velorin"), &report, &h);
    const std::vector<Rec> expected = { { 10, 0, velorin::KIND_DATA, "one" },
        { 12, 3, velorin::KIND_MARKER, "two" }, { 20, 1, velorin::KIND_DATA, "three" } };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(h.minorVersion, 7);
    EXPECT_EQ(h.portPath, "/dev/ttyS0");
    EXPECT_TRUE(h.hasLineSettings);
    EXPECT_EQ(h.lineSettings.baud, 115200u);
    // Two unknown header fields, tags 200 and 0xFFFF.
    EXPECT_EQ(report.unknownFields, 2u);
    EXPECT_EQ(report.unknownRecords, 2u);
    EXPECT_EQ(report.unknownBlocks, 1u);
    EXPECT_FALSE(report.LostData());
    EXPECT_EQ(report.Describe(),
        "2 record(s) of unknown kinds skipped; 2 unknown header field(s) skipped; 1 block(s) of unknown "
        "types skipped");
}

TEST(VelorinVersions, RefusesAnotherMajorVersionAndOtherFiles)
{
    ScratchDir dir;
    // Another major version is refused even though its blocks are well formed.
    Bytes file = Preamble(2, 0);
    Append(file, CVelorinWriter::MakeBlock(velorin::BLOCK_HEADER, nullptr, 0));
    WriteBytes(dir.Path("v2.velorin"), file);
    CVelorinReader reader;
    EXPECT_FALSE(reader.Open(dir.Path("v2.velorin")));
    EXPECT_EQ(reader.GetError(), CVelorinReader::ERROR_NEWER_VERSION);
    EXPECT_EQ(CVelorinReader::ErrorText(reader.GetError(), reader.Header().majorVersion),
        "made by a newer Velorin (format version 2); this one reads version 1");

    // A valid .ser record is not a .velorin file.
    WriteBytes(dir.Path("a.ser"), { 0x53, 0x01, 0, 0, 0, 0, 0, 0x0A });
    EXPECT_FALSE(reader.Open(dir.Path("a.ser")));
    EXPECT_EQ(reader.GetError(), CVelorinReader::ERROR_NOT_VELORIN);
    EXPECT_FALSE(reader.Open(dir.Path("missing")));
    EXPECT_EQ(reader.GetError(), ENOENT);
    EXPECT_FALSE(reader.Open(dir.Root()));
}

TEST(RecordingFormat, ToldByContentNotByName)
{
    ScratchDir dir;
    // The content decides the format, not the name: native.ser holds .velorin data, while empty
    // and missing files count as SER.
    ASSERT_TRUE(WriteFile(dir.Path("native.ser"), VelorinHeader(), {}));
    WriteBytes(dir.Path("old.velorin"), { 0x53, 0x01, 0, 0, 0, 0, 0, 0x0A });
    WriteBytes(dir.Path("empty.velorin"), {});
    EXPECT_EQ(DetectRecordingFormat(dir.Path("native.ser")), RecordingFormat::VELORIN);
    EXPECT_EQ(DetectRecordingFormat(dir.Path("old.velorin")), RecordingFormat::SER);
    EXPECT_EQ(DetectRecordingFormat(dir.Path("empty.velorin")), RecordingFormat::SER);
    EXPECT_EQ(DetectRecordingFormat(dir.Path("missing")), RecordingFormat::SER);

    // Only the extension of the last name counts, in any case; a name that is only .ser gets
    // VELORIN.
    EXPECT_EQ(FormatForNewFile("/a/b.ser"), RecordingFormat::SER);
    EXPECT_EQ(FormatForNewFile("/a/b.SER"), RecordingFormat::SER);
    EXPECT_EQ(FormatForNewFile("/a.ser/b"), RecordingFormat::VELORIN);
    EXPECT_EQ(FormatForNewFile("b.velorin"), RecordingFormat::VELORIN);
    EXPECT_EQ(FormatForNewFile(".ser"), RecordingFormat::VELORIN);
}

TEST(SerLossCheck, SaysWhatASerFileCannotHold)
{
    struct Case {
        const char* name;
        std::vector<Rec> records;
        const char* expected;
    };
    // 4000000000000 ns is 4000 s, whole hundredths, while 87000 ns is not; a single channel other
    // than 0 is fine; in long only the 256-byte record is over 255.
    const Case cases[] = {
        { "whole_hundredths", { { 0, 0, 0, "a" }, { 290000000, 0, 0, "b" }, { 4000000000000, 0, 0, "" } },
            "" },
        { "finer_times", { { 1000000, 0, 0, "a" }, { 87000, 0, 0, "b" }, { 20000000, 0, 0, "c" } },
            "times finer than 10 ms" },
        { "channels", { { 0, 0, 0, "a" }, { 0, 1, 0, "b" } }, "more than one channel" },
        { "one_other_channel", { { 0, 5, 0, "a" }, { 0, 5, 0, "b" } }, "" },
        { "events", { { 0, 0, velorin::KIND_MARKER, "m" }, { 0, 0, velorin::KIND_BREAK, "" } },
            "2 event(s) such as markers or line changes" },
        { "long", { { 0, 0, 0, Filler(256, 'a') }, { 0, 0, 0, Filler(255, 'a') } },
            "1 record(s) over 255 bytes, split" },
        { "all", { { 1, 0, 0, Filler(300, 'a') }, { 0, 1, 0, "" }, { 0, 0, velorin::KIND_LINE_STATE, "" } },
            "times finer than 10 ms, more than one channel, 1 event(s) such as markers or line "
            "changes, 1 record(s) over 255 bytes, split" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSerLossCheck check;
        for (const Rec& r : c.records)
            check.Add(VelorinNsToSeconds(r.time), r.channel, r.kind, r.data.size());
        EXPECT_EQ(check.Describe(), c.expected);
        EXPECT_EQ(check.Lossless(), std::string(c.expected).empty());
    }
}

// Times taken in precise mode (nanoseconds of the steady clock, held as seconds in a double)
// come back from a saved file to the nanosecond.
TEST(VelorinTimes, SecondsAndNanosecondsRoundTrip)
{
    // Nanosecond counts up to 20 days, below 2^53, must survive the trip through seconds held in a
    // double.
    for (int64_t ns : { int64_t(0), int64_t(1), int64_t(86805), int64_t(999999999), int64_t(1234567891),
             int64_t(3600) * 1000000000 + 1, int64_t(86400) * 20 * 1000000000 + 7 })
        EXPECT_EQ(VelorinSecondsToNs(VelorinNsToSeconds(ns)), ns);
    EXPECT_EQ(VelorinSecondsToNs(0.29), 290000000);
    // NaN gives 0, and values out of range clamp to the int64_t limits.
    EXPECT_EQ(VelorinSecondsToNs(std::nan("")), 0);
    EXPECT_EQ(VelorinSecondsToNs(1e300), INT64_MAX);
    EXPECT_EQ(VelorinSecondsToNs(-1e300), INT64_MIN);
}

TEST(VelorinSave, WorkingFileSavedSafelyReadsBackToTheMicrosecond)
{
    ScratchDir dir;
    CVelorinTempFile working;
    // The working file keeps times to the microsecond, e.g. 0.000087 s.
    ASSERT_TRUE(working.Open(dir.Path("work.dat")));
    const double times[] = { 0.0, 0.000087, 0.0009, 1.234567, 3600.000001 };
    for (double t : times) {
        CSerialRecord r(t, "x", 1);
        working.Write(&r);
    }
    working.Rewind();
    const std::string path = dir.Path("saved.velorin");
    const SaveResult result = SaveVelorinSafely(working, path, FullHeader());
    ASSERT_TRUE(result.Ok()) << result.error;
    VelorinHeader header;
    const std::vector<Rec> back = ReadFile(path, nullptr, &header);
    ASSERT_EQ(back.size(), std::size(times));
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i].time / 1000, std::llround(times[i] * 1e6)) << i;
    EXPECT_EQ(header.portPath, "/dev/ttyUSB0");
}

} // namespace
