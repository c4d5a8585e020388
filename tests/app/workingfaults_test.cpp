#include "documentfakes.h"

#include "clock.h"

#include "recovery.h"
#include "recoveryfile.h"
#include "scratchdir.h"
#include "scratchfs.h"
#include "serialwnd.h"
#include "signalwatch.h"
#include "velorin1file.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <sys/stat.h>

namespace {

// A port whose receive queue the test fills.
class FeedPort : public FakePort {
public:
    void Feed(const std::string& bytes) { queued.insert(queued.end(), bytes.begin(), bytes.end()); }
    bool Read(unsigned char* buffer, size_t maxLength, size_t& got) override
    {
        got = std::min(maxLength, queued.size());
        std::copy(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(got), buffer);
        queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(got));
        return true;
    }
    std::deque<char> queued;
};

// An environment variable set for the life of the object, then put back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// The n-th chunk of what the port receives: every byte tells where it belongs.
std::string Chunk(int n)
{
    std::string chunk(100, '\0');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>('A' + (n * 7 + static_cast<int>(i)) % 26);
    return chunk;
}

struct Kept {
    std::string data;
    bool endMarker = false;
};

Kept ReadKept(CSerialFile& file)
{
    Kept kept;
    CSerialRecord r;
    while (file.Read(&r)) {
        kept.data.append(reinterpret_cast<const char*>(r.record.data), r.record.count);
        kept.endMarker = r.record.count == 0;
    }
    return kept;
}

// The program's working folder lives in this test's scratch folder (or on a small disk there)
// for the length of a test.
class WorkingDataTest : public ScratchDirTest {
protected:
    void UseBase(const std::string& base)
    {
        CWorkFolder::ForProcess().Remove();
        m_tmp = std::make_unique<ScopedEnv>("TMPDIR", base.c_str());
    }
    void TearDown() override
    {
        transport.SetWorkingFile(nullptr);
        CWorkFolder::ForProcess().Remove();
    }

    // Records `chunks` chunks of 100 bytes; the port goes on receiving after a stop.
    std::string RecordChunks(int first, int chunks)
    {
        std::string sent;
        for (int n = first; n < first + chunks; ++n) {
            clock.AdvanceMs(10);
            transport.OnTimer();
            port.Feed(Chunk(n));
            sent += Chunk(n);
            transport.OnSerialEvent(SERIAL_EVENT_DATA);
        }
        return sent;
    }

    Kept SaveAndReadBack()
    {
        prompts.savePaths = { QString::fromStdString(Path("saved.ser")) };
        if (!docs.OnFileSaveAs())
            return Kept();
        CVelorin1File reader(true);
        if (!reader.Open(Path("saved.ser")))
            return Kept();
        Kept kept = ReadKept(reader);
        reader.Close();
        return kept;
    }

    ScopedEnv m_runtime { "XDG_RUNTIME_DIR", nullptr };
    ScopedEnv m_state { "XDG_STATE_HOME", nullptr };
    std::unique_ptr<ScopedEnv> m_tmp;
    FeedPort port;
    FakeView view;
    ScriptedPrompts prompts;
    CManualClock clock;
    CTransport transport { port, view, prompts, &clock };
    CDocuments docs { transport, view, prompts };
};

struct Fault {
    const char* name;
    const char* disk; // tmpfs options of the working folder's disk; null: no disk at all
    std::string told;
};

class WorkingDataFaults : public WorkingDataTest, public ::testing::WithParamInterface<Fault> { };

// Each fault: what the port or file offered, what ended up kept (always a true prefix), and what
// the user was told.
TEST_P(WorkingDataFaults, NothingIsLostWithoutAWord)
{
    const Fault& fault = GetParam();
    const std::string disk = Path("disk");
    std::unique_ptr<ScratchFileSystem> fs;
    if (fault.disk != nullptr) {
        ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
        fs = std::make_unique<ScratchFileSystem>(disk, fault.disk);
        if (!fs->Mounted())
            GTEST_SKIP() << "needs root to mount a small file system";
    }
    UseBase(fault.disk != nullptr ? disk : Path("missing"));
    docs.NewDocument();

    std::string sent;
    Kept kept;
    QString told;
    const std::string name = fault.name;
    if (name == "recording onto a full disk") {
        transport.OnRecord();
        transport.OnSerialEvent(SERIAL_EVENT_OPENED);
        sent = RecordChunks(0, 2000); // 200,000 bytes
        EXPECT_EQ(transport.GetState(), STATE_STOPPED);
        transport.OnSerialEvent(SERIAL_EVENT_CLOSED);
        told = view.statusText;
        EXPECT_TRUE(view.modified) << "Exit asks before the kept part is thrown away";
        kept = SaveAndReadBack();
        EXPECT_TRUE(kept.endMarker);
    } else if (name == "a disk full for a moment") {
        transport.OnRecord();
        transport.OnSerialEvent(SERIAL_EVENT_OPENED);
        sent = RecordChunks(0, 100);
        {
            std::ofstream filler(disk + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size()))
                ;
        }
        sent += RecordChunks(100, 50);
        ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
        sent += RecordChunks(150, 50);
        transport.OnSerialEvent(SERIAL_EVENT_CLOSED);
        told = view.statusText;
        kept = SaveAndReadBack();
        EXPECT_TRUE(kept.endMarker);
    } else if (name == "loading onto a full disk") {
        QByteArray ser;
        for (int n = 0; n < 2000; ++n) {
            ser += SerRecord(static_cast<unsigned>(n), Chunk(n));
            sent += Chunk(n);
        }
        QFile file(QString::fromStdString(Path("big.ser")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ser);
        file.close();
        EXPECT_FALSE(docs.LoadFile(file.fileName()));
        told = view.LastTempText();
        EXPECT_EQ(transport.GetLength(), 0.0);
        EXPECT_FALSE(docs.CanSaveAs()) << "nothing cut short can be saved over the original";
        EXPECT_TRUE(docs.GetFileName().isEmpty());
    } else if (name == "no usable temporary folder") {
        transport.OnRecord();
        EXPECT_EQ(transport.GetState(), STATE_STOPPED);
        told = view.statusText;
        sent = RecordChunks(0, 10);
        EXPECT_FALSE(docs.LoadFile(QString::fromStdString(Path("any.ser"))));
        EXPECT_FALSE(docs.CanSaveAs());
    }

    std::cout << "[fault] " << fault.name << ": bytes sent " << sent.size() << ", bytes kept "
              << kept.data.size() << ", told \"" << told.toStdString() << "\"\n";
    EXPECT_EQ(sent.compare(0, kept.data.size(), kept.data), 0) << "kept bytes are what was sent, in order";
    EXPECT_LT(kept.data.size(), sent.size());
    std::string expected = fault.told;
    if (name == "no usable temporary folder")
        expected += Path("missing") + ": No such file or directory";
    else if (name == "loading onto a full disk")
        expected += Path("big.ser") + ": No space left on device";
    EXPECT_EQ(told.toStdString(), expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, WorkingDataFaults,
    ::testing::Values(Fault { "recording onto a full disk", "size=64k",
                          "Cannot write recording data: No space left on device" },
        Fault {
            "a disk full for a moment", "size=64k", "Cannot write recording data: No space left on device" },
        Fault { "loading onto a full disk", "size=64k", "Cannot open file: " },
        Fault { "no usable temporary folder", nullptr, "Cannot create a working folder in " }),
    [](const ::testing::TestParamInfo<Fault>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A real SIGTERM while recording reaches the event loop through the watch; every byte received
// is in the recovery file, in order, and the next start offers it.
TEST_F(WorkingDataTest, TerminationWhileRecordingKeepsEveryByteForTheNextStart)
{
    UseBase(Dir());
    const ScopedEnv state("XDG_STATE_HOME", Path("state").c_str());
    docs.NewDocument();
    transport.OnRecord();
    transport.OnSerialEvent(SERIAL_EVENT_OPENED);
    std::string sent = RecordChunks(0, 300);
    port.Feed(Chunk(300)); // arrived, but its notification had not come yet
    sent += Chunk(300);

    int saveResult = -1;
    {
        CSignalWatch watch;
        ASSERT_TRUE(watch.IsActive());
        QObject::connect(&watch, &CSignalWatch::Received, [&](int number) {
            EXPECT_EQ(number, SIGTERM);
            saveResult = CRecovery::SaveBeforeEnd(transport, view);
        });
        ASSERT_EQ(::raise(SIGTERM), 0);
        for (int i = 0; i < 1000 && saveResult < 0; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
    ASSERT_EQ(saveResult, 0);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    const std::vector<std::string> recovered = ListRecoveries();
    ASSERT_EQ(recovered.size(), 1u);
    struct stat st;
    ASSERT_EQ(::stat(recovered[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next start: No deletes, Yes opens an untitled, modified document.
    ASSERT_EQ(SaveRecovery(transport.GetWorkingFile()->GetFileName()), 0);
    ASSERT_EQ(ListRecoveries().size(), 2u);
    view.SetModified(false);
    prompts.answers = { IUserPrompts::Answer::No, IUserPrompts::Answer::Yes };
    CRecovery::OfferRecovered(docs, prompts);
    ASSERT_EQ(prompts.questions.size(), 2);
    EXPECT_EQ(prompts.questions[0], "A recording that was not saved was recovered. Open it?");
    EXPECT_TRUE(ListRecoveries().empty());
    EXPECT_TRUE(view.modified);
    EXPECT_TRUE(docs.GetFileName().isEmpty());
    transport.GetWorkingFile()->Rewind();
    const Kept kept = ReadKept(*transport.GetWorkingFile());
    EXPECT_EQ(kept.data, sent);
    EXPECT_TRUE(kept.endMarker);
}

// The folder of a program killed without a word: its unsaved data becomes a recovery file and
// the folder goes; a folder with nothing unsaved just goes.
TEST_F(WorkingDataTest, LeftoverFoldersAreCollectedAtStart)
{
    UseBase(Dir());
    const ScopedEnv state("XDG_STATE_HOME", Path("state").c_str());
    std::string leftovers[2];
    for (int i = 0; i < 2; ++i) {
        leftovers[i] = Path("velorin-XXXXXX");
        ASSERT_NE(::mkdtemp(leftovers[i].data()), nullptr);
        CVelorinTempFile data;
        ASSERT_TRUE(data.Open(leftovers[i] + "/velorin-abcdef.dat"));
        CSerialRecord r(1.5, "unsaved", 7);
        data.Write(&r);
        data.Close();
        data.SetFileName(std::string());
    }
    WriteText(leftovers[1] + "/unsaved", "");

    CRecovery::CollectLeftovers();
    EXPECT_FALSE(Exists(leftovers[0]));
    EXPECT_FALSE(Exists(leftovers[1]));
    const std::vector<std::string> recovered = ListRecoveries();
    ASSERT_EQ(recovered.size(), 1u);
    CVelorinTempFile reader;
    ASSERT_TRUE(reader.Open(recovered[0]));
    EXPECT_EQ(ReadKept(reader).data, "unsaved");
}

} // namespace
