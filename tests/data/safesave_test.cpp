#include "safesave.h"
#include "scratchdir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Begins a save, writes `text` into the temporary and commits when asked.
int Save(const std::string& path, const std::string& text, bool commit = true)
{
    CSafeSave save;
    if (const int error = save.Begin(path); error != 0)
        return error;
    const int fd = ::openat(save.GetFolderFd(), save.GetTempName().c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        return EIO;
    return commit ? save.Commit() : 0;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Bytes B(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

using SafeSaveTest = ScratchDirTest;

TEST_F(SafeSaveTest, ALinkChosenAsTheTargetStaysALink)
{
    ASSERT_EQ(::mkdir(Path("real").c_str(), 0755), 0);
    WriteText(Path("real/file.ser"), "old");
    ASSERT_EQ(::chmod(Path("real/file.ser").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real/file.ser", Path("link.ser").c_str()), 0);

    ASSERT_EQ(Save(Path("link.ser"), "new"), 0);
    struct stat st;
    ASSERT_EQ(::lstat(Path("link.ser").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(Path("real/file.ser")), B("new"));
    ASSERT_EQ(::stat(Path("real/file.ser").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its permissions";
    EXPECT_EQ(Names(Path("real")), std::vector<std::string> { "file.ser" });
}

// The folder is swapped for a link to another one while the data is being written: the file
// still lands in the folder that was chosen, and nothing reaches the other one.
TEST_F(SafeSaveTest, AFolderSwappedDuringTheSaveCannotRedirectIt)
{
    ASSERT_EQ(::mkdir(Path("chosen").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0755), 0);
    CSafeSave save;
    ASSERT_EQ(save.Begin(Path("chosen/out.ser")), 0);
    ASSERT_EQ(::rename(Path("chosen").c_str(), Path("moved").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", Path("chosen").c_str()), 0);
    ASSERT_EQ(save.Commit(), 0);

    EXPECT_TRUE(Exists(Path("moved/out.ser")));
    EXPECT_TRUE(Names(Path("elsewhere")).empty());
}

// kill -9 in the middle of a save leaves its temporary behind; the next save to the same target
// removes it, and leaves the temporaries of other targets and other files alone.
TEST_F(SafeSaveTest, TheNextSaveRemovesWhatAKilledSaveLeft)
{
    const std::string target = Path("data.ser");
    WriteText(target, "before");
    WriteText(Path(".other.ser.velorin-abcdef"), "another target's");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSafeSave save;
        if (save.Begin(target) == 0) {
            const int fd = ::openat(save.GetFolderFd(), save.GetTempName().c_str(), O_WRONLY);
            [[maybe_unused]] const ssize_t written = ::write(fd, "half", 4);
            ::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(Names(Dir()).size(), 3u) << "the killed save left its temporary";
    EXPECT_EQ(ReadBytes(target), B("before"));

    ASSERT_EQ(Save(target, "after"), 0);
    EXPECT_EQ(ReadBytes(target), B("after"));
    EXPECT_EQ(Names(Dir()), (std::vector<std::string> { ".other.ser.velorin-abcdef", "data.ser" }));
}

TEST_F(SafeSaveTest, WithoutCommitTheTargetStaysAsItWas)
{
    WriteText(Path("keep.ser"), "kept");
    ASSERT_EQ(Save(Path("keep.ser"), "lost", false), 0);
    EXPECT_EQ(ReadBytes(Path("keep.ser")), B("kept"));
    EXPECT_EQ(Names(Dir()), std::vector<std::string> { "keep.ser" });
    EXPECT_EQ(Save(Path("no such folder/x.ser"), "x"), ENOENT);
}

} // namespace
