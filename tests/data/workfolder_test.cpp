/*
 * Exercises CWorkFolder in a scratch folder from the ScratchDirTest fixture. Each test makes a
 * work folder, either on a given base or on one taken from the environment, then checks permission
 * bits with lstat, file contents, and what the static leftover queries report. The tests cover
 * five things: the folder and its files are private and are removed with the object; an unusable
 * base fails with a message naming the base and the error; the base follows TMPDIR, XDG_CACHE_HOME
 * and HOME; only folders of programs no longer running count as leftovers; and, under root, a
 * second user can do nothing to the files. One test changes environment variables and puts the
 * saved values back at its end.
 */
#include "scratchdir.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives the permission bits of the path itself, setuid, setgid and sticky included (07777). lstat
// does not follow links, so a symlink's target is never looked at. A path that cannot be stat'ed
// gives 0, so a missing path never matches 0700 or 0600.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Copies the whole stream buffer in binary mode, so no byte or newline is translated or dropped.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using WorkFolderTest = ScratchDirTest;

// The folder and its first file come into being on NewFileName. Both must be private, the file
// must lie inside the folder, and each call must give a new name.
TEST_F(WorkFolderTest, PrivateFolderAndFilesGoAwayWithTheObject)
{
    std::string folder, file;
    {
        CWorkFolder work(Dir());
        file = work.NewFileName();
        folder = work.GetPath();
        ASSERT_FALSE(file.empty());
        // Compares the first size+1 characters against the folder plus a slash. For example,
        // folder /s/w1 accepts /s/w1/f but not /s/w10/f, which the trailing slash rules out.
        EXPECT_EQ(file.compare(0, folder.size() + 1, folder + "/"), 0);
        // 0700 lets only the owner list, enter or create; 0600 lets only the owner read or write
        // the file.
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(ModeOf(file), 0600u);
        EXPECT_NE(work.NewFileName(), file);
    }
    // Checked after the inner block has closed, so the object's destruction must have removed the
    // folder together with its files.
    EXPECT_FALSE(Exists(folder));
}

// Both bases fail when the folder is created. The message joins the base and the system's text for
// the error: ENOENT for a missing path, ENOTDIR for a regular file.
TEST_F(WorkFolderTest, NoUsableBaseIsRefusedWithItsNameAndReason)
{
    // A regular file used as a base gives the ENOTDIR case.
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
        // Failure shows as an empty name; DescribeFailure then gives the reason.
        EXPECT_TRUE(work.NewFileName().empty()) << c.base;
        EXPECT_EQ(work.DescribeFailure(), "Cannot create a working folder in " + c.base + ": " + c.reason);
    }
}

// Where working folders go: TMPDIR when set, else the user's cache folder (made private when
// missing), never the runtime folder; each folder names its program.
TEST_F(WorkFolderTest, BaseFollowsTheEnvironmentAndFoldersNameTheirProgram)
{
    struct Case {
        const char* label;
        const char* tmpdir; // relative to the scratch folder; null: unset
        const char* cache;
        const char* home;
        const char* expected;
    };
    // Case by case: TMPDIR wins even when a cache folder is set. Without TMPDIR, the base is a
    // program-named folder under XDG_CACHE_HOME. With neither, HOME/.cache takes the place of
    // XDG_CACHE_HOME.
    const Case cases[] = {
        { "TMPDIR set", "tmp", "cache", "home", "tmp" },
        { "cache folder", nullptr, "cache", "home", "cache/velorin" },
        { "home's cache folder", nullptr, nullptr, "home", "home/.cache/velorin" },
    };
    // XDG_RUNTIME_DIR is set in every case, so the test shows it is passed over as a base even
    // when it exists.
    const char* names[] = { "TMPDIR", "XDG_CACHE_HOME", "HOME", "XDG_RUNTIME_DIR" };
    // An unset variable is recorded as empty, so at the end both unset and empty values are
    // restored as unset.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value != nullptr ? value : "");
    }
    // Only tmp and run are made here. The cache and home folders do not exist beforehand, so
    // Ensure must create them in the second and third cases.
    ASSERT_EQ(::mkdir(Path("tmp").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
    for (const Case& c : cases) {
        // Values become paths under the scratch folder. Null unsets the variable, so a value from
        // the surrounding shell cannot leak into a case.
        const auto set = [this](const char* name, const char* value) {
            if (value != nullptr)
                ::setenv(name, Path(value).c_str(), 1);
            else
                ::unsetenv(name);
        };
        set("TMPDIR", c.tmpdir);
        set("XDG_CACHE_HOME", c.cache);
        set("HOME", c.home);
        set("XDG_RUNTIME_DIR", "run");
        // No base is given, so it is taken from the environment as just set.
        CWorkFolder work;
        ASSERT_TRUE(work.Ensure()) << c.label << ": " << work.DescribeFailure();
        EXPECT_EQ(work.GetBase(), Path(c.expected)) << c.label;
        // Masking with 077 keeps only the group and other bits, which must all be clear whatever
        // the owner bits are.
        EXPECT_EQ(ModeOf(work.GetBase()) & 077, 0u) << c.label;
        // The folder holds an owner file of one line: the short program name, a space, the pid and
        // a newline, e.g. "prog 4321\n".
        const std::string owner = ReadText(work.GetPath() + "/owner");
        EXPECT_EQ(owner, std::string(program_invocation_short_name) + " " + std::to_string(::getpid()) + "\n")
            << c.label;
        // With true, folders of running programs are listed too. This folder is the only one in
        // its base, so exactly one entry comes back, marked running with this process's name and
        // pid.
        const std::vector<CWorkFolder::Leftover> listed = CWorkFolder::FindLeftovers(work.GetBase(), true);
        ASSERT_EQ(listed.size(), 1u) << c.label;
        EXPECT_TRUE(listed[0].running) << c.label;
        EXPECT_EQ(listed[0].program, program_invocation_short_name) << c.label;
        EXPECT_EQ(listed[0].pid, static_cast<long>(::getpid())) << c.label;
        // Without the flag, a folder whose program still runs is not a leftover.
        EXPECT_TRUE(CWorkFolder::FindLeftovers(work.GetBase()).empty()) << c.label << ": it runs";
        // LeftoverBases must still list XDG_RUNTIME_DIR, which is searched for leftovers even
        // though it is never chosen as a base.
        const std::vector<std::string> bases = CWorkFolder::LeftoverBases();
        EXPECT_NE(std::find(bases.begin(), bases.end(), Path("run")), bases.end())
            << "earlier versions' place";
    }
    for (const auto& [name, value] : saved) {
        if (value.empty())
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    }
}

// A folder of a program that ended without cleaning up, made as the program makes its own.
std::string MakeLeftover(const std::string& base, bool unsaved)
{
    // mkdtemp fills in the six Xs in place and creates the folder with mode 0700. data() gives the
    // writable buffer it needs.
    std::string path = base + "/velorin-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr)
        return std::string();
    // A whole data file and, next to it, a copy with an extra x suffix; dataFile must name the
    // first and not the copy.
    WriteText(path + "/velorin-abcdef.dat", "whole");
    WriteText(path + "/velorin-abcdef.datx", "a tool's copy, cut short");
    // The empty marker file is what makes a leftover report unsaved.
    if (unsaved)
        WriteText(path + "/unsaved", "");
    return path;
}

// Besides the running folder, the base holds two leftovers and a folder with a similar name that
// is not a working folder. Only the two leftovers may be found.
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
        // unsaved must be true exactly for the folder that has the marker.
        EXPECT_EQ(leftover.unsaved, leftover.path == unsaved);
        EXPECT_EQ(leftover.dataFile, leftover.path + "/velorin-abcdef.dat");
        EXPECT_TRUE(CWorkFolder::RemoveLeftover(leftover.path));
        EXPECT_FALSE(Exists(leftover.path));
    }
    // Its owner file names this live process, so removal must fail and the folder must remain.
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
    // mkdir's mode is reduced by the umask, so chmod then sets 01777: anyone may create entries,
    // but the sticky bit lets only an entry's owner delete or rename it.
    ASSERT_EQ(::mkdir(base.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(base.c_str(), 01777), 0);
    CWorkFolder work(base);
    const std::string file = work.NewFileName();
    ASSERT_FALSE(file.empty());
    // Known content, compared after the child ends to show that nothing altered it.
    WriteText(file, "secret");
    const std::string folder = work.GetPath();

    // Only the forked child drops root; the parent keeps its ids to check the result.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t OTHER = 61234;
        // Supplementary groups are dropped first, then the gid, then the uid, because once the uid
        // is no longer 0 the process may not change its groups. Any failure exits with 100, which
        // the parent reads as no permission to switch.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(OTHER, OTHER, OTHER) != 0
            || ::setresuid(OTHER, OTHER, OTHER) != 0)
            ::_exit(100);
        int succeeded = 0;
        // Each attempt sets its own bit when it succeeds, so the exit status is a mask of up to
        // seven bits telling which attempts got through.
        const auto attempt = [&succeeded](bool ok, int bit) {
            if (ok)
                succeeded |= 1 << bit;
        };
        attempt(::open(file.c_str(), O_RDONLY) >= 0, 0); // read
        attempt(::open(file.c_str(), O_WRONLY) >= 0, 1); // inject
        // Bit 2: creating a new file inside the private folder.
        attempt(::open((folder + "/planted").c_str(), O_WRONLY | O_CREAT, 0666) >= 0, 2);
        // Bit 3: placing a link at the file's name plus x.
        attempt(::symlink("/etc/passwd", (file + "x").c_str()) == 0, 3); // redirect a tool's copy
        attempt(::rename(file.c_str(), (base + "/stolen").c_str()) == 0, 4); // replace
        attempt(::unlink(file.c_str()) == 0, 5);
        // Bit 6 counts either removing the folder or moving it out of the way.
        attempt(::rmdir(folder.c_str()) == 0 || ::rename(folder.c_str(), (base + "/moved").c_str()) == 0, 6);
        ::_exit(succeeded);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "this root may not change its user id (no CAP_SETUID)";
    // 0 means no attempt succeeded. For example, 5 would mean bits 0 and 2: the file was read and
    // a file was planted.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of the attempts that succeeded";
    // The bytes must still be exactly the ones written before the fork.
    EXPECT_EQ(ReadBytes(file), std::vector<unsigned char>({ 's', 'e', 'c', 'r', 'e', 't' }));
}

} // namespace
