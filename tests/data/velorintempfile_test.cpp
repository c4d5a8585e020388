/*
 * Tests CVelorinTempFile, a file of records each stored as an 8-byte time, a 4-byte count and that
 * many data bytes. Helpers build the expected bytes (Encoded, Cat), read every record from the
 * current position (ReadAll) and write numbered records (WriteRecords). Each fixture test works in
 * a scratch directory and checks the file's bytes, size, mode or existence after writing and
 * reading through CSerialRecord. The cases cover the layout, a damaged tail, reopening a name,
 * deletion by the destructor, private new names, planted files, and write failures on a full disk
 * or under a FileSizeLimit, which must leave only whole records.
 */
#include "scratchdir.h"
#include "scratchfs.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <functional>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using Bytes = std::vector<unsigned char>;

// The double's 8 bytes and the count's 4 bytes are copied in host order, then the data. The count
// is given apart from the data so a test can write a header that disagrees with what follows, e.g.
// Encoded(3.0, 4, "ab") is 14 bytes but claims 4 data bytes.
Bytes Encoded(double time, uint32_t count, const std::string& data)
{
    Bytes b(12);
    std::memcpy(b.data(), &time, 8);
    std::memcpy(b.data() + 8, &count, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// a is taken by value, so the result is built on that copy.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Does not rewind; callers rewind first when they need the whole file. Each record's data is
// copied as count bytes, so a record with count 0 gives an empty string.
std::vector<std::pair<double, std::string>> ReadAll(CSerialFile& file)
{
    std::vector<std::pair<double, std::string>> out;
    CSerialRecord r;
    while (file.Read(&r))
        out.emplace_back(r.record.time, std::string(reinterpret_cast<char*>(r.record.data), r.record.count));
    return out;
}

// Record i gets time firstTime + i and i % 4 copies of fill, so data lengths cycle 0, 1, 2, 3;
// three records take 12 + 13 + 14 = 39 bytes. Write results are ignored.
void WriteRecords(CSerialFile& file, int count, double firstTime, char fill)
{
    for (int i = 0; i < count; ++i) {
        std::string data(static_cast<size_t>(i % 4), fill);
        CSerialRecord r(firstTime + i, data.data(), static_cast<unsigned char>(data.size()));
        file.Write(&r);
    }
}

using TempFileTest = ScratchDirTest;

// A record with no data still takes a full 12-byte header, so the two records make 12 + 14 = 26
// bytes.
TEST_F(TempFileTest, RecordsTakeTwelveBytesPlusData)
{
    const std::string path = Path("work.dat");
    CVelorinTempFile f;
    ASSERT_TRUE(f.Open(path));
    CSerialRecord end(12.25, nullptr, 0), ab(0.5, "AB", 2);
    EXPECT_TRUE(f.Write(&end));
    EXPECT_TRUE(f.Write(&ab));
    f.Close();
    EXPECT_EQ(ReadBytes(path), Cat(Encoded(12.25, 0, ""), Encoded(0.5, 2, "AB")));
}

// Every tail follows the same two good records, and exactly those two must come back. Counts of
// 256 and 300 cannot be given through the unsigned char size that CSerialRecord's constructor
// takes.
TEST_F(TempFileTest, DamagedTailReadsAsTheEnd)
{
    struct Case {
        const char* label;
        Bytes tail;
    } const cases[] = {
        { "cut in the time", Bytes(5, 0) },
        { "cut in the count", Bytes(10, 0) },
        { "cut in the data", Encoded(3.0, 4, "ab") },
        // Reading stops there although a good record follows.
        { "count of 300", Cat(Encoded(3.0, 300, std::string(300, 'z')), Encoded(4.0, 1, "c")) },
        { "count of 256", Cat(Encoded(3.0, 256, std::string(256, 'z')), Encoded(4.0, 1, "c")) },
    };
    for (const Case& c : cases) {
        Bytes bytes = Encoded(1.0, 1, "a");
        // A count of 255 is the largest that size can carry, and it must still read back whole.
        const Bytes second = Encoded(2.0, 255, std::string(255, 'b'));
        bytes.insert(bytes.end(), second.begin(), second.end());
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        const std::string path = Path("damaged.dat");
        WriteBytes(path, bytes);
        CVelorinTempFile f;
        ASSERT_TRUE(f.Open(path));
        const auto got = ReadAll(f);
        ASSERT_EQ(got.size(), 2u) << c.label;
        EXPECT_EQ(got[0], std::make_pair(1.0, std::string("a"))) << c.label;
        EXPECT_EQ(got[1], std::make_pair(2.0, std::string(255, 'b'))) << c.label;
    }
}

// Opening an existing name does not truncate it. The three new records have lengths 0, 1, 2, the
// same as old records 0 to 2, so they cover exactly those 39 bytes, and reading goes on at old
// record 3, time 103.
TEST_F(TempFileTest, ReopeningKeepsOldContentBeyondWhatIsWritten)
{
    const std::string path = Path("work.dat");
    auto first = std::make_unique<CVelorinTempFile>();
    ASSERT_TRUE(first->Open(path));
    WriteRecords(*first, 10, 100.0, 'o');
    first->Close();

    // A second object on the same name, while the first still exists.
    CVelorinTempFile second;
    ASSERT_TRUE(second.Open(path));
    WriteRecords(second, 3, 0.0, 'n');
    second.Rewind();
    const auto got = ReadAll(second);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0].first, 0.0);
    EXPECT_EQ(got[2].first, 2.0);
    EXPECT_EQ(got[3].first, 103.0);
    EXPECT_EQ(got[9].first, 109.0);
    second.Close();
    first.reset();
}

// Once the destructor has removed the file, a new object opened on the same name reads nothing of
// the old records.
TEST_F(TempFileTest, DestructorDeletesTheFileAndTheNameStartsAfresh)
{
    const std::string path = Path("work.dat");
    {
        CVelorinTempFile f;
        ASSERT_TRUE(f.Open(path));
        WriteRecords(f, 5, 0.0, 'a');
    }
    EXPECT_FALSE(Exists(path));
    CVelorinTempFile again;
    ASSERT_TRUE(again.Open(path));
    EXPECT_TRUE(ReadAll(again).empty());
}

TEST_F(TempFileTest, NeverOpenedDeletesNothing)
{
    const std::string path = Path("keep.dat");
    WriteBytes(path, { 1, 2, 3 });
    {
        CVelorinTempFile f;
        EXPECT_FALSE(f.Open(Path("missing/work.dat")));
    }
    EXPECT_TRUE(Exists(path));
}

TEST_F(TempFileTest, NewNameIsPrivateInAFolderOfItsOwn)
{
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime != nullptr ? runtime : "";
    // The process folder is removed first so the next ForProcess call builds a fresh one under the
    // TMPDIR set below.
    CWorkFolder::ForProcess().Remove();
    ::setenv("TMPDIR", Dir().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string name = CVelorinTempFile::NewTempName();
    const std::string other = CVelorinTempFile::NewTempName();
    const std::string folder = CWorkFolder::ForProcess().GetPath();
    // Both variables are restored before any assertion, so a failing check cannot leave the
    // environment changed for later tests.
    if (old != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    if (runtime != nullptr)
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);

    // Expected layout: TMPDIR/velorin- plus six characters as a folder with mode 0700, holding
    // folder/velorin- plus six characters and .dat, created empty with mode 0600. Two calls must
    // give different names.
    ASSERT_EQ(folder.rfind(Dir() + "/velorin-", 0), 0u) << folder;
    EXPECT_EQ(folder.size(), Dir().size() + std::strlen("/velorin-XXXXXX"));
    ASSERT_EQ(name.rfind(folder + "/velorin-", 0), 0u) << name;
    EXPECT_EQ(name.size(), folder.size() + std::strlen("/velorin-XXXXXX.dat"));
    EXPECT_EQ(name.substr(name.size() - 4), ".dat");
    EXPECT_NE(name, other);
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    CWorkFolder::ForProcess().Remove();
    EXPECT_FALSE(Exists(folder));
}

// What another user could have put at a working file's name is never opened, and never changed.
TEST_F(TempFileTest, PlantedFilesAreNotOpened)
{
    WriteText(Path("victim"), "other data");
    struct Case {
        const char* label;
        std::function<bool(const std::string&)> plant;
        bool needsRoot;
    } const cases[] = {
        { "symbolic link",
            [&](const std::string& at) { return ::symlink(Path("victim").c_str(), at.c_str()) == 0; },
            false },
        { "hard link", [&](const std::string& at) { return ::link(Path("victim").c_str(), at.c_str()) == 0; },
            false },
        { "writable by all",
            [](const std::string& at) {
                WriteText(at, "planted");
                return ::chmod(at.c_str(), 0666) == 0;
            },
            false },
        { "someone else's",
            [](const std::string& at) {
                WriteText(at, "planted");
                return ::chown(at.c_str(), 61234, 61234) == 0;
            },
            true },
    };
    // For each case something is planted at the name. Open must fail, and a write followed by a
    // commit must not succeed. The victim's bytes must stay as they were.
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const std::string at = Path(std::string("planted-") + c.label);
        const bool planted = c.plant(at);
        // Giving a file away can fail even for root, and then the case is skipped rather than
        // failed.
        if (!planted && c.needsRoot)
            continue; // a root without the right to give files away
        ASSERT_TRUE(planted) << c.label;
        {
            CVelorinTempFile f;
            EXPECT_FALSE(f.Open(at)) << c.label;
            CSerialRecord r(1.0, "injected", 8);
            EXPECT_FALSE(f.Write(&r) && f.Commit()) << c.label;
            // The destructor deletes the file it names, as
            // DestructorDeletesTheFileAndTheNameStartsAfresh shows. The name is cleared so the
            // planted entry is not that file.
            f.SetFileName(std::string());
        }
        EXPECT_EQ(ReadBytes(Path("victim")), Bytes({ 'o', 't', 'h', 'e', 'r', ' ', 'd', 'a', 't', 'a' }))
            << c.label;
    }
}

// A full disk ends the writing with whole records only, however the failure cut the buffer, and
// nothing is written behind them when space comes back; an end marker still fits then.
TEST_F(TempFileTest, FullDiskKeepsWholeRecordsOnly)
{
    const std::string disk = Path("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    // The small mount makes the disk fill after a few thousand bytes. The filler takes 4096 of
    // them before any record is written.
    ScratchFileSystem fs(disk, "size=16k");
    if (!fs.Mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    WriteBytes(disk + "/filler", Bytes(4096, 0));

    CVelorinTempFile f;
    ASSERT_TRUE(f.Open(disk + "/work.dat"));
    int written = 0;
    const std::string data(100, 'r');
    // Each record is 12 + 100 = 112 bytes, written until Write fails.
    for (; written < 1000; ++written) {
        CSerialRecord r(written, data.data(), 100);
        if (!f.Write(&r))
            break;
    }
    ASSERT_LT(written, 1000);
    EXPECT_EQ(f.GetWriteError(), ENOSPC);
    EXPECT_FALSE(f.Commit());

    // Freeing the filler gives space back. Writing must stay ended all the same, while the 12-byte
    // end marker is still accepted.
    ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
    CSerialRecord late(5000.0, "late", 4);
    EXPECT_FALSE(f.Write(&late)) << "writing stays ended";
    EXPECT_TRUE(f.AppendEndMarker(4000.0));

    f.Rewind();
    const auto got = ReadAll(f);
    ASSERT_GE(got.size(), 2u);
    for (size_t i = 0; i + 1 < got.size(); ++i)
        ASSERT_EQ(got[i], std::make_pair(static_cast<double>(i), data)) << i;
    EXPECT_EQ(got.back(), std::make_pair(4000.0, std::string()));
    struct stat st;
    ASSERT_EQ(::stat((disk + "/work.dat").c_str(), &st), 0);
    // n whole data records plus the marker give n * 112 + 12 bytes; with 2 data records that is
    // 236. Any other size means a partial record was left behind.
    EXPECT_EQ(st.st_size, static_cast<off_t>((got.size() - 1) * 112 + 12)) << "no torn record on disk";
}

// The largest file this process may write, for the life of the object: past it a write stops
// short and then fails (EFBIG), as on a full disk, at any byte the test chooses and without
// root.
class FileSizeLimit {
public:
    // Only the soft limit changes and the hard limit is kept. SIGXFSZ is ignored, so going past
    // the limit makes the write fail with EFBIG instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the saved limit and then the saved handler.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the old limit and handler a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

// Where the disk fills decides nothing: the file ends at the last record that landed whole,
// whether the failure cut a header, a record's data or a buffer between records, also after a
// commit and after the file was read and then written on.
TEST_F(TempFileTest, FailedWriteEndsAtTheLastWholeRecordWhereverItFails)
{
    struct Case {
        const char* label;
        rlim_t limit;
        bool commitEachRecord;
        bool readBeforeWriting;
    };
    // Each limit is the byte at which writing is cut, counted from the start of the file.
    const Case cases[] = {
        { "nothing fits", 0, false, false },
        { "inside the first header", 5, false, false },
        { "inside the first data", 14, false, false },
        { "one buffer exactly", 1024, false, false },
        { "a buffer and a bit", 1030, false, false },
        { "deep in the file", 9999, false, false },
        { "committed record by record", 3001, true, false },
        { "read first, then written on", 4097, false, true },
    };
    for (const Case& c : cases) {
        const std::string path = Path(std::string("limit-") + std::to_string(c.limit) + ".dat");
        CVelorinTempFile f;
        ASSERT_TRUE(f.Open(path));
        std::vector<std::pair<double, std::string>> sent;
        int64_t size = 0;
        // Three records, 39 bytes, are written and read back before the limit is set. Writing then
        // goes on after a read, with 4097 as the limit.
        if (c.readBeforeWriting) {
            WriteRecords(f, 3, 0.0, 'p');
            f.Rewind();
            ReadAll(f);
            for (int i = 0; i < 3; ++i) {
                sent.emplace_back(i, std::string(static_cast<size_t>(i % 4), 'p'));
                size += 12 + i % 4;
            }
        }
        // ends holds the file size after each accepted record, starting with the size from before
        // the limit.
        std::vector<int64_t> ends { size };
        {
            FileSizeLimit limit(c.limit);
            for (int i = 0; i < 400; ++i) {
                // Lengths that put record ends everywhere in a buffer.
                const std::string data(static_cast<size_t>((i * 37) % 200), static_cast<char>('a' + i % 26));
                CSerialRecord r(10.0 + i, data.data(), static_cast<unsigned char>(data.size()));
                if (!f.Write(&r) || (c.commitEachRecord && !f.Commit()))
                    break;
                sent.emplace_back(10.0 + i, data);
                size += 12 + static_cast<int64_t>(data.size());
                ends.push_back(size);
            }
            // A commit after the failure must still report it.
            EXPECT_FALSE(f.Commit()) << c.label;
        }
        // The error stays recorded after the limit is lifted at the end of the scope.
        EXPECT_EQ(f.GetWriteError(), EFBIG) << c.label;
        // Takes the largest record end within the limit. With limit 5 no end is at most 5, so 0;
        // with limit 14 only 12 is, so 12. In the read-first case the first entry counts whatever
        // the limit, since it was written before the limit existed.
        int64_t expected = 0;
        for (const int64_t end : ends) {
            if (end <= static_cast<int64_t>(c.limit) || (c.readBeforeWriting && end == ends.front()))
                expected = end;
        }
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, expected) << c.label;
        f.Rewind();
        const auto got = ReadAll(f);
        // The records read back must be a prefix of those Write accepted.
        ASSERT_LE(got.size(), sent.size()) << c.label;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << c.label;
    }
}

// A timing tool writes the new data under the name plus "x", swaps it in and then drops its own
// object, which must leave the file now held by the working object alone.
TEST_F(TempFileTest, ToolSwapHandsTheLongerNameToTheWorkingFile)
{
    // The name has the shape NewTempName gives, with the tool's name one character longer.
    const std::string name = Path("velorin-abcdef.dat");
    const std::string longer = name + "x";
    auto working = std::make_unique<CVelorinTempFile>();
    ASSERT_TRUE(working->Open(name));
    WriteRecords(*working, 4, 0.0, 'w');
    {
        CVelorinTempFile tool;
        ASSERT_TRUE(tool.Open(longer));
        working->Rewind();
        CSerialRecord r;
        // The tool copies the working records with times doubled, so the last time, 3, becomes 6.
        while (working->Read(&r)) {
            r.record.time *= 2;
            tool.Write(&r);
        }
        tool.Close();
        // Both files are closed before the swap. The old name is deleted, and the working object
        // reopens at the longer name before the tool is destroyed at the end of this block.
        working->Close();
        EXPECT_TRUE(CPosixFile::Delete(name));
        ASSERT_TRUE(working->Open(longer));
    }
    struct stat st;
    ASSERT_EQ(::stat(longer.c_str(), &st), 0);
    // The tool created the longer file, and it must carry the private mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto got = ReadAll(*working);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].first, 6.0);
    EXPECT_EQ(working->GetFileName(), longer);
    EXPECT_FALSE(Exists(name));
    // The working object now names the longer file, so destroying it is what removes that file.
    working.reset();
    EXPECT_FALSE(Exists(longer));
}

// A plain TEST, since no file is used: without Open, rewind through the ops table returns 0 and
// Read fails.
TEST(TempFile, RewindAndWritesNeedAnOpenFile)
{
    CVelorinTempFile f;
    EXPECT_EQ(f.GetOps()->rewind(f.GetOps()), 0);
    CSerialRecord r(1.0, "a", 1);
    EXPECT_FALSE(f.Read(&r));
}

}
