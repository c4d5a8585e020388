/*
 * Exercises CSafeSave, which is begun on a target path, hands out a folder descriptor and a
 * temporary name to write into, and on Commit puts the written data at the target. The Save helper
 * drives that order of calls (Begin, openat relative to the folder descriptor, write, then Commit
 * or not). Each test then inspects the filesystem with lstat, stat and sorted listings. The cases
 * cover links kept as links, a folder renamed mid-save, leftovers of a killed save, links and
 * files planted in shared folders, the temporary's mode, pipes and descriptors, and rewriting the
 * temporary's path in messages.
 */
#include "otheruser.h"
#include "posixfile.h"
#include "safesave.h"
#include "scratchdir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Begins a save, writes `text` into the temporary and commits when asked.
int Save(const std::string& path, const std::string& text, bool commit = true)
{
    // Begin must succeed before GetFolderFd and GetTempName are used; its error number is returned
    // unchanged, so callers can compare it with ENOENT or the CPosixFile error codes.
    CSafeSave save;
    if (const int error = save.Begin(path); error != 0)
        return error;
    // The temporary is opened through the folder descriptor Begin kept, not by its full path, and
    // O_NOFOLLOW makes the open fail if the temporary's name has become a symlink.
    const int fd = ::openat(save.GetFolderFd(), save.GetTempName().c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    // A short write counts as a failure; the descriptor is closed either way before the result is
    // used.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // EIO stands for any short or failed write, because errno is not kept across the close above.
    if (!written)
        return EIO;
    // With commit false the CSafeSave is destroyed without Commit, and the tests expect the target
    // untouched and no temporary left behind.
    return commit ? save.Commit() : 0;
}

// Sorted so that listings compare equal whatever order the directory returns; dot-files are
// included, which is how leftover temporaries are detected.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives text in the same byte-vector form ReadBytes returns, so the two compare directly.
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
    // A relative link into real/, whose file has mode 0640, so the test can check both where the
    // data lands and that the mode survives.
    ASSERT_EQ(::symlink("real/file.ser", Path("link.ser").c_str()), 0);

    // Saving through the link must write the file it points to, not turn link.ser into a regular
    // file.
    ASSERT_EQ(Save(Path("link.ser"), "new"), 0);
    struct stat st;
    ASSERT_EQ(::lstat(Path("link.ser").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(Path("real/file.ser")), B("new"));
    ASSERT_EQ(::stat(Path("real/file.ser").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its permissions";
    // Only file.ser remains in real, so no temporary is left in the folder of the resolved file.
    EXPECT_EQ(Names(Path("real")), std::vector<std::string> { "file.ser" });
}

// The folder is swapped for a link to another one while the data is being written: the file
// still lands in the folder that was chosen, and nothing reaches the other one.
TEST_F(SafeSaveTest, AFolderSwappedDuringTheSaveCannotRedirectIt)
{
    ASSERT_EQ(::mkdir(Path("chosen").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0755), 0);
    CSafeSave save;
    // The folder is fixed at Begin: after this, chosen is renamed to moved and a symlink named
    // chosen is made to point at elsewhere.
    ASSERT_EQ(save.Begin(Path("chosen/out.ser")), 0);
    ASSERT_EQ(::rename(Path("chosen").c_str(), Path("moved").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", Path("chosen").c_str()), 0);
    // Commit must act on the folder opened at Begin, so the file appears in moved and the new
    // chosen link is never followed.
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
    // Named in the same pattern as a temporary but for other.ser, so the cleanup of data.ser's
    // leftovers must leave it in place.
    WriteText(Path(".other.ser.velorin-abcdef"), "another target's");
    // The half-done save runs in a child so that SIGKILL ends it without destructors or cleanup,
    // while the parent keeps the test running.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSafeSave save;
        if (save.Begin(target) == 0) {
            const int fd = ::openat(save.GetFolderFd(), save.GetTempName().c_str(), O_WRONLY);
            // The write's result is not checked because the process is killed straight after.
            [[maybe_unused]] const ssize_t written = ::write(fd, "half", 4);
            ::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFSIGNALED confirms the child died by the signal; _exit(1) would mean Begin had failed.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Three names: data.ser, the other target's file and the temporary the killed save left.
    ASSERT_EQ(Names(Dir()).size(), 3u) << "the killed save left its temporary";
    EXPECT_EQ(ReadBytes(target), B("before"));

    // This save to the same target is expected to remove the stale temporary while the other
    // target's file stays.
    ASSERT_EQ(Save(target, "after"), 0);
    EXPECT_EQ(ReadBytes(target), B("after"));
    EXPECT_EQ(Names(Dir()), (std::vector<std::string> { ".other.ser.velorin-abcdef", "data.ser" }));
}

TEST_F(SafeSaveTest, WithoutCommitTheTargetStaysAsItWas)
{
    WriteText(Path("keep.ser"), "kept");
    // Save returns 0 here because Commit is never called, so no error can come from it.
    ASSERT_EQ(Save(Path("keep.ser"), "lost", false), 0);
    EXPECT_EQ(ReadBytes(Path("keep.ser")), B("kept"));
    EXPECT_EQ(Names(Dir()), std::vector<std::string> { "keep.ser" });
    // A missing folder is reported by Begin as ENOENT, and Save returns it before opening
    // anything.
    EXPECT_EQ(Save(Path("no such folder/x.ser"), "x"), ENOENT);
}

// Where a save to a name in a shared folder (/tmp) lands, with links and files planted there by
// the user or by another one. What is refused leaves every file as it was and no temporary
// behind.
TEST_F(SafeSaveTest, SharedFolderLinksAndFilesAreFollowedOnlyAsTheKernelWould)
{
    // What is planted at the output name, or around it, before the save runs.
    enum Plant {
        OWN_LINK,
        FOREIGN_LINK,
        FOLDER_OWNERS_LINK,
        FOREIGN_LINK_PRIVATE_FOLDER,
        FOREIGN_FILE,
        OWN_LINK_TO_FOREIGN_FILE,
        DANGLING,
        DANGLING_TWICE,
        LINK_TO_FOLDER,
        LINK_TO_CLOSED_DESCRIPTOR
    };
    const struct {
        const char* what;
        Plant plant;
        bool otherUser; // needs a second user, so root
        // Expected result of both Check and Save: 0, an errno value or a CPosixFile error code.
        int error;
    } cases[] = {
        { "the user's own link", OWN_LINK, false, 0 },
        { "another user's link", FOREIGN_LINK, true, CPosixFile::ERROR_FOREIGN_LINK },
        { "a link of the folder's owner", FOLDER_OWNERS_LINK, true, 0 },
        { "another user's link in a folder only its owner writes to", FOREIGN_LINK_PRIVATE_FOLDER, true, 0 },
        { "another user's file, writable by all and set-uid", FOREIGN_FILE, true,
            CPosixFile::ERROR_FOREIGN_FILE },
        { "the user's own link to another user's file", OWN_LINK_TO_FOREIGN_FILE, true,
            CPosixFile::ERROR_FOREIGN_FILE },
        { "a link to nothing", DANGLING, false, CPosixFile::ERROR_DANGLING_LINK },
        { "a link to a link to nothing", DANGLING_TWICE, false, CPosixFile::ERROR_DANGLING_LINK },
        { "a link to a folder", LINK_TO_FOLDER, false, EISDIR },
        { "a link to a descriptor that is not open", LINK_TO_CLOSED_DESCRIPTOR, false,
            CPosixFile::ERROR_DANGLING_LINK },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that need files owned by a second user are reported and skipped when
        // CanActAsOtherUser is false, so the rest still run unprivileged.
        if (c.otherUser && !CanActAsOtherUser()) {
            std::printf("skipped \"%s\": only root can plant files as another user\n", c.what);
            continue;
        }
        // Each case gets its own base holding a home folder with the victim file and a shared
        // folder from MakeSharedFolder, so one case's plants cannot affect another.
        const std::string base = Path("case" + std::to_string(index++));
        const std::string home = base + "/home";
        const std::string shared = base + "/tmp";
        ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        ASSERT_TRUE(MakeSharedFolder(shared));
        const std::string victim = home + "/notes.txt";
        WriteText(victim, "notes");
        std::string out = shared + "/velcap.ser";
        // Where the save is expected to land when it is not refused.
        std::string landing = victim;
        switch (c.plant) {
        case OWN_LINK:
            ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
            break;
        case FOREIGN_LINK:
            ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
            ASSERT_TRUE(GiveToOtherUser(out));
            break;
        case FOLDER_OWNERS_LINK:
            // The shared folder is handed to the other user first, so the link planted in it
            // belongs to the folder's owner.
            ASSERT_TRUE(GiveToOtherUser(shared));
            ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
            ASSERT_TRUE(GiveToOtherUser(out));
            break;
        case FOREIGN_LINK_PRIVATE_FOLDER:
            // The link is placed in base, a 0755 folder of the test user, not in the shared
            // folder.
            out = base + "/velcap.ser";
            ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
            ASSERT_TRUE(GiveToOtherUser(out));
            break;
        case FOREIGN_FILE:
            WriteText(out, "theirs");
            ASSERT_TRUE(GiveToOtherUser(out));
            // Set-uid plus writable by all, applied after the ownership has been handed over.
            ASSERT_EQ(::chmod(out.c_str(), 04666), 0);
            landing.clear();
            break;
        case OWN_LINK_TO_FOREIGN_FILE:
            // Here it is the victim that belongs to the other user, while the link at out is the
            // test user's own.
            ASSERT_TRUE(GiveToOtherUser(victim));
            ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
            break;
        case DANGLING:
            ASSERT_EQ(::symlink((home + "/none.ser").c_str(), out.c_str()), 0);
            break;
        case DANGLING_TWICE:
            ASSERT_EQ(::symlink((home + "/none.ser").c_str(), (home + "/hop").c_str()), 0);
            // A relative link resolved from the shared folder to ../home/hop, which is itself a
            // link to a missing file, so two hops lead to nothing.
            ASSERT_EQ(::symlink("../home/hop", out.c_str()), 0);
            break;
        case LINK_TO_FOLDER:
            ASSERT_EQ(::symlink(home.c_str(), out.c_str()), 0);
            break;
        case LINK_TO_CLOSED_DESCRIPTOR:
            // Points at a descriptor number expected not to be open in the test process.
            ASSERT_EQ(::symlink("/proc/self/fd/987", out.c_str()), 0);
            break;
        }
        const std::vector<std::string> homeBefore = Names(home);
        const std::vector<std::string> sharedBefore = Names(shared);
        // Only the planted foreign file has content at out to compare afterwards; for link plants
        // the content check is skipped.
        const std::string outBefore = c.plant == FOREIGN_FILE ? "theirs" : "";

        // Check and Save are expected to give the same answer for every plant.
        EXPECT_EQ(CSafeSave::Check(out), c.error);
        EXPECT_EQ(Save(out, "recording"), c.error);
        if (c.error == 0) {
            EXPECT_EQ(ReadBytes(landing), B("recording"));
            struct stat st;
            ASSERT_EQ(::lstat(out.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        } else {
            EXPECT_EQ(ReadBytes(victim), B("notes"));
            if (!outBefore.empty()) {
                EXPECT_EQ(ReadBytes(out), B(outBefore));
            }
        }
        // Neither folder may gain or lose a name, whether the save landed or was refused, so no
        // temporary is left in either.
        EXPECT_EQ(Names(home), homeBefore);
        EXPECT_EQ(Names(shared), sharedBefore);
    }
}

// The temporary is the user's alone while it is written, and the file that replaces the target
// has what the user meant: the permissions of the user's file it replaces, or those a new file
// gets, and never a set-id or sticky bit.
TEST_F(SafeSaveTest, TheTemporaryIsPrivateUntilCompleteAndGetsOnlyTheIntendedMode)
{
    // newFileMode -1 leaves the mode to Begin's default, which the cases show follows the umask:
    // 0666 under umask 027 gives 0640.
    const struct {
        const char* what;
        int existingMode; // -1: no file yet
        int newFileMode;
        mode_t umask;
        mode_t expected;
    } cases[] = {
        { "the user's file keeps its mode", 0640, -1, 022, 0640 },
        { "a file open to all stays so", 0666, -1, 077, 0666 },
        { "set-uid is not carried over", 04755, -1, 022, 0755 },
        { "set-gid and sticky are not carried over", 03775, -1, 022, 0775 },
        { "a new file as the umask says", -1, -1, 027, 0640 },
        { "a new file with the mode asked for", -1, 0600, 022, 0600 },
        { "a mode asked for with set-uid", -1, 04700, 022, 0700 },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = Path("mode" + std::to_string(index++) + ".ser");
        if (c.existingMode >= 0) {
            WriteText(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        // The umask is changed only around Begin and restored right away, so the mode of a new
        // file is settled at Begin and the rest of the process is unaffected.
        const mode_t before = ::umask(c.umask);
        CSafeSave save;
        const int begun = save.Begin(target, c.newFileMode);
        ::umask(before);
        ASSERT_EQ(begun, 0);
        struct stat st;
        // AT_SYMLINK_NOFOLLOW examines the temporary itself; it must be 0600 even when the final
        // mode will be wider.
        ASSERT_EQ(::fstatat(save.GetFolderFd(), save.GetTempName().c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "while it is written";
        ASSERT_EQ(save.Commit(), 0);
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // For example an existing 04755 comes out 0755 with set-uid dropped, and an existing 0666
        // stays 0666 under umask 077 because a kept mode is not masked.
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
}

// A pipe or a terminal cannot be replaced; it is written to, and only with a complete file: a save
// that is not committed sends nothing. Nothing is left in the folder of temporaries.
TEST_F(SafeSaveTest, PipesAndDescriptorsAreWrittenAsStreams)
{
    enum Kind { FIFO, LINK_TO_FIFO, DESCRIPTOR, LINK_TO_DESCRIPTOR, DEV_FD };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {
        { "a named pipe", FIFO },
        { "a link to a named pipe", LINK_TO_FIFO },
        { "a descriptor by its number", DESCRIPTOR },
        { "a link to a descriptor (as /dev/stdout is)", LINK_TO_DESCRIPTOR },
        { "/dev/fd/N", DEV_FD },
    };
    // TMPDIR points here during the loop and the old value is restored at the end; after each case
    // this folder must still be empty.
    ASSERT_EQ(::mkdir(Path("temp").c_str(), 0700), 0);
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied because the string getenv returned may not survive the setenv below.
    const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
    ::setenv("TMPDIR", Path("temp").c_str(), 1);
    int index = 0;
    for (const auto& c : cases) {
        // Each kind runs twice, committed and not, with a fresh name each time.
        for (const bool commit : { true, false }) {
            SCOPED_TRACE(std::string(c.what) + (commit ? "" : ", not committed"));
            const std::string name = Path("stream" + std::to_string(index++));
            int pipeFds[2] = { -1, -1 };
            if (c.kind == FIFO || c.kind == LINK_TO_FIFO) {
                const std::string fifo = c.kind == FIFO ? name : name + ".fifo";
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                if (c.kind == LINK_TO_FIFO) {
                    ASSERT_EQ(::symlink(fifo.c_str(), name.c_str()), 0);
                }
                // The save waits for a reader as a shell's redirection would.
                pipeFds[0] = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(pipeFds[0], 0);
            } else {
                // For the descriptor kinds an anonymous pipe's write end is named by its number
                // under /proc/self/fd; O_CLOEXEC keeps both ends out of any child process.
                ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
                const std::string number = "/proc/self/fd/" + std::to_string(pipeFds[1]);
                if (c.kind == LINK_TO_DESCRIPTOR) {
                    ASSERT_EQ(::symlink(number.c_str(), name.c_str()), 0);
                }
            }
            // With write end 5, for example, DESCRIPTOR saves to /proc/self/fd/5 and DEV_FD to
            // /dev/fd/5; the FIFO and link kinds save to name.
            const std::string target = c.kind == DESCRIPTOR ? "/proc/self/fd/" + std::to_string(pipeFds[1])
                : c.kind == DEV_FD                          ? "/dev/fd/" + std::to_string(pipeFds[1])
                                                            : name;
            EXPECT_EQ(Save(target, "streamed", commit), 0);
            // pipeFds[1] stays -1 for FIFOs; closing the write end lets the read loop reach end of
            // file instead of blocking, and the FIFO's read end is non-blocking, so the loop stops
            // when no data remains.
            if (pipeFds[1] >= 0)
                ::close(pipeFds[1]);
            std::string got;
            char buffer[64];
            for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
                got.append(buffer, static_cast<size_t>(n));
            ::close(pipeFds[0]);
            // An uncommitted save must have sent nothing at all to the stream.
            EXPECT_EQ(got, commit ? "streamed" : "");
            EXPECT_TRUE(Names(Path("temp")).empty());
            struct stat st;
            if (c.kind == LINK_TO_FIFO || c.kind == LINK_TO_DESCRIPTOR) {
                ASSERT_EQ(::lstat(name.c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
            }
        }
    }
    // Puts TMPDIR back as it was, or removes it if it was unset, so later tests see the original
    // environment.
    if (oldTmp != nullptr)
        ::setenv("TMPDIR", keptTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(SafeSaveText, MentionTargetShowsTheUsersPathForTheTemporary)
{
    // A temporary's path as it could appear in a message: MentionTarget is expected to replace
    // every occurrence with the user's name, leave text without it alone, and change nothing when
    // the temporary is empty.
    const std::string temp = "/proc/self/fd/7/.out.txt.velorin-AbC123";
    EXPECT_EQ(MentionTarget(temp + ", line 2: " + temp + ": full", temp, "out.txt"),
        "out.txt, line 2: out.txt: full");
    EXPECT_EQ(MentionTarget("nothing of it", temp, "out.txt"), "nothing of it");
    EXPECT_EQ(MentionTarget("x", "", "out.txt"), "x");
}

} // namespace
