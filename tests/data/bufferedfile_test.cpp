/*
 * Exercises CBufferedFile against a scratch directory and device files. It checks through stat and
 * the file's own bytes when buffered writes reach the platform, how far reads run ahead of the
 * bytes handed out, and that errors from open, write or close stay readable through GetError
 * afterwards. Pending bytes reach disk only at Close, at a Seek, or when a full 1024-byte buffer
 * is followed by one more byte, so every size check is placed around one of those three events.
 */
#include "bufferedfile.h"
#include "scratchdir.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// Creates the file when absent but keeps existing contents, so tests can read back data written
// beforehand with WriteBytes.
constexpr unsigned READ_WRITE
    = CPosixFile::modeCreate | CPosixFile::modeNoTruncate | CPosixFile::modeReadWrite;

// Returns -1 when stat fails, so a missing file can never pass a check for size 0.
long long SizeOnDisk(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Byte i is the low 8 bits of i*7, e.g. i = 40 gives 280, stored as 24, so a block written at the
// wrong offset shows up as a mismatch.
std::vector<unsigned char> Pattern(size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    return bytes;
}

using BufferedFileTest = ScratchDirTest;

// The platform sees a write only once the buffer is full and one more byte arrives.
TEST_F(BufferedFileTest, WritesReachThePlatformInWholeBuffers)
{
    const std::string path = Path("w.bin");
    CBufferedFile f;
    ASSERT_TRUE(f.Open(path, READ_WRITE));
    for (int i = 0; i < 1024; ++i)
        f.PutByte(static_cast<unsigned char>(i));
    // 1024 bytes fill the buffer exactly but are still held back, so the file that Open created
    // reads 0 bytes.
    EXPECT_EQ(SizeOnDisk(path), 0);
    f.PutByte(0xEE);
    // The 1025th byte pushes the full buffer out before being kept itself, so disk shows 1024.
    EXPECT_EQ(SizeOnDisk(path), 1024);
    f.Close();
    // Close writes the one byte still pending.
    EXPECT_EQ(SizeOnDisk(path), 1025);
    EXPECT_EQ(ReadBytes(path).back(), 0xEE);
    EXPECT_EQ(f.GetError(), 0);
}

TEST_F(BufferedFileTest, BlockWriteBehavesLikeByteWrites)
{
    const std::string path = Path("w.bin");
    const auto bytes = Pattern(3000);
    CBufferedFile f;
    ASSERT_TRUE(f.Open(path, READ_WRITE));
    f.Write(bytes.data(), 1024);
    EXPECT_EQ(SizeOnDisk(path), 0);
    f.Write(bytes.data() + 1024, 1976);
    // After 3000 bytes in two calls, two whole buffers (2048 bytes) are on disk and 952 wait for
    // Close, the same as with PutByte.
    EXPECT_EQ(SizeOnDisk(path), 2048);
    f.Close();
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(BufferedFileTest, ReadsAheadOneBufferAndReportsTheEnd)
{
    const std::string path = Path("r.bin");
    const auto bytes = Pattern(1500);
    WriteBytes(path, bytes);
    CBufferedFile f;
    ASSERT_TRUE(f.Open(path, CPosixFile::modeRead));
    std::vector<unsigned char> got(1500);
    EXPECT_EQ(f.GetByte(), bytes[0]);
    // GetPosition reports the platform position, which the first GetByte moved a whole buffer
    // ahead.
    EXPECT_EQ(f.GetPosition(), 1024);
    EXPECT_EQ(f.Read(got.data() + 1, 1023), 1023u);
    EXPECT_EQ(f.GetPosition(), 1024);
    // 1500 - 1024 = 476 bytes remain after the second read-ahead, so a short count marks the end.
    EXPECT_EQ(f.Read(got.data() + 1024, 1000), 476u);
    got[0] = bytes[0];
    EXPECT_EQ(got, bytes);
    // At the end Read returns 0 and GetByte returns -1, again and again, without setting an error.
    EXPECT_EQ(f.Read(got.data(), 10), 0u);
    EXPECT_EQ(f.GetByte(), -1);
    EXPECT_EQ(f.GetByte(), -1);
    EXPECT_EQ(f.GetError(), 0);
}

// The read-ahead is not given back: the platform position stays ahead of the bytes handed out,
// and a write without a seek lands there.
TEST_F(BufferedFileTest, PlatformPositionRunsAheadOfReading)
{
    const std::string path = Path("r.bin");
    WriteBytes(path, Pattern(2000));
    CBufferedFile f;
    ASSERT_TRUE(f.Open(path, READ_WRITE));
    unsigned char ten[10];
    ASSERT_EQ(f.Read(ten, 10), 10u);
    EXPECT_EQ(f.GetPosition(), 1024);
    // Lands at offset 1024, where the read-ahead left the platform position, not at 10; it
    // overwrites there, so the length stays 2000.
    f.PutByte(0xAB);
    f.Close();
    const auto after = ReadBytes(path);
    ASSERT_EQ(after.size(), 2000u);
    EXPECT_EQ(after[1024], 0xAB);
    EXPECT_EQ(after[10], Pattern(2000)[10]);
}

TEST_F(BufferedFileTest, SeekWhileWritingWritesPendingBytesFirst)
{
    const std::string path = Path("s.bin");
    CBufferedFile f;
    ASSERT_TRUE(f.Open(path, READ_WRITE));
    f.Write("hello", 5);
    EXPECT_EQ(SizeOnDisk(path), 0);
    // Seek writes out the five pending bytes before moving, which is why the Read below finds
    // them.
    EXPECT_EQ(f.Seek(0, CPosixFile::begin), 0);
    EXPECT_EQ(SizeOnDisk(path), 5);
    unsigned char got[5];
    EXPECT_EQ(f.Read(got, 5), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), "hello");
    f.Close();
}

TEST_F(BufferedFileTest, OpenFailuresKeepTheirError)
{
    struct Case {
        std::string path;
        unsigned flags;
        int error;
    };
    // A missing file, a directory opened for reading, and a path under a missing folder; each must
    // fail with its own errno.
    const Case cases[] = {
        { Path("missing.bin"), CPosixFile::modeRead, ENOENT },
        { Dir(), CPosixFile::modeRead, EISDIR },
        { Path("no/such/folder.bin"), READ_WRITE, ENOENT },
    };
    for (const Case& c : cases) {
        CBufferedFile f;
        EXPECT_FALSE(f.Open(c.path, c.flags)) << c.path;
        EXPECT_EQ(f.GetError(), c.error) << c.path;
        EXPECT_FALSE(f.IsOpen());
    }
}

// Files are not shared: a second open of a file that is open elsewhere fails.
TEST_F(BufferedFileTest, SecondOpenOfTheSameFileFails)
{
    const std::string path = Path("lock.bin");
    CBufferedFile first, second;
    ASSERT_TRUE(first.Open(path, READ_WRITE));
    EXPECT_FALSE(second.Open(path, CPosixFile::modeRead));
    // EWOULDBLOCK while the first object holds the file; once it closes, the same second object
    // can open it.
    EXPECT_EQ(second.GetError(), EWOULDBLOCK);
    first.Close();
    EXPECT_TRUE(second.Open(path, CPosixFile::modeRead));
}

TEST(BufferedFile, WriteFailureIsKeptUntilTheNextOpen)
{
    CBufferedFile f;
    ASSERT_TRUE(
        f.Open("/dev/full", CPosixFile::modeCreate | CPosixFile::modeNoTruncate | CPosixFile::modeReadWrite));
    // 2000 bytes overflow the buffer, so a write to /dev/full happens before Close and sets
    // ENOSPC.
    for (int i = 0; i < 2000; ++i)
        f.PutByte(1);
    EXPECT_EQ(f.GetError(), ENOSPC);
    f.Close();
    // The error survives Close and is cleared only by the next successful Open.
    EXPECT_TRUE(f.HasFailed());
    EXPECT_EQ(f.GetError(), ENOSPC);
    ASSERT_TRUE(f.Open("/dev/null", CPosixFile::modeRead));
    EXPECT_EQ(f.GetError(), 0);
    EXPECT_EQ(f.GetByte(), -1);
    f.Close();
}

TEST(BufferedFile, FailureOnlyAtCloseIsStillReported)
{
    CBufferedFile f;
    ASSERT_TRUE(f.Open("/dev/full", CPosixFile::modeReadWrite));
    // Three bytes stay buffered, so no write and no error happen until Close pushes them into
    // /dev/full.
    f.Write("abc", 3);
    EXPECT_FALSE(f.HasFailed());
    f.Close();
    EXPECT_EQ(f.GetError(), ENOSPC);
}

}
