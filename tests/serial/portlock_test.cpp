/*
 * Tests the serial port lock file and the lookup of who holds a port. CPortLock writes
 * "LCK..<device name>" into the folder it is given, holding this process id as ten right-aligned
 * digits and a newline. It refuses with EBUSY while the file names a live process, takes over
 * files that name an ended process or cannot be read, and on Release removes the file only if it
 * still names this process. Holder forks a child named "portholder" that stays alive, so lock
 * files and FindPortHolder can point at a live process other than the test. ScratchDirTest
 * supplies Dir() and Path().
 */
#include "portlock.h"
#include "ptypair.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process of this test that runs until it is killed, under a name of its own; it may hold a
// device open.
class Holder {
public:
    explicit Holder(const std::string& device = std::string())
    {
        // The pipe makes the constructor wait until the child has taken its name and opened the
        // device; otherwise a lookup could still see the parent's name. If the pipe cannot be
        // made, m_pid stays -1 and the destructor does nothing.
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_NAME, "portholder", 0, 0, 0);
            if (!device.empty() && ::open(device.c_str(), O_RDWR | O_NOCTTY) < 0)
                ::_exit(1);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
            // The child only sleeps, and it stays alive until the destructor sends SIGKILL.
            for (;;)
                ::pause();
        }
        char byte = 0;
        [[maybe_unused]] const ssize_t heard = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~Holder()
    {
        // Only the parent that forked a child kills and reaps it, so no zombie is left behind.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The id of a process that has ended.
pid_t DeadPid()
{
    // The child is reaped before its id is returned, so the id names no process until the kernel
    // hands it out again.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::string TenDigits(pid_t pid)
{
    char text[16];
    // "%10d\n" right-aligns the id in ten columns. Pid 4321 gives six spaces, "4321" and a
    // newline: 11 characters, which fit in text[16] with the terminator.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string ReadText(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

using PortLock = ScratchDirTest;

TEST_F(PortLock, WritesItsPidAsTerminalProgramsDoAndRemovesItsOwnFileOnly)
{
    CPortLock lock;
    ASSERT_EQ(lock.Acquire("/dev/ttyS0", Dir()), 0);
    EXPECT_EQ(lock.LockPath(), Path("LCK..ttyS0"));
    EXPECT_EQ(ReadText(Path("LCK..ttyS0")), TenDigits(::getpid()));

    // A second lock in this process is refused and names this process.
    CPortLock second;
    // The lock goes by the file, not by the process, so even this process is refused while the
    // first lock stands.
    EXPECT_EQ(second.Acquire("/dev/ttyS0", Dir()), EBUSY);
    EXPECT_EQ(second.Holder().pid, ::getpid());
    lock.Release();
    EXPECT_FALSE(Exists(Path("LCK..ttyS0")));

    // A file that someone else put in its place since is left alone.
    ASSERT_EQ(lock.Acquire("/dev/ttyS0", Dir()), 0);
    Holder other;
    // Another live process's id overwrites the file while the lock is still held, so Release must
    // see that the file no longer names this process.
    WriteText(Path("LCK..ttyS0"), TenDigits(other.Pid()));
    lock.Release();
    EXPECT_EQ(ReadText(Path("LCK..ttyS0")), TenDigits(other.Pid()));
}

TEST_F(PortLock, ALiveHolderIsNamedAndAStaleLockIsTakenOver)
{
    Holder other;
    const pid_t dead = DeadPid();
    // The raw four bytes of the id in host order stand for the old binary lock format.
    int32_t binary = other.Pid();
    const struct {
        const char* what;
        std::string content;
        int result;
        pid_t holder;
    } cases[] = {
        { "live, ten digits", TenDigits(other.Pid()), EBUSY, other.Pid() },
        { "live, no padding", std::to_string(other.Pid()) + "\n", EBUSY, other.Pid() },
        { "live, old binary form", std::string(reinterpret_cast<const char*>(&binary), sizeof binary), EBUSY,
            other.Pid() },
        { "ended process", TenDigits(dead), 0, 0 },
        { "empty", "", 0, 0 },
        { "rubbish", "not a pid\n", 0, 0 },
    };
    // Each case writes fresh content first. Live holders must leave the file byte for byte as it
    // was, while stale, empty or unreadable files are replaced by this process's own ten-digit
    // line.
    for (const auto& c : cases) {
        WriteText(Path("LCK..ttyUSB3"), c.content);
        CPortLock lock;
        EXPECT_EQ(lock.Acquire("/dev/ttyUSB3", Dir()), c.result) << c.what;
        EXPECT_EQ(lock.Holder().pid, c.holder) << c.what;
        if (c.result == EBUSY) {
            // The name comes from the running holder process, which set it with prctl.
            EXPECT_EQ(lock.Holder().name, "portholder") << c.what;
            EXPECT_EQ(PortHolderText(lock.Holder()),
                "in use by portholder (pid " + std::to_string(other.Pid()) + ")");
            EXPECT_EQ(ReadText(Path("LCK..ttyUSB3")), c.content) << "a live lock is never touched";
        } else {
            EXPECT_EQ(ReadText(Path("LCK..ttyUSB3")), TenDigits(::getpid())) << c.what;
        }
    }
}

TEST_F(PortLock, WithoutAWritableFolderThePortIsUsedButAnotherLockStillCounts)
{
    CPortLock lock;
    // A folder that cannot hold the file still lets the port be used; there is no lock, so
    // LockPath is empty.
    EXPECT_EQ(lock.Acquire("/dev/ttyS1", Path("no-such-folder")), 0);
    EXPECT_TRUE(lock.LockPath().empty());

    Holder other;
    WriteText(Path("LCK..ttyS1"), TenDigits(other.Pid()));
    // LockFileHolder only reads the file; it still reports a holder found in the real folder.
    EXPECT_EQ(LockFileHolder("/dev/ttyS1", Dir()).pid, other.Pid());
    // With no file for ttyS2, the pid is 0.
    EXPECT_EQ(LockFileHolder("/dev/ttyS2", Dir()).pid, 0);
}

TEST_F(PortLock, EveryNameOfADeviceMeetsOneLockFile)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    ASSERT_EQ(::symlink(pty.SlavePath().c_str(), Path("by-id-link").c_str()), 0);
    // own is the last path component of the pty slave's path, e.g. "/dev/pts/3" gives "3".
    const std::string own = pty.SlavePath().substr(pty.SlavePath().rfind('/') + 1);
    EXPECT_EQ(CPortLock::LockFileName(pty.SlavePath()), "LCK.." + own);
    // The symlink resolves to the device, so both names meet the same lock file.
    EXPECT_EQ(CPortLock::LockFileName(Path("by-id-link")), "LCK.." + own);
    // A path that does not exist falls back to its own last component.
    EXPECT_EQ(CPortLock::LockFileName("/dev/no-such-ttyX9"), "LCK..no-such-ttyX9");
}

TEST(PortHolder, IsFoundAmongTheProcessesThatHaveTheDeviceOpen)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    // The test's own slave descriptor is given up first, so before Holder opens the device nobody
    // is found (pid 0).
    pty.ReleaseSlave();
    EXPECT_EQ(FindPortHolder(pty.SlavePath()).pid, 0);
    Holder other(pty.SlavePath());
    const PortHolder found = FindPortHolder(pty.SlavePath());
    EXPECT_EQ(found.pid, other.Pid());
    EXPECT_EQ(found.name, "portholder");
    EXPECT_EQ(PortHolderText(PortHolder()), "in use by another program");
    // With no name, the text gives the bare process id.
    EXPECT_EQ(PortHolderText(PortHolder { 42, "" }), "in use by process 42");
}

} // namespace
