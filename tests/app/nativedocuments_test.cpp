// The document commands with the native format: precise times survive a save and an open,
// the format is told by content, saving to .ser asks before it loses anything, and the
// recording's header is kept from an open to a save.

#include "documentfakes.h"

#include "velorinreader.h"
#include "velorintempfile.h"
#include "velorinwriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// A working-file record as seconds and bytes. The == operator compares the times exactly, so a
// round trip must give back the same doubles, not near ones.
struct Rec {
    double time;
    std::string data;
    bool operator==(const Rec& o) const { return time == o.time && data == o.data; }
};

// Lets gtest print a Rec in a failure message.
std::ostream& operator<<(std::ostream& os, const Rec& r)
{
    return os << "{" << r.time << ", \"" << r.data << "\"}";
}

class NativeDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        docs.NewDocument();
    }

    QString Path(const QString& name) const { return m_dir.path() + "/" + name; }
    // Encodes a Qt path into the local 8-bit file name that the std::string-based writer and
    // reader take.
    static std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, so a content check fails on it instead of
        // the test stopping.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::vector<Rec> WorkingRecords()
    {
        std::vector<Rec> out;
        CVelorinTempFile* file = transport.GetWorkingFile();
        // Rewinds first, so every record is read from the start whatever was read before.
        file->Rewind();
        CSerialRecord r;
        while (file->Read(&r))
            out.push_back(
                { r.record.time, std::string(reinterpret_cast<char*>(r.record.data), r.record.count) });
        return out;
    }

    void Record(const std::vector<Rec>& records)
    {
        CVelorinTempFile* file = transport.GetWorkingFile();
        for (const Rec& r : records) {
            // The count is an unsigned char, so each payload here is at most 255 bytes.
            CSerialRecord rec(r.time, r.data.data(), static_cast<unsigned char>(r.data.size()));
            file->Write(&rec);
            // Moving the length to each record's time makes the last time the recording's length,
            // as the precise-times test checks.
            transport.SetLength(r.time);
        }
        // Marked modified, so a save that succeeds must clear the flag and one that fails must
        // keep it.
        view.SetModified(true);
    }

    QTemporaryDir m_dir;
    FakePort port;
    FakeView view;
    ScriptedPrompts prompts;
    CTransport transport { port, view, prompts };
    // Built in declaration order: the transport needs the port, view and prompts above it, and the
    // documents need the transport.
    CDocuments docs { transport, view, prompts };
};

// Times as precise mode takes them (nanoseconds of the steady clock, in seconds) come back from
// a saved and reopened recording exactly, so to the microsecond and finer.
TEST_F(NativeDocumentsTest, PreciseTimesSurviveSaveAndOpen)
{
    // Times down to the nanosecond and the largest payload, 255 bytes. The last time, 3600.000001
    // s, becomes the length.
    const std::vector<Rec> taken = { { 0.000087001, "A" }, { 0.000921337, "BC" }, { 1.234567891, "D" },
        { 3599.999999999, std::string(255, 'x') }, { 3600.000001, "" } };
    Record(taken);
    prompts.savePaths = { Path("take") };
    // The dialog adds the extension; a name without one is still written as .velorin.
    ASSERT_TRUE(docs.OnFileSaveAs());
    // No question comes up, since saving in the native format loses no time.
    EXPECT_TRUE(prompts.questions.isEmpty());
    // Though the name has no extension, the file starts with the native signature.
    EXPECT_TRUE(ReadFile(Path("take")).startsWith("\x89VELORIN"));
    EXPECT_FALSE(view.modified);

    ASSERT_TRUE(docs.LoadFile(Path("take")));
    // The recording ends with its end marker, so the open adds none.
    EXPECT_EQ(WorkingRecords(), taken);
    EXPECT_EQ(view.LastTempText(), "File loaded.");
    EXPECT_EQ(transport.GetLength(), 3600.000001);
}

TEST_F(NativeDocumentsTest, SavingToSerAsksBeforeLosingFinerTimes)
{
    Record({ { 0.5, "A" }, { 0.5012, "B" } });
    const QString ser = Path("old.ser");
    // 0.5012 s is not a whole number of 10 ms steps, so saving as .ser asks. Answering No makes
    // the save fail, writes no file and leaves the document modified.
    prompts.answers = { IUserPrompts::Answer::No };
    EXPECT_FALSE(docs.SaveFile(ser));
    ASSERT_EQ(prompts.questions.size(), 1);
    EXPECT_EQ(prompts.questions[0],
        "A .ser file cannot keep all of this recording: times finer than 10 ms would be lost.\r\nSave it as "
        ".ser "
        "anyway?");
    EXPECT_FALSE(QFile::exists(ser));
    EXPECT_TRUE(view.modified);

    prompts.answers = { IUserPrompts::Answer::Yes };
    EXPECT_TRUE(docs.SaveFile(ser));
    // With Yes, both times become 50 steps of 10 ms, so B's extra 1.2 ms is lost.
    EXPECT_EQ(ReadFile(ser), SerRecord(50, "A") + SerRecord(50, "B"));
    EXPECT_FALSE(view.modified);

    // Whole hundredths: nothing to ask.
    docs.NewDocument();
    Record({ { 0.29, "C" } });
    // 0.29 s is 29 whole steps, so nothing is asked and the count of questions stays at 2.
    EXPECT_TRUE(docs.SaveFile(Path("whole.ser")));
    EXPECT_EQ(prompts.questions.size(), 2);
}

TEST_F(NativeDocumentsTest, OpensByContentAndKeepsTheHeaderForTheNextSave)
{
    VelorinHeader header;
    header.hasLineSettings = true;
    header.lineSettings = VelorinLineSettings { 57600, 8, 0, 0, 0 };
    header.portPath = "/dev/ttyUSB1";
    // Named .ser but written in the native format, with line settings, a port path and a marker
    // between two data records.
    const QString path = Path("named.ser");
    {
        CVelorinWriter w;
        ASSERT_TRUE(w.Open(Local(path), header));
        w.Write(0, 0, velorin::KIND_DATA, "AB", 2);
        w.Write(500000000, 0, velorin::KIND_MARKER, "here", 4);
        w.Write(1000000000, 0, velorin::KIND_DATA, nullptr, 0);
        ASSERT_TRUE(w.Close());
    }
    // Opened by its content despite the .ser name; the marker stays out of the working file, which
    // gets only the data records.
    ASSERT_TRUE(docs.LoadFile(path));
    // It ends with its end marker: the open adds none.
    EXPECT_EQ(WorkingRecords(), (std::vector<Rec> { { 0.0, "AB" }, { 1.0, "" } }));
    // The marker is kept, beside the data.
    EXPECT_EQ(view.LastTempText(), "File loaded.");

    const QString copy = Path("copy.velorin");
    // The copy carries the opened file's line settings and port path, and the marker goes back
    // between the data records at its own time.
    ASSERT_TRUE(docs.SaveFile(copy));
    CVelorinReader reader;
    ASSERT_TRUE(reader.Open(Local(copy)));
    EXPECT_EQ(reader.Header().lineSettings, header.lineSettings);
    EXPECT_EQ(reader.Header().portPath, "/dev/ttyUSB1");
    std::vector<std::pair<int64_t, uint8_t>> kinds;
    VelorinRecordView v;
    while (reader.Next(v))
        kinds.emplace_back(v.timeNs, v.kind);
    EXPECT_EQ(kinds,
        (std::vector<std::pair<int64_t, uint8_t>> { { 0, velorin::KIND_DATA },
            { 500000000, velorin::KIND_MARKER }, { 1000000000, velorin::KIND_DATA } }));

    // New forgets it.
    docs.NewDocument();
    Record({ { 1.0, "x" } });
    ASSERT_TRUE(docs.SaveFile(Path("fresh.velorin")));
    ASSERT_TRUE(reader.Open(Local(Path("fresh.velorin"))));
    EXPECT_FALSE(reader.Header().hasLineSettings);
}

// A recording made here says in its file where and how it was taken.
TEST_F(NativeDocumentsTest, ARecordingSavesItsPortAndLineSettings)
{
    // The header records what the transport was set to: the short port name comes back under /dev,
    // and the settings read as "38400 7E2 RTS/CTS".
    transport.SetDeviceSettings(QStringLiteral("ttyS7"), 38400, 7, 258, 2);
    transport.OnRecord();
    ASSERT_EQ(transport.GetState(), STATE_RECORDING);
    // The transport starts recording first, then the documents are told, before it stops and a
    // record is added to save.
    docs.RecordingStarted(1);
    transport.Stop();
    Record({ { 0.25, "x" } });
    ASSERT_TRUE(docs.SaveFile(Path("rec.velorin")));
    CVelorinReader reader;
    ASSERT_TRUE(reader.Open(Local(Path("rec.velorin"))));
    const VelorinHeader& h = reader.Header();
    EXPECT_TRUE(h.hasLineSettings);
    EXPECT_EQ(h.lineSettings.Describe(), "38400 7E2 RTS/CTS");
    EXPECT_EQ(h.portPath, "/dev/ttyS7");
    EXPECT_TRUE(h.hasStartTime);
    EXPECT_GT(h.startTimeNs, 1700000000LL * 1000000000);
    // An rfind from position 0 that returns 0 checks that the version text starts with "velorin ".
    EXPECT_EQ(h.programVersion.rfind("velorin ", 0), 0u);
}

TEST_F(NativeDocumentsTest, CutAndNewerFilesAreAnsweredAndTheDocumentKeptWhereItCannotBeRead)
{
    const QString whole = Path("whole.velorin");
    {
        CVelorinWriter w;
        ASSERT_TRUE(w.Open(Local(whole), VelorinHeader()));
        w.Write(0, 0, velorin::KIND_DATA, "AB", 2);
        ASSERT_TRUE(w.Close());
    }
    QByteArray bytes = ReadFile(whole);
    // Appends only the first 10 bytes of an empty records block, leaving a cut block at the end.
    // The open skips those bytes and reports 10 damaged bytes.
    const std::vector<unsigned char> block = CVelorinWriter::MakeBlock(velorin::BLOCK_RECORDS, nullptr, 0);
    bytes.append(reinterpret_cast<const char*>(block.data()), 10);
    QFile cut(Path("cut.velorin"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes);
    cut.close();
    ASSERT_TRUE(docs.LoadFile(cut.fileName()));
    // A recording of no length gets no end marker.
    EXPECT_EQ(WorkingRecords(), (std::vector<Rec> { { 0.0, "AB" } }));
    EXPECT_EQ(view.LastTempText(), "File loaded; 10 damaged bytes skipped.");

    // A file holding only the signature and a newer version field, as the expected message states.
    QByteArray newer(reinterpret_cast<const char*>(velorin::MAGIC), velorin::MAGIC_SIZE);
    newer.append("\x02\x00\x00\x00", 4);
    QFile v2(Path("v2.velorin"));
    ASSERT_TRUE(v2.open(QIODevice::WriteOnly));
    v2.write(newer);
    v2.close();
    // Marked modified before the failed open, which must leave the loaded document, its name and
    // its one record as they were.
    view.SetModified(true);
    EXPECT_FALSE(docs.LoadFile(v2.fileName()));
    EXPECT_EQ(view.LastTempText(),
        "Cannot open file: " + v2.fileName()
            + ": made by a newer Velorin (format version 2); this one reads version 1");
    EXPECT_EQ(docs.GetFileName(), cut.fileName()) << "the document stays";
    EXPECT_EQ(WorkingRecords().size(), 1u);
}

} // namespace
