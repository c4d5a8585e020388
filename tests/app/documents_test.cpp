/*
 * Drives CDocuments and CTransport through New, Open, Save, the recent list and exit with the view
 * and prompts of documentfakes.h and a FakePort, checking what ends up in the working file, on
 * disk and in the status texts. Each test gets its own fixture, with a temporary folder and a new
 * document. Record writes records into the working file and marks the document modified;
 * WorkingRecords reads them back from the start. Files are built from SerRecord pieces whose first
 * argument is the time in hundredths of a second, so SampleSer holds records at 0, 1.5 and 2.75 s.
 * Cases that need a mounted file system, another user or root are skipped when these are not
 * available.
 */
#include "documentfakes.h"

#include "filenames.h"
#include "otheruser.h"
#include "scratchfs.h"
#include "serialwnd.h"
#include "settings.h"
#include "velorintempfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Rec {
    double time;
    std::string data;
    // Times are compared exactly, so an expected time must equal the stored double.
    bool operator==(const Rec& o) const { return time == o.time && data == o.data; }
};

// Lets gtest print the records of a failed EXPECT_EQ on vectors of Rec.
std::ostream& operator<<(std::ostream& os, const Rec& r)
{
    return os << "{" << r.time << ", \"" << r.data << "\"}";
}

class DocumentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Each test starts from an untitled, empty document.
        docs.NewDocument();
    }

    QString Path(const QString& name) const { return m_dir.path() + "/" + name; }

    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // The file is closed when f goes out of scope, so the bytes are on disk before the caller
        // uses the path.
        return f.fileName();
    }

    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, which the byte comparisons then report as a
        // mismatch.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::vector<Rec> WorkingRecords()
    {
        std::vector<Rec> out;
        CVelorinTempFile* file = transport.GetWorkingFile();
        // Rewound first, since earlier writes or reads leave the file's position elsewhere.
        file->Rewind();
        CSerialRecord r;
        // Read fills r one record per call; the loop ends when it returns false.
        while (file->Read(&r))
            out.push_back(
                { r.record.time, std::string(reinterpret_cast<char*>(r.record.data), r.record.count) });
        return out;
    }

    // Data as if it had just been recorded: records in the working file, a length, modified.
    void Record(const std::vector<Rec>& records)
    {
        CVelorinTempFile* file = transport.GetWorkingFile();
        for (const Rec& r : records) {
            // The count is an unsigned char, so a record passed here holds at most 255 bytes;
            // RecordMany writes 200.
            CSerialRecord rec(r.time, r.data.data(), static_cast<unsigned char>(r.data.size()));
            file->Write(&rec);
            // The length follows each time written, so after Record it is the last record's time,
            // e.g. 5.0 after {5.0, "more"}.
            transport.SetLength(r.time);
        }
        view.SetModified(true);
    }

    static QByteArray SampleSer() { return SerRecord(0, "AB") + SerRecord(150, "C") + SerRecord(275, ""); }

    QTemporaryDir m_dir;
    FakePort port;
    FakeView view;
    ScriptedPrompts prompts;
    // Declared after port, view and prompts, since members are built in declaration order and the
    // transport takes them by reference; docs in turn needs the transport.
    CTransport transport { port, view, prompts };
    CDocuments docs { transport, view, prompts };
};

TEST_F(DocumentsTest, NewAsksOnlyWhenModifiedAndNoKeepsEverything)
{
    const std::string workingName = transport.GetWorkingFile()->GetFileName();
    Record({ { 0.5, "xy" }, { 1.0, "" } });

    // Record set the modified flag, so this New asks; No leaves the data and the flag.
    prompts.answers = { IUserPrompts::Answer::No };
    EXPECT_FALSE(docs.OnFileNew());
    ASSERT_EQ(prompts.questions.size(), 1);
    EXPECT_EQ(prompts.questions[0],
        "Creating a new file will clear existing data.\r\nAre you sure you want to continue?");
    // New offers only Yes and No, no Cancel.
    EXPECT_FALSE(prompts.cancelOffered[0]);
    EXPECT_TRUE(view.modified);
    EXPECT_EQ(WorkingRecords().size(), 2u);

    prompts.answers = { IUserPrompts::Answer::Yes };
    EXPECT_TRUE(docs.OnFileNew());
    EXPECT_FALSE(view.modified);
    EXPECT_TRUE(WorkingRecords().empty());
    EXPECT_EQ(transport.GetLength(), 0.0);
    EXPECT_EQ(transport.GetWorkingFile()->GetFileName(), workingName) << "the working name is kept";

    // Not modified: nothing is asked, and the data still goes.
    Record({ { 2.0, "z" } });
    view.modified = false;
    EXPECT_TRUE(docs.OnFileNew());
    // Two questions, from the two modified rounds; the unmodified third call added none.
    EXPECT_EQ(prompts.questions.size(), 2);
    EXPECT_TRUE(WorkingRecords().empty());
}

TEST_F(DocumentsTest, LoadCopiesTheRecordsOfAFileThatEndsWithItsEndMarkerAsTheyAre)
{
    const QString path = WriteFile("a.ser", SampleSer());
    // Set away from 0 to show that loading puts the position back at the start.
    transport.SetPosition(1.0);
    EXPECT_TRUE(docs.LoadFile(path));
    EXPECT_EQ(WorkingRecords(), (std::vector<Rec> { { 0.0, "AB" }, { 1.5, "C" }, { 2.75, "" } }));
    EXPECT_EQ(transport.GetLength(), 2.75);
    EXPECT_EQ(transport.GetPosition(), 0.0);
    EXPECT_EQ(docs.GetFileName(), path);
    EXPECT_FALSE(view.modified);
    EXPECT_EQ(view.LastTempText(), "File loaded.");
    EXPECT_EQ(view.statusText, "");
    // The main window is disabled during the load and enabled again after it, in that order.
    EXPECT_EQ(view.enableCalls, (std::vector<bool> { false, true }));
    EXPECT_EQ(docs.GetRecentFiles(), QStringList { path });
}

// Open then Save gives the same bytes, round after round; only data that stops short of its
// length gets an end marker, once.
TEST_F(DocumentsTest, LoadThenSaveGivesTheSameBytesEveryRound)
{
    const struct {
        const char* what;
        QByteArray file;
        QByteArray saved; // after the first round, and every round after it
        int records, empty; // what the working data holds, as velorin-cli info counts the file
    } cases[] = {
        { "ends with its end marker", SampleSer(), SampleSer(), 3, 1 },
        { "an empty record inside too", SerRecord(0, "") + SampleSer(), SerRecord(0, "") + SampleSer(), 4,
            2 },
        { "no end marker", SerRecord(10, "A") + SerRecord(20, "B"),
            SerRecord(10, "A") + SerRecord(20, "B") + SerRecord(20, ""), 3, 1 },
        { "an end marker before the last time", SerRecord(10, "A") + SerRecord(20, "") + SerRecord(40, "B"),
            SerRecord(10, "A") + SerRecord(20, "") + SerRecord(40, "B") + SerRecord(40, ""), 4, 2 },
        { "a marker at 0 only", SerRecord(0, ""), SerRecord(0, ""), 1, 1 },
    };
    // Each round loads the file saved in the round before, so the saved bytes must be stable: for
    // "no end marker" a marker is added at 0.20 s, the last record's time, and is then kept as it
    // is, never added again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString path = WriteFile("round.ser", c.file);
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(docs.LoadFile(path));
            const std::vector<Rec> records = WorkingRecords();
            EXPECT_EQ(static_cast<int>(records.size()), c.records) << "round " << round;
            const QString next = Path(QStringLiteral("round%1.ser").arg(round));
            EXPECT_TRUE(docs.SaveFile(next));
            EXPECT_EQ(ReadFile(next), c.saved) << "round " << round;
            path = next;
        }
        // After the last round, the empty records in the working data, end markers included, must
        // match the count given for the case.
        const std::vector<Rec> records = WorkingRecords();
        EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Rec& r) { return r.data.empty(); }),
            c.empty);
    }
}

TEST_F(DocumentsTest, LongCopiesPumpEventsAndShowHowFarTheyAreEvery1001Records)
{
    // 9 bytes a record: a third of the file after each 1001 records, read a kilobyte ahead.
    QByteArray bytes;
    // Times run 0.00, 0.01, ... 30.02 s, one "x" each.
    for (unsigned i = 0; i < 3003; ++i)
        bytes += SerRecord(i, "x");
    const QString path = WriteFile("long.ser", bytes);
    ASSERT_TRUE(docs.LoadFile(path));
    // Three pumps and three progress texts for 3003 records, one after each block of 1001.
    EXPECT_EQ(view.pumps, 3);
    EXPECT_EQ(
        view.progress, QStringList({ "Loading file... 34%", "Loading file... 68%", "Loading file... 99%" }));

    // Saving copies 3004 records (with the end marker) out of the working file.
    view.progress.clear();
    // Saving shows the same percentages although it copies one record more, the end marker added
    // at 30.02 s.
    EXPECT_TRUE(docs.SaveFile(Path("out.ser")));
    EXPECT_EQ(
        view.progress, QStringList({ "Saving file... 34%", "Saving file... 68%", "Saving file... 99%" }));
    EXPECT_EQ(view.statusText, "");
}

TEST_F(DocumentsTest, SaveRulesFollowTitleModifiedAndLength)
{
    EXPECT_FALSE(docs.CanSave());
    EXPECT_FALSE(docs.CanSaveAs());
    Record({ { 1.0, "" } });
    EXPECT_FALSE(docs.CanSave()) << "untitled, even when modified";
    EXPECT_TRUE(docs.CanSaveAs());
    // Save on an untitled document returns false without opening the Save As dialog.
    EXPECT_FALSE(docs.OnFileSave());
    EXPECT_EQ(prompts.saveDialogs, 0);

    // While playing, New, Open, Open Recent and Save As are all refused, and New returns without
    // asking anything.
    transport.SetState(STATE_PLAYING);
    EXPECT_FALSE(docs.CanSaveAs());
    EXPECT_FALSE(docs.CanNew());
    EXPECT_FALSE(docs.CanOpen());
    EXPECT_FALSE(docs.CanOpenRecent());
    EXPECT_FALSE(docs.OnFileNew());
    EXPECT_EQ(prompts.questions.size(), 0);
}

TEST_F(DocumentsTest, OpenAsksWhenModifiedAndCancellingLosesNothing)
{
    const QString path = WriteFile("a.ser", SampleSer());
    Record({ { 0.5, "mine" } });

    prompts.answers = { IUserPrompts::Answer::No };
    // No: nothing is opened and no file dialog comes up.
    docs.OnFileOpen();
    EXPECT_EQ(prompts.questions.value(0),
        "Opening a new file will clear modified data.\r\nAre you sure you want to continue?");
    EXPECT_EQ(prompts.openDialogs, 0);
    EXPECT_TRUE(view.modified);

    prompts.answers = { IUserPrompts::Answer::Yes };
    docs.OnFileOpen(); // dialog cancelled
    EXPECT_EQ(prompts.openDialogs, 1);
    EXPECT_TRUE(view.modified);
    EXPECT_EQ(WorkingRecords(), (std::vector<Rec> { { 0.5, "mine" } }));

    prompts.answers = { IUserPrompts::Answer::Yes };
    prompts.openPaths = { path };
    docs.OnFileOpen();
    EXPECT_FALSE(view.modified);
    EXPECT_EQ(docs.GetFileName(), path);
    EXPECT_EQ(transport.GetLength(), 2.75);

    // Not modified: straight to the dialog.
    prompts.openPaths = { path };
    docs.OnFileOpen();
    // Three questions from the three modified rounds; three dialogs from the last three calls, the
    // first having stopped at the question.
    EXPECT_EQ(prompts.questions.size(), 3);
    EXPECT_EQ(prompts.openDialogs, 3);
}

TEST_F(DocumentsTest, RecentListOrderCaseAndLimit)
{
    QStringList paths;
    for (const char* name : { "1.ser", "2.ser", "3.ser", "4.ser", "5.ser", "6.ser" })
        paths << WriteFile(name, SampleSer());
    EXPECT_TRUE(docs.RecentFilesShowPlaceholder());
    docs.LoadFile(paths[0]);
    EXPECT_FALSE(docs.RecentFilesShowPlaceholder());
    docs.LoadFile(paths[1]);
    // Loading a listed path again moves it to the top instead of adding a second entry.
    docs.LoadFile(paths[0]);
    EXPECT_EQ(docs.GetRecentFiles(), QStringList({ paths[0], paths[1] }));

    const QString upper = WriteFile("1.SER", SampleSer());
    docs.LoadFile(upper);
    // Paths that differ only in case are separate entries.
    EXPECT_EQ(docs.GetRecentFiles(), QStringList({ upper, paths[0], paths[1] }));

    for (const QString& p : paths)
        docs.LoadFile(p);
    // Five entries at most: after the six loads paths[0] and upper, the oldest, have dropped out.
    EXPECT_EQ(docs.GetRecentFiles(), QStringList({ paths[5], paths[4], paths[3], paths[2], paths[1] }));
    EXPECT_GT(view.recentChanges, 0);

    // Choosing an entry loads it and moves it to the top.
    docs.OnRecentFile(ID_RECENT_FILE_FIRST + 3);
    EXPECT_EQ(docs.GetFileName(), paths[2]);
    EXPECT_EQ(docs.GetRecentFiles().first(), paths[2]);
    // Five entries are numbered 0 to 4, so +5 finds no entry and the document stays as it was.
    docs.OnRecentFile(ID_RECENT_FILE_FIRST + 5); // never exists
    EXPECT_EQ(docs.GetFileName(), paths[2]);
}

TEST_F(DocumentsTest, VanishedRecentFileLeavesTheDocumentAndKeepsTheEntry)
{
    const QString path = WriteFile("gone.ser", SampleSer());
    ASSERT_TRUE(docs.LoadFile(path));
    ASSERT_TRUE(QFile::remove(path));
    Record({ { 4.0, "new" } });

    prompts.answers = { IUserPrompts::Answer::Yes };
    // Yes answers the question about modified data; the load then fails on the missing file, and
    // the entry still stays in the list.
    docs.OnRecentFile(ID_RECENT_FILE_FIRST);
    EXPECT_EQ(docs.GetFileName(), path);
    EXPECT_TRUE(view.modified);
    // Four records: the three from the file and the one Record added after it.
    EXPECT_EQ(WorkingRecords().size(), 4u);
    EXPECT_EQ(transport.GetLength(), 4.0);
    EXPECT_EQ(docs.GetRecentFiles(), QStringList { path });
    EXPECT_EQ(view.LastTempText(), "Cannot open file: " + path + ": No such file or directory");
}

// An open that fails, before or during the copy, leaves the recording that was there with its
// name, its data and its modified flag: nothing is replaced until the new data is complete.
TEST_F(DocumentsTest, FailedOpenLeavesTheRecordingThatWasThere)
{
    const QString unreadable = WriteFile("secret.ser", SampleSer());
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    const bool canReadAnyway = ::access(QFile::encodeName(unreadable).constData(), R_OK) == 0;
    // The three cases fail at different points: opening a missing file, reading /proc/self/mem,
    // whose start cannot be read, and opening a file with mode 0.
    const struct {
        const char* what;
        QString path;
        QString reason;
    } cases[] = {
        { "a missing file", Path("missing.ser"), "No such file or directory" },
        { "a file that fails while read", "/proc/self/mem", "Input/output error" },
        { "a file without read permission", unreadable, "Permission denied" },
    };
    const QString mine = WriteFile("mine.ser", SampleSer());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path == unreadable && canReadAnyway)
            continue; // root reads it all the same
        // Every case starts from mine.ser loaded and one record added, so the document is titled,
        // modified and 5.0 s long.
        ASSERT_TRUE(docs.LoadFile(mine));
        Record({ { 5.0, "more" } });
        const std::string workingName = transport.GetWorkingFile()->GetFileName();

        EXPECT_FALSE(docs.LoadFile(c.path));
        EXPECT_EQ(view.LastTempText(), "Cannot open file: " + c.path + ": " + c.reason);
        EXPECT_EQ(docs.GetFileName(), mine);
        EXPECT_TRUE(view.modified);
        EXPECT_EQ(WorkingRecords(),
            (std::vector<Rec> { { 0.0, "AB" }, { 1.5, "C" }, { 2.75, "" }, { 5.0, "more" } }));
        EXPECT_EQ(transport.GetLength(), 5.0);
        // The same working file, not a new one put in its place.
        EXPECT_EQ(transport.GetWorkingFile()->GetFileName(), workingName);
        EXPECT_EQ(view.statusText, "");
        EXPECT_TRUE(view.enabled);
        EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    }
}

// Whatever is given as a recording gets an answer that names it, within moments; what is not a
// recording never takes the document's place or its name, so a later Save cannot overwrite it.
TEST_F(DocumentsTest, HostilePathsAreAnsweredByNameAndReason)
{
    const QString fifo = Path("pipe.ser");
    // The pipe has no writer, so reading it as a file would wait; the time limit below checks the
    // answer comes anyway.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString text;
    // Ninety-nine lines shaped like a text export, which must not load as a recording.
    for (int i = 1; i <= 99; ++i)
        text += QStringLiteral("%1.00 41 42 43\n").arg(i);
    // A name whose bytes are not valid UTF-8; DecodeFileName gives the QString that names that
    // file.
    const QByteArray nonUtf8Name = QFile::encodeName(m_dir.path()) + "/caf\xe9.ser";
    QFile latin1(QString::fromStdU16String(DecodeFileName(nonUtf8Name.toStdString())));
    {
        // Created through the raw byte name, so the file on disk has exactly those bytes as its
        // name.
        const int fd = ::open(nonUtf8Name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray bytes = SampleSer();
        ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
        ::close(fd);
    }
    // Nine bytes after a valid sample, reported when loading as the damaged tail skipped.
    const QByteArray damaged = SampleSer() + QByteArray("\x53\x01\x00\x00\x00\x00\x09zz", 9);

    const QString notRegular = QStringLiteral("not a regular file");
    const QString notRecording
        = QStringLiteral("not a Velorin recording (use File > Import for other formats)");
    const struct {
        const char* what;
        QString path;
        QString reason; // empty: the file loads
        QString loaded;
        bool keepsDocument;
    } cases[] = {
        { "a folder", m_dir.path(), notRegular, {}, true },
        { "a named pipe", fifo, notRegular, {}, true },
        { "/dev/zero", "/dev/zero", notRegular, {}, true },
        { "/dev/urandom", "/dev/urandom", notRegular, {}, true },
        { "an empty file", WriteFile("empty.ser", {}), {}, "File loaded.", false },
        { "a text export", WriteFile("export.txt", text.toLatin1()), notRecording, {}, true },
        { "all 0xFF", WriteFile("ff.ser", QByteArray(4096, '\xff')), notRecording, {}, true },
        { "a name that is not UTF-8", latin1.fileName(), {}, "File loaded.", false },
        { "a damaged tail", WriteFile("tail.ser", damaged), {}, "File loaded; 9 damaged bytes skipped.",
            false },
        { "a 300-character name", Path(QString(300, 'n')), "File name too long", {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new document, then mine.ser loaded with one record added, so a
        // failed load must leave three records and the name mine.ser.
        docs.NewDocument();
        ASSERT_TRUE(docs.LoadFile(WriteFile("mine.ser", SerRecord(400, "mine"))));
        Record({ { 5.0, "more" } });

        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(docs.LoadFile(c.path), c.reason.isEmpty());
        // Each answer must come within ten seconds, so no case may read /dev/zero, /dev/urandom or
        // the pipe to its end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

        if (c.reason.isEmpty()) {
            EXPECT_EQ(view.LastTempText(), c.loaded);
            EXPECT_EQ(docs.GetFileName(), c.path);
            EXPECT_FALSE(view.modified);
            continue;
        }
        EXPECT_EQ(view.LastTempText(), "Cannot open file: " + c.path + ": " + c.reason);
        EXPECT_EQ(view.statusText, "");
        EXPECT_TRUE(view.enabled);
        if (c.keepsDocument) {
            EXPECT_EQ(docs.GetFileName(), Path("mine.ser"));
            EXPECT_TRUE(view.modified);
            EXPECT_EQ(WorkingRecords().size(), 3u) << "the loaded record, its end marker, the new one";
        } else {
            EXPECT_TRUE(docs.GetFileName().isEmpty());
        }
    }
    // The name that is not UTF-8 is in the recent list as it is, and a file dialog's rendering
    // of it, with a replacement character for the byte it could not show, finds the same file.
    EXPECT_TRUE(docs.GetRecentFiles().contains(latin1.fileName()));
    EXPECT_TRUE(docs.LoadFile(m_dir.path() + QStringLiteral("/caf\uFFFD.ser")));
    EXPECT_EQ(docs.GetFileName(), latin1.fileName());
}

TEST_F(DocumentsTest, RecentListSurvivesARestartThroughTheSettings)
{
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.path() + "/velorin.conf", QSettings::IniFormat);
    const QString a = WriteFile("a.ser", SampleSer());
    const QString b = WriteFile("b.ser", SampleSer());
    docs.LoadFile(a);
    docs.LoadFile(b);
    WriteRecentFiles(settings, docs.GetRecentFiles());
    settings.sync();

    FakeView view2;
    CTransport transport2(port, view2, prompts);
    CDocuments docs2(transport2, view2, prompts);
    QSettings reread(settings.fileName(), QSettings::IniFormat);
    // A second transport and documents object with their own view read the stored list, as the
    // program would after a restart.
    docs2.LoadRecentFiles(ReadRecentFiles(reread));
    EXPECT_EQ(docs2.GetRecentFiles(), QStringList({ b, a }));
    // Entries are stored under RecentFiles/1 onward, newest first.
    EXPECT_EQ(reread.value("RecentFiles/1").toString(), b);
}

TEST_F(DocumentsTest, SaveKeepsPermissionsAndSymbolicLinks)
{
    const QString target = WriteFile("target.ser", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const QString link = Path("link.ser");
    ASSERT_TRUE(QFile::link(target, link));
    Record({ { 0.5, "new" } });

    EXPECT_TRUE(docs.SaveFile(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The bytes go to the link's target: one record at 0.5 s and no end marker, since the data
    // ends at its length of 0.5.
    EXPECT_EQ(ReadFile(target), SerRecord(50, "new"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // QDir::Files lists the link as well, so target.ser and link.ser make the two.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary left";
}

// Save As into a shared folder (/tmp) where another user planted a link or a file of their own:
// the window says why it did not save, and keeps the recording.
TEST_F(DocumentsTest, SaveRefusesWhatAnotherUserPlantedAndKeepsTheRecording)
{
    if (!CanActAsOtherUser())
        GTEST_SKIP() << "only root can plant links and files as another user";
    const QString shared = Path("tmp");
    ASSERT_TRUE(MakeSharedFolder(QFile::encodeName(shared).toStdString()));
    const QString victim = WriteFile("notes.txt", "notes");
    const QString link = shared + "/velcap.ser";
    ASSERT_TRUE(QFile::link(victim, link));
    // The link now belongs to the other user, and SaveFile must refuse to follow it.
    ASSERT_TRUE(GiveToOtherUser(QFile::encodeName(link).toStdString()));
    const QString theirs = shared + "/velcap2.ser";
    {
        QFile f(theirs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("theirs");
    }
    ASSERT_TRUE(GiveToOtherUser(QFile::encodeName(theirs).toStdString()));
    // Writable by all, so only its owner, not its mode, can stop the save from replacing it.
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0666), 0);
    Record({ { 0.5, "new" } });

    const struct {
        QString path;
        QString reason;
    } cases[] = {
        { link, "a link another user made in a shared folder; it is not followed" },
        { theirs, "the file belongs to another user; it is not replaced" },
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(docs.SaveFile(c.path));
        EXPECT_EQ(view.LastTempText(), "Cannot save file: " + c.path + ": " + c.reason);
        EXPECT_TRUE(view.modified);
    }
    EXPECT_EQ(ReadFile(victim), "notes");
    EXPECT_EQ(ReadFile(theirs), "theirs");
    // Only the link and the other user's file remain in the shared folder.
    EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2)
        << "no temporary left";
    EXPECT_EQ(WorkingRecords(), (std::vector<Rec> { { 0.5, "new" } }));
}

TEST_F(DocumentsTest, ExitQuestionYesNoCancel)
{
    EXPECT_TRUE(docs.QueryEndProgram()) << "nothing to ask";
    EXPECT_TRUE(prompts.questions.isEmpty());

    Record({ { 1.0, "d" } });
    prompts.answers = { IUserPrompts::Answer::Cancel };
    // Cancel keeps the program running and saves nothing.
    EXPECT_FALSE(docs.QueryEndProgram());
    EXPECT_EQ(prompts.questions.value(0),
        "Serial data has not been saved.\r\nDo you want to save the data before exiting?");
    EXPECT_TRUE(prompts.cancelOffered[0]);

    prompts.answers = { IUserPrompts::Answer::Yes }; // then the Save as dialog is cancelled
    // No save path is queued, so the Save As dialog returns an empty name and the program stays.
    EXPECT_FALSE(docs.QueryEndProgram());
    EXPECT_EQ(prompts.saveDialogs, 1);

    prompts.answers = { IUserPrompts::Answer::Yes };
    prompts.savePaths = { Path("exit.ser") };
    EXPECT_TRUE(docs.QueryEndProgram());
    EXPECT_TRUE(QFileInfo::exists(Path("exit.ser")));

    // No ends the program without saving, even with modified data.
    view.SetModified(true);
    prompts.answers = { IUserPrompts::Answer::No };
    EXPECT_TRUE(docs.QueryEndProgram());
}

TEST_F(DocumentsTest, SavingOnExitEndsARecordingFirst)
{
    // OnRecord, then the port's opened event, puts the transport in the recording state.
    transport.OnRecord();
    transport.OnSerialEvent(SERIAL_EVENT_OPENED);
    ASSERT_EQ(transport.GetState(), STATE_RECORDING);
    Record({ { 0.5, "xy" } });
    // The second Yes answers the .ser question, should the end marker's time be finer than a
    // hundredth (the clock ran on while stopping).
    prompts.answers = { IUserPrompts::Answer::Yes, IUserPrompts::Answer::Yes };
    prompts.savePaths = { Path("rec.ser") };
    EXPECT_TRUE(docs.QueryEndProgram());
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    // Ending the recording closed the port once.
    EXPECT_EQ(port.closes, 1);
    // No tick has run, so the recording's end marker sits at 0.
    EXPECT_EQ(ReadFile(Path("rec.ser")), SerRecord(50, "xy") + SerRecord(0, ""));
}

class FailedSaveTest : public DocumentsTest {
protected:
    void RecordMany(int count)
    {
        std::vector<Rec> records;
        for (int i = 0; i < count; ++i)
            records.push_back({ i * 0.01, std::string(200, 'q') });
        Record(records);
    }

    // Checks what a failed save must leave: the old bytes, the modified flag, the title, no status
    // text, an enabled window, and no file beside old.ser.
    void ExpectOldFileKept(const QString& path, const QByteArray& old, const QString& error)
    {
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_TRUE(view.modified);
        EXPECT_EQ(view.LastTempText(), "Cannot save file: " + path + ": " + error);
        EXPECT_EQ(view.statusText, "");
        EXPECT_TRUE(view.enabled);
        EXPECT_EQ(docs.GetFileName(), m_title);
        EXPECT_EQ(
            QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList { "old.ser" });
    }

    // The document's name before the failed save, set by each test.
    QString m_title;
};

TEST_F(FailedSaveTest, FullFileSystemKeepsTheOldFile)
{
    const QString folder = Path("small disk");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Mounts a 64 KB file system on the folder when the user may; otherwise the test is skipped.
    ScratchFileSystem fs(QFile::encodeName(folder).toStdString(), "size=64k");
    if (!fs.Mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    const QByteArray old = SampleSer();
    {
        QFile f(folder + "/old.ser");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    ASSERT_TRUE(docs.LoadFile(folder + "/old.ser"));
    m_title = docs.GetFileName();
    RecordMany(1000); // about 200 KB, far more than the disk holds
    // Save writes to the titled path, old.ser, whose bytes must survive the full disk.
    EXPECT_FALSE(docs.OnFileSave());
    ExpectOldFileKept(folder + "/old.ser", old, "No space left on device");
}

TEST_F(FailedSaveTest, ReadOnlyFolderKeepsTheOldFile)
{
    const QString folder = Path("read only");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray old = SampleSer();
    // Mounted when the user may, then made read-only; otherwise the folder's mode is used instead.
    ScratchFileSystem fs(QFile::encodeName(folder).toStdString(), "size=1m");
    {
        QFile f(folder + "/old.ser");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    QString error;
    if (fs.Mounted()) {
        ASSERT_TRUE(fs.MakeReadOnly());
        error = "Read-only file system";
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        // Root writes into a read-only folder all the same; only a read-only mount stops it.
        if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            GTEST_SKIP() << "this user may write into a read-only folder and no read-only file "
                            "system can be mounted here";
        }
        // Without the mount the failure comes from the folder's mode, hence a different message.
        error = "Permission denied";
    }
    RecordMany(3);
    prompts.savePaths = { folder + "/old.ser" };
    // Save As through the dialog onto old.ser in the read-only folder.
    EXPECT_FALSE(docs.OnFileSaveAs());
    ExpectOldFileKept(folder + "/old.ser", old, error);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

} // namespace
