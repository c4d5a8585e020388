/*
 * Tests for CRecording loading and saving .ser and .velorin recordings, and for CVelorinTempFile,
 * the working file beneath it, which can be read as whole records or as CSerialRecord pieces of at
 * most 255 bytes. Inputs come from helpers: SerRecordBytes builds .ser records byte by byte, and
 * WriteNativeRecords writes .velorin files whose NativeRec lists ReadNativeRecords gives back for
 * comparison. Each CRecording test starts from NewWorkingFile in SetUp, before any Load.
 */
#include "nativerecords.h"
#include "recordindex.h"
#include "recording.h"
#include "scratchdir.h"
#include "velorin1file.h"
#include "velorinreader.h"
#include "velorintempfile.h"
#include "velorinwriter.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

using Rec = NativeRec;

// Builds one .ser record: two fixed leading bytes, the time in hundredths as 4 bytes least
// significant first, one length byte, the data and a fixed closing byte. The length is cut to a
// byte, so data must stay under 256 bytes; 29 with "0.29 s" gives 2 + 4 + 1 + 6 + 1 = 14 bytes.
Bytes SerRecordBytes(uint32_t hundredths, const std::string& data)
{
    Bytes b { 0x53, 0x01 };
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(hundredths >> (8 * i)));
    b.push_back(static_cast<unsigned char>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(0x0A);
    return b;
}

// Byte i is (i * 7 + seed) mod 256, so a shifted or cut copy compares unequal; seed 1 starts 1, 8,
// 15.
std::string Pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

// Every kind, two channels, records longer than a SerialRecord holds, times only nanoseconds keep.
std::vector<Rec> EveryKind()
{
    // Each entry is time in ns, channel, kind and payload. The 70000-byte record needs many
    // pieces, and the last two share a time, so their order must survive too.
    return {
        { 0, 0, velorin::KIND_DATA, "hello" },
        { 1, 1, velorin::KIND_DATA, "reply on the other channel" },
        { 123456789, 0, velorin::KIND_LINE_STATE, std::string("\x05\x00\x00\x00", 4) },
        { 200000001, 0, velorin::KIND_BREAK, "" },
        { 300000000, 1, velorin::KIND_FRAMING_ERROR, "" },
        { 300000000, 1, velorin::KIND_PARITY_ERROR, "" },
        { 400000000, 0, velorin::KIND_OVERRUN, std::string("\x10\0\0\0\0\0\0\0", 8) },
        { 500000000, 0, velorin::KIND_SETTINGS, std::string("\x80\x25\0\0\x08\0\0\0", 8) },
        { 600000000, 0, velorin::KIND_MARKER, "first marker" },
        { 700000000, 0, velorin::KIND_DATA, Pattern(256, 1) },
        { 800000000, 1, velorin::KIND_DATA, Pattern(70000, 2) },
        { 900000000, 0, velorin::KIND_MARKER, "second" },
        { 86400LL * 30 * 1000000000LL + 7, 0, velorin::KIND_DATA, "a month and 7 ns" },
        { 86400LL * 30 * 1000000000LL + 7, 0, velorin::KIND_DATA, "" },
    };
}

class RecordingTest : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        ASSERT_TRUE(m_recording.NewWorkingFile());
    }
    CRecording m_recording;
};

TEST_F(RecordingTest, RoundTripsKeepEveryRecordExactly)
{
    // Header values that only .velorin keeps; they must come back unchanged.
    VelorinHeader header;
    header.hasLineSettings = true;
    header.lineSettings.baud = 115200;
    header.portPath = "/dev/ttyUSB0";
    header.channelNames = { { 0, "host" }, { 1, "device" } };

    Bytes ser;
    // Stamps run from 0 to 4000000 hundredths, with a data record of the full 255 bytes and an
    // empty last record.
    for (const auto& [stamp, data] : std::vector<std::pair<uint32_t, std::string>> {
             { 0, "a" }, { 29, "0.29 s" }, { 150, "AB" }, { 151, std::string(255, 'x') }, { 4000000, "" } }) {
        const Bytes r = SerRecordBytes(stamp, data);
        ser.insert(ser.end(), r.begin(), r.end());
    }

    struct Case {
        const char* name;
        const char* first; // the file opened
        const char* through; // saved as, then opened again
        const char* last; // saved as, compared with the first
    };
    // Each case loads first, saves as through, loads that, then saves as last, with
    // FormatForNewFile choosing the format from the name. A .ser result must equal the input byte
    // for byte; a .velorin one must give back every record, the line settings and the channel
    // names.
    const Case cases[] = {
        { ".ser through .velorin back to .ser", "in.ser", "mid.velorin", "out.ser" },
        { ".ser opened and saved", "in.ser", "mid.ser", "out.ser" },
        { "every kind through the working data", "in.velorin", "mid.velorin", "out.velorin" },
    };
    WriteBytes(Path("in.ser"), ser);
    WriteNativeRecords(Path("in.velorin"), EveryKind(), header);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CRecording::LoadResult first = m_recording.Load(Path(c.first));
        ASSERT_TRUE(first.Ok()) << first.errorText;
        ASSERT_TRUE(m_recording.Save(Path(c.through), FormatForNewFile(c.through)).Ok());
        ASSERT_TRUE(m_recording.Load(Path(c.through)).Ok());
        ASSERT_TRUE(m_recording.Save(Path(c.last), FormatForNewFile(c.last)).Ok());
        if (FormatForNewFile(c.last) == RecordingFormat::SER) {
            EXPECT_EQ(ReadBytes(Path(c.last)), ser);
        } else {
            VelorinHeader kept;
            EXPECT_EQ(ReadNativeRecords(Path(c.last), &kept), EveryKind());
            EXPECT_EQ(kept.lineSettings, header.lineSettings);
            EXPECT_EQ(kept.ChannelName(1), "device");
        }
    }
    // A .ser cannot keep any of it: the user is told what goes.
    ASSERT_TRUE(m_recording.Load(Path("in.velorin")).Ok());
    // The loaded file has two channels, so the loss text must mention channels.
    const std::string lost = m_recording.DescribeSerLoss();
    EXPECT_NE(lost.find("channel"), std::string::npos) << lost;
}

TEST_F(RecordingTest, WorkingFileServesWholeRecordsAndSerialRecordPieces)
{
    CVelorinTempFile file;
    ASSERT_TRUE(file.Open(Path("work.dat")));
    WorkingRecord r;
    // Each record goes in whole with its time in ns, channel and kind; Commit comes before Rewind
    // and reading back.
    for (const Rec& rec : EveryKind()) {
        r.SetNs(rec.ns);
        r.channel = rec.channel;
        r.kind = rec.kind;
        r.Assign(rec.payload.data(), rec.payload.size());
        ASSERT_TRUE(file.WriteEntry(r));
    }
    ASSERT_TRUE(file.Commit());

    // Whole, as written.
    file.Rewind();
    std::vector<Rec> back;
    while (file.ReadEntry(r))
        back.push_back(Rec { r.timeNs, r.channel, r.kind, std::string(r.data.begin(), r.data.end()) });
    EXPECT_EQ(back, EveryKind());

    // Through the plugins' table: data only, at most 255 bytes a record, in order.
    file.Rewind();
    std::string stream;
    size_t records = 0;
    CSerialRecord piece;
    // Read gives data records only, and one longer than 255 bytes comes as several pieces.
    while (file.Read(&piece)) {
        ++records;
        EXPECT_LE(piece.record.count, 255);
        stream.append(reinterpret_cast<const char*>(piece.record.data), piece.record.count);
    }
    std::string expected;
    size_t expectedRecords = 0;
    for (const Rec& rec : EveryKind()) {
        if (rec.kind != velorin::KIND_DATA)
            continue;
        expected += rec.payload;
        // An empty data record still gives one piece, others ceil(size / 255): 256 bytes make 2,
        // 70000 make 275.
        expectedRecords += rec.payload.empty() ? 1 : (rec.payload.size() + 254) / 255;
    }
    EXPECT_EQ(stream, expected);
    EXPECT_EQ(records, expectedRecords);

    // The data view's index shows one row per record, long ones by their start.
    CRecordIndex index;
    ASSERT_TRUE(index.Open(Path("work.dat")));
    ASSERT_EQ(index.Update(), CRecordIndex::Result::DONE);
    // Rows follow whole records, not pieces, so there are 14; each row holds at most the first 255
    // bytes, while KindOf gives the kind and the full payload size.
    ASSERT_EQ(index.RowCount(), EveryKind().size());
    std::vector<SerialRecord> rows;
    ASSERT_TRUE(index.ReadRows(0, index.RowCount(), rows));
    const std::vector<Rec> all = EveryKind();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Rec& rec = all[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].count, std::min<size_t>(rec.payload.size(), 255));
        EXPECT_EQ(std::memcmp(rows[i].data, rec.payload.data(), rows[i].count), 0);
        EXPECT_EQ(index.KindOf(i).kind, rec.kind);
        EXPECT_EQ(index.KindOf(i).size, rec.payload.size());
    }
}

TEST_F(RecordingTest, MarkersAreKeptInOrderJumpedBetweenAndSaved)
{
    // One marker at 2 s between data at 0 s and an empty record at 5 s; loading it must not mark
    // the recording modified.
    WriteNativeRecords(Path("in.velorin"),
        { { 0, 0, velorin::KIND_DATA, "x" }, { 2000000000, 0, velorin::KIND_MARKER, "loaded" },
            { 5000000000, 0, velorin::KIND_DATA, "" } },
        VelorinHeader());
    ASSERT_TRUE(m_recording.Load(Path("in.velorin")).Ok());
    ASSERT_EQ(m_recording.GetMarkers().size(), 1u);
    EXPECT_FALSE(m_recording.IsModified());

    // Markers added out of time order are kept sorted by time, so the loaded one ends up between
    // the two added.
    m_recording.AddMarker(4.0, "late");
    m_recording.AddMarker(1.0, "early");
    EXPECT_TRUE(m_recording.IsModified());
    const auto& markers = m_recording.GetMarkers();
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].text, "early");
    EXPECT_EQ(markers[2].text, "late");

    struct Jump {
        double from;
        int next;
        int previous;
    };
    // NextMarker gives the index of the first marker strictly after the time and PreviousMarker of
    // the last one strictly before it, -1 when there is none; so from 1.0 the marker at 1.0 counts
    // for neither.
    for (const Jump& j : { Jump { 0.0, 0, -1 }, Jump { 1.0, 1, -1 }, Jump { 1.5, 1, 0 }, Jump { 4.0, -1, 1 },
             Jump { 9.0, -1, 2 } }) {
        SCOPED_TRACE(j.from);
        EXPECT_EQ(m_recording.NextMarker(j.from), j.next);
        EXPECT_EQ(m_recording.PreviousMarker(j.from), j.previous);
    }

    ASSERT_TRUE(m_recording.Save(Path("out.velorin"), RecordingFormat::VELORIN).Ok());
    // Added markers are saved as marker records at their time in ns on channel 0, in time order
    // among the data.
    const std::vector<Rec> expected { { 0, 0, velorin::KIND_DATA, "x" },
        { 1000000000, 0, velorin::KIND_MARKER, "early" }, { 2000000000, 0, velorin::KIND_MARKER, "loaded" },
        { 4000000000, 0, velorin::KIND_MARKER, "late" }, { 5000000000, 0, velorin::KIND_DATA, "" } };
    EXPECT_EQ(ReadNativeRecords(Path("out.velorin")), expected);
    // With markers in the recording, DescribeSerLoss still has something to report.
    EXPECT_NE(m_recording.DescribeSerLoss(), "");
}

} // namespace
