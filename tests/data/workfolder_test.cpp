#include "scratchdir.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using WorkFolderTest = ScratchDirTest;

TEST_F(WorkFolderTest, PrivateFolderAndFilesGoAwayWithTheObject)
{
    std::string folder, file;
    {
        CWorkFolder work(Dir());
        file = work.NewFileName();
        folder = work.GetPath();
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.compare(0, folder.size() + 1, folder + "/"), 0);
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(ModeOf(file), 0600u);
        EXPECT_NE(work.NewFileName(), file);
    }
    EXPECT_FALSE(Exists(folder));
}

TEST_F(WorkFolderTest, NoUsableBaseIsRefusedWithItsNameAndReason)
{
    WriteText(Path("a file"), "x");
    const struct {
        std::string base;
        const char* reason;
    } cases[] = {
        { Path("missing"), "No such file or directory" },
        { Path("a file"), "Not a directory" },
    };
    for (const auto& c : cases) {
        CWorkFolder work(c.base);
        EXPECT_TRUE(work.NewFileName().empty()) << c.base;
        EXPECT_EQ(work.DescribeFailure(), "Cannot create a working folder in " + c.base + ": " + c.reason);
    }
}

// A folder of a program that ended without cleaning up, made as the program makes its own.
std::string MakeLeftover(const std::string& base, bool unsaved)
{
    std::string path = base + "/velorin-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr)
        return std::string();
    WriteText(path + "/velorin-abcdef.dat", "whole");
    WriteText(path + "/velorin-abcdef.datx", "a tool's copy, cut short");
    if (unsaved)
        WriteText(path + "/unsaved", "");
    return path;
}

TEST_F(WorkFolderTest, LeftoversAreThoseNoRunningProgramHolds)
{
    CWorkFolder running(Dir());
    ASSERT_TRUE(running.Ensure());
    const std::string saved = MakeLeftover(Dir(), false);
    const std::string unsaved = MakeLeftover(Dir(), true);
    ASSERT_EQ(::mkdir(Path("velorin-test-folder").c_str(), 0700), 0); // not a working folder's name

    std::vector<CWorkFolder::Leftover> found = CWorkFolder::FindLeftovers(Dir());
    ASSERT_EQ(found.size(), 2u);
    for (const CWorkFolder::Leftover& leftover : found) {
        EXPECT_EQ(leftover.unsaved, leftover.path == unsaved);
        EXPECT_EQ(leftover.dataFile, leftover.path + "/velorin-abcdef.dat");
        EXPECT_TRUE(CWorkFolder::RemoveLeftover(leftover.path));
        EXPECT_FALSE(Exists(leftover.path));
    }
    EXPECT_FALSE(CWorkFolder::RemoveLeftover(running.GetPath())) << "a running program's folder stays";
    EXPECT_TRUE(Exists(running.GetPath()));
}

// Another local user, as a forked child with a user and group id nobody has: none of these may
// succeed on the working folder of a program of this user. Needs root to change ids.
TEST_F(WorkFolderTest, AnotherUserCannotReachTheWorkingFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // A shared base like /tmp: everyone may enter and create.
    ASSERT_EQ(::chmod(Dir().c_str(), 0755), 0);
    const std::string base = Path("shared");
    ASSERT_EQ(::mkdir(base.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(base.c_str(), 01777), 0);
    CWorkFolder work(base);
    const std::string file = work.NewFileName();
    ASSERT_FALSE(file.empty());
    WriteText(file, "secret");
    const std::string folder = work.GetPath();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t OTHER = 61234;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(OTHER, OTHER, OTHER) != 0
            || ::setresuid(OTHER, OTHER, OTHER) != 0)
            ::_exit(100);
        int succeeded = 0;
        const auto attempt = [&succeeded](bool ok, int bit) {
            if (ok)
                succeeded |= 1 << bit;
        };
        attempt(::open(file.c_str(), O_RDONLY) >= 0, 0); // read
        attempt(::open(file.c_str(), O_WRONLY) >= 0, 1); // inject
        attempt(::open((folder + "/planted").c_str(), O_WRONLY | O_CREAT, 0666) >= 0, 2);
        attempt(::symlink("/etc/passwd", (file + "x").c_str()) == 0, 3); // redirect a tool's copy
        attempt(::rename(file.c_str(), (base + "/stolen").c_str()) == 0, 4); // replace
        attempt(::unlink(file.c_str()) == 0, 5);
        attempt(::rmdir(folder.c_str()) == 0 || ::rename(folder.c_str(), (base + "/moved").c_str()) == 0, 6);
        ::_exit(succeeded);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "this root may not change its user id (no CAP_SETUID)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of the attempts that succeeded";
    EXPECT_EQ(ReadBytes(file), std::vector<unsigned char>({ 's', 'e', 'c', 'r', 'e', 't' }));
}

} // namespace
