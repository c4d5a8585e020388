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
#include "virtualport.h"
#include "workfolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <set>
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
    // Start-up looks for leftovers in the cache folder too: only this test's own.
    ScopedEnv m_cache { "XDG_CACHE_HOME", Path("cache").c_str() };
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

    // The next start: Discard deletes once the user confirmed, Open opens an untitled,
    // modified document.
    ASSERT_EQ(SaveRecovery(transport.GetWorkingFile()->GetFileName()), 0);
    ASSERT_EQ(ListRecoveries().size(), 2u);
    view.SetModified(false);
    prompts.recoveryAnswers = { IUserPrompts::RecoveryAnswer::Discard, IUserPrompts::RecoveryAnswer::Open };
    prompts.answers = { IUserPrompts::Answer::Yes };
    CRecovery::OfferRecovered(docs, prompts);
    ASSERT_EQ(prompts.questions.size(), 3);
    EXPECT_TRUE(prompts.questions[0].startsWith("A recording that was not saved was recovered.\r\n"));
    EXPECT_TRUE(prompts.questions[1].startsWith("The recovered recording will be deleted for good."));
    EXPECT_TRUE(ListRecoveries().empty());
    EXPECT_TRUE(view.modified);
    EXPECT_TRUE(docs.GetFileName().isEmpty());
    transport.GetWorkingFile()->Rewind();
    const Kept kept = ReadKept(*transport.GetWorkingFile());
    EXPECT_EQ(kept.data, sent);
    EXPECT_TRUE(kept.endMarker);
}

// The folders of programs that ended without a word: what may hold unsaved records becomes a
// recovery file before the folder goes; what certainly holds nothing unsaved just goes; a folder
// with something else in it (another program's link) stays.
TEST_F(WorkingDataTest, LeftoverFoldersAreCollectedAtStart)
{
    UseBase(Dir());
    const ScopedEnv state("XDG_STATE_HOME", Path("state").c_str());
    struct Case {
        const char* label;
        const char* owner; // the owner file's text; null: none (an earlier version)
        bool unsaved;
        bool records;
        const char* otherEntry; // a link of another name in the folder
        bool recovered;
        bool folderStays;
    };
    const Case cases[] = {
        { "window, saved", "velorin 101\n", false, true, nullptr, false, false },
        { "window, unsaved", "velorin 102\n", true, true, nullptr, true, false },
        { "killed velorin-cli record", "velorin-cli 103\n", true, true, nullptr, true, false },
        { "killed velorin-cli convert", "velorin-cli 104\n", false, true, nullptr, false, false },
        { "an earlier version, with records", nullptr, false, true, nullptr, true, false },
        { "an earlier version, empty", nullptr, false, false, nullptr, false, false },
        { "a virtual port's link folder", nullptr, false, false, "tty", false, true },
    };
    std::vector<std::string> folders;
    for (const Case& c : cases) {
        std::string folder = Path("velorin-XXXXXX");
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        folders.push_back(folder);
        if (c.owner != nullptr)
            WriteText(folder + "/owner", c.owner);
        if (c.unsaved)
            WriteText(folder + "/unsaved", "");
        if (c.otherEntry != nullptr) {
            ASSERT_EQ(::symlink("/dev/null", (folder + "/" + c.otherEntry).c_str()), 0);
        }
        if (c.records) {
            CVelorinTempFile data;
            ASSERT_TRUE(data.Open(folder + "/velorin-abcdef.dat"));
            CSerialRecord r(1.5, c.label, static_cast<unsigned char>(std::strlen(c.label)));
            data.Write(&r);
            data.Close();
            data.SetFileName(std::string());
        }
    }

    CRecovery::CollectLeftovers();
    std::set<std::string> recoveredData;
    for (const std::string& path : ListRecoveries()) {
        CVelorinTempFile reader;
        ASSERT_TRUE(reader.Open(path));
        recoveredData.insert(ReadKept(reader).data);
        reader.Close();
        reader.SetFileName(std::string());
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(recoveredData.count(c.label), c.recovered ? 1u : 0u) << c.label;
        EXPECT_EQ(Exists(folders[i]), c.folderStays) << c.label;
    }
}

// A recording whose records could not be copied out (the state folder cannot be made) keeps
// its folder: nothing is deleted that exists nowhere else.
TEST_F(WorkingDataTest, LeftoverThatCannotBeRecoveredStays)
{
    UseBase(Dir());
    WriteText(Path("not a folder"), "x");
    const ScopedEnv state("XDG_STATE_HOME", Path("not a folder").c_str());
    std::string folder = Path("velorin-XXXXXX");
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    WriteText(folder + "/owner", "velorin-cli 77\n");
    WriteText(folder + "/unsaved", "");
    {
        CVelorinTempFile data;
        ASSERT_TRUE(data.Open(folder + "/velorin-abcdef.dat"));
        CSerialRecord r(1.0, "kept", 4);
        data.Write(&r);
        data.Close();
        data.SetFileName(std::string());
    }
    CRecovery::CollectLeftovers();
    EXPECT_TRUE(Exists(folder + "/velorin-abcdef.dat"));
}

// The question names when, how long and how large; every answer does what it says, and only a
// confirmed Discard deletes. A signal that ends the program during the question keeps it.
TEST_F(WorkingDataTest, RecoveryQuestionAnswers)
{
    UseBase(Dir());
    const ScopedEnv state("XDG_STATE_HOME", Path("state").c_str());
    using R = IUserPrompts::RecoveryAnswer;
    using A = IUserPrompts::Answer;
    struct Case {
        const char* label;
        std::deque<R> recovery;
        std::deque<A> confirm;
        int endSignal;
        bool stays;
        bool opened;
        int questions;
    };
    const Case cases[] = {
        { "open", { R::Open }, {}, 0, false, true, 1 },
        { "keep for later", { R::Keep }, {}, 0, true, false, 1 },
        { "discard, confirmed", { R::Discard }, { A::Yes }, 0, false, false, 2 },
        { "discard, then no", { R::Discard }, { A::No }, 0, true, false, 2 },
        { "the program must end", { R::Open }, {}, SIGTERM, true, false, 0 },
    };
    for (const Case& c : cases) {
        docs.NewDocument();
        view.SetModified(false);
        ASSERT_TRUE(ListRecoveries().empty()) << c.label;
        // One recording of 7 bytes, 2.5 s long, last written at a known moment.
        const std::string working = Path("velorin-abcdef.dat");
        {
            CVelorinTempFile data;
            ASSERT_TRUE(data.Open(working));
            CSerialRecord r(0.5, "recover", 7), end(2.5, nullptr, 0);
            data.Write(&r);
            data.Write(&end);
            data.Close();
            data.SetFileName(std::string());
        }
        const timespec times[2] = { { 1700000000, 0 }, { 1700000000, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, working.c_str(), times, 0), 0);
        std::string recovery;
        ASSERT_EQ(SaveRecovery(working, &recovery), 0);
        ::unlink(working.c_str());

        prompts.questions.clear();
        prompts.recoveryAnswers = c.recovery;
        prompts.answers = c.confirm;
        const int endSignal = c.endSignal;
        CRecovery::OfferRecovered(docs, prompts, &endSignal);
        ASSERT_EQ(prompts.questions.size(), c.questions) << c.label;
        if (c.questions > 0) {
            const QString when = QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd hh:mm:ss");
            EXPECT_EQ(prompts.questions[0],
                "A recording that was not saved was recovered.\r\nRecorded until " + when
                    + ", 2.50 s long, 7 bytes.\r\nOpen it now, keep it for later (you are asked again at the "
                      "next start), or discard it?")
                << c.label;
        }
        EXPECT_EQ(Exists(recovery), c.stays) << c.label;
        EXPECT_EQ(view.modified, c.opened) << c.label;
        EXPECT_EQ(transport.GetLength(), c.opened ? 2.5 : 0.0) << c.label;
        if (c.stays) {
            // Asked again at the next start.
            prompts.questions.clear();
            prompts.recoveryAnswers = { R::Discard };
            prompts.answers = { A::Yes };
            CRecovery::OfferRecovered(docs, prompts);
            EXPECT_EQ(prompts.questions.size(), 2) << c.label;
            EXPECT_FALSE(Exists(recovery)) << c.label;
        }
    }
}

// SIGTERM while the working disk is full: the recovery file cannot be written either, so the
// working data stays where it is, marked for the next start, and is not deleted at exit.
TEST_F(WorkingDataTest, UnsavedDataThatCannotBeRecoveredIsKeptInPlace)
{
    UseBase(Dir());
    WriteText(Path("not a folder"), "x");
    const ScopedEnv state("XDG_STATE_HOME", Path("not a folder").c_str());
    docs.NewDocument();
    transport.OnRecord();
    transport.OnSerialEvent(SERIAL_EVENT_OPENED);
    const std::string sent = RecordChunks(0, 20);
    ASSERT_NE(CRecovery::SaveBeforeEnd(transport, view), 0);
    const std::string folder = CWorkFolder::ForProcess().GetPath();
    const std::string kept = CRecovery::KeepWorkingData(transport.GetRecording());
    ASSERT_FALSE(kept.empty());
    transport.SetWorkingFile(nullptr);
    CWorkFolder::ForProcess().Remove();
    ASSERT_TRUE(Exists(kept));
    EXPECT_TRUE(Exists(folder + "/unsaved"));
    CVelorinTempFile reader;
    ASSERT_TRUE(reader.Open(kept));
    EXPECT_EQ(ReadKept(reader).data, sent);
    reader.Close();
    reader.SetFileName(std::string());
    bool found = false;
    for (const CWorkFolder::Leftover& leftover : CWorkFolder::FindLeftovers(Dir()))
        found = found || (leftover.path == folder && leftover.MayHoldUnsavedData());
    EXPECT_TRUE(found) << "the next start offers it";
}

// A running `velorin-cli --virtual` without a runtime folder keeps its link in a folder under
// /tmp named like a working folder: it is locked while the port lives, so no start of the window
// program takes it for a leftover.
TEST_F(WorkingDataTest, ARunningVirtualPortsLinkFolderIsNoLeftover)
{
    CVirtualPort port;
    ASSERT_EQ(port.Create(), 0);
    const std::string link = port.LinkPath();
    ASSERT_EQ(link.rfind("/tmp/velorin-", 0), 0u) << link;
    const std::string folder = link.substr(0, link.size() - 4);
    for (const CWorkFolder::Leftover& leftover : CWorkFolder::FindLeftovers("/tmp"))
        EXPECT_NE(leftover.path, folder);
    EXPECT_FALSE(CWorkFolder::RemoveLeftover(folder));
    EXPECT_TRUE(Exists(link));
}

} // namespace
