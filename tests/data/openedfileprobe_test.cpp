/*
 * Checks that COpenedFileProbe, made for a path, reports that file's length and, once Find
 * succeeds, the read position of a descriptor for the path opened after the probe was built.
 * Descriptors opened earlier never count, and the probe answers -1 once its descriptor closes or
 * the same number comes to point at another file.
 */
#include "openedfileprobe.h"
#include "scratchdir.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(OpenedFileProbe, FollowsTheDescriptorOpenedAfterIt)
{
    ScratchDir dir;
    const std::string path = dir.Path("data.bin");
    WriteBytes(path, std::vector<unsigned char>(10000, 0x41));
    WriteBytes(dir.Path("other.bin"), std::vector<unsigned char>(10, 0x42));

    // Ours, open before the probe: it never counts, wherever it stands.
    const int ours = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ours, 0);
    // Our earlier descriptor is moved to 9000 so that a position taken from it by mistake would
    // show up against the 0 and 4200 expected later.
    ASSERT_EQ(::lseek(ours, 9000, SEEK_SET), 9000);

    COpenedFileProbe probe(path);
    EXPECT_EQ(probe.GetLength(), 10000);
    EXPECT_FALSE(probe.Find()) << "nothing opened since";
    EXPECT_EQ(probe.GetPosition(), -1);

    const int theirs = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    ASSERT_TRUE(probe.Find());
    EXPECT_EQ(probe.GetPosition(), 0);
    char block[4200];
    ASSERT_EQ(::read(theirs, block, sizeof block), static_cast<ssize_t>(sizeof block));
    EXPECT_EQ(probe.GetPosition(), 4200);

    // Closed, then the same number given to another file: no longer the file read.
    ::close(theirs);
    EXPECT_EQ(probe.GetPosition(), -1);
    const int reused = ::open(dir.Path("other.bin").c_str(), O_RDONLY | O_CLOEXEC);
    // POSIX open returns the lowest free number, so the number just closed comes back, now
    // pointing at other.bin.
    ASSERT_EQ(reused, theirs);
    EXPECT_EQ(probe.GetPosition(), -1);
    ::close(reused);
    ::close(ours);
}

TEST(OpenedFileProbe, MissingFileHasNothingToFind)
{
    ScratchDir dir;
    COpenedFileProbe probe(dir.Path("missing.bin"));
    EXPECT_EQ(probe.GetLength(), -1);
    // A fresh descriptor, here to the directory, gives Find something new to look at, so its false
    // result comes from the missing file.
    const int fd = ::open(dir.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_FALSE(probe.Find());
    ::close(fd);
}

} // namespace
