/*
 * Checks CVirtualPort against a real pseudo-terminal by opening its slave path the way another
 * program would. Each test first points XDG_RUNTIME_DIR at the fixture's scratch folder through
 * RuntimeDir, so that the port's link lands there, and then calls Create before anything else. The
 * tests cover detecting the peer and waiting for it, the link's place and lifetime, which line
 * settings the peer sees on opening, and counting or discarding bytes the peer has not yet read.
 */
#include "scratchdir.h"
#include "serialdevice.h"
#include "virtualport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// XDG_RUNTIME_DIR set (or unset) for one test, and put back afterwards.
class RuntimeDir {
public:
    // The old value is saved before it is overwritten, so the destructor can restore it; a null
    // `value` unsets the variable instead of setting it empty.
    explicit RuntimeDir(const char* value)
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old = old, m_hadOld = true;
        if (value != nullptr)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Restores exactly the state found at construction: the saved value if there was one,
    // otherwise no variable at all.
    ~RuntimeDir()
    {
        if (m_hadOld)
            ::setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// Gives the path a symbolic link points to, or "" when the call fails or the link is empty.
std::string LinkTarget(const std::string& link)
{
    char target[256] = {};
    // readlink does not add a terminator; reading at most 255 bytes into a zeroed 256-byte buffer
    // leaves the last byte as one.
    return ::readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

using VirtualPort = ScratchDirTest;

TEST_F(VirtualPort, TellsWhenTheOtherSideHasItOpenAndCarriesBytesBothWays)
{
    RuntimeDir runtime(Dir().c_str());
    CVirtualPort port;
    ASSERT_EQ(port.Create(), 0);
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(port.SlavePath().rfind("/dev/pts/", 0), 0u);
    EXPECT_FALSE(port.PeerIsOpen());

    const int peer = ::open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(port.PeerIsOpen());
    // Passing -1 means no stop descriptor; the peer is already open, so the wait returns at once.
    EXPECT_EQ(port.WaitForPeer(-1), CVirtualPort::WaitResult::PEER_OPENED);
    // Raw from the start: a carriage return and a byte that would be a control key arrive as they are.
    ASSERT_EQ(::write(port.MasterFd(), "a\r\x03", 3), 3);
    char got[8] = {};
    ASSERT_EQ(::read(peer, got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), "a\r\x03");
    ::close(peer);
    EXPECT_FALSE(port.PeerIsOpen());
}

TEST_F(VirtualPort, WaitingEndsWhenThePeerOpensOrWhenAskedToStop)
{
    RuntimeDir runtime(Dir().c_str());
    CVirtualPort port;
    ASSERT_EQ(port.Create(), 0);

    // The eventfd starts with a count of 1, so it is readable at once and the wait returns STOPPED
    // before any peer has opened.
    const int stop = ::eventfd(1, EFD_NONBLOCK);
    EXPECT_EQ(port.WaitForPeer(stop), CVirtualPort::WaitResult::STOPPED);
    ::close(stop);

    int peer = -1;
    // The peer opens 50 ms later, so WaitForPeer really has to block until the open happens.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer = ::open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    });
    EXPECT_EQ(port.WaitForPeer(-1), CVirtualPort::WaitResult::PEER_OPENED);
    opener.join();
    EXPECT_GE(peer, 0);
    ::close(peer);
}

TEST_F(VirtualPort, KeepsAStableLinkWhileItLives)
{
    struct Case {
        const char* runtime; // null: no runtime folder at all
        bool underRuntime;
    };
    const std::string runtimeFolder = Dir();
    // Covers an absolute runtime folder, no runtime folder, and a relative path; the relative path
    // gets the same /tmp fallback as none.
    const Case cases[] = { { runtimeFolder.c_str(), true }, { nullptr, false }, { "relative/path", false } };
    for (const Case& c : cases) {
        RuntimeDir runtime(c.runtime);
        std::string link;
        {
            CVirtualPort port;
            ASSERT_EQ(port.Create(), 0);
            link = port.LinkPath();
            if (c.underRuntime) {
                EXPECT_EQ(link, runtimeFolder + "/velorin/tty");
                struct stat st;
                ASSERT_EQ(::stat((runtimeFolder + "/velorin").c_str(), &st), 0);
                // Only the permission bits are compared: the folder must be 0700.
                EXPECT_EQ(st.st_mode & 0777, 0700u);
            } else {
                // A private folder of its own under /tmp.
                EXPECT_EQ(link.rfind("/tmp/velorin-", 0), 0u) << link;
                EXPECT_EQ(link.substr(link.size() - 4), "/tty");
            }
            EXPECT_EQ(LinkTarget(link), port.SlavePath());
        }
        EXPECT_FALSE(Exists(link)) << "the link goes with the port";
        if (!c.underRuntime) {
            // Cutting the 4-character "/tty" off the link leaves the port's private folder, which
            // must also be gone.
            EXPECT_FALSE(Exists(link.substr(0, link.size() - 4))) << "and so does its private folder";
        }
    }
}

TEST_F(VirtualPort, ALinkTakenOverByALaterPortIsLeftToIt)
{
    RuntimeDir runtime(Dir().c_str());
    CVirtualPort first;
    ASSERT_EQ(first.Create(), 0);
    CVirtualPort second;
    ASSERT_EQ(second.Create(), 0);
    // The second Create points the same link at its own slave, taking the link over.
    EXPECT_EQ(LinkTarget(first.LinkPath()), second.SlavePath());
    // The first port's cleanup must leave alone a link that now points to another port's slave.
    first.Destroy();
    EXPECT_EQ(LinkTarget(second.LinkPath()), second.SlavePath());
}

// The line is set up before the other side can open it, and left alone afterwards: what the
// software sets as it opens the port stays.
TEST_F(VirtualPort, TheLineIsSetBeforeTheOtherSideComesAndNeverAgain)
{
    RuntimeDir runtime(Dir().c_str());
    CVirtualPort port;
    // 19200 baud, 7 data bits, no parity, two stop bits; these must already hold when the peer
    // first opens.
    ASSERT_EQ(port.Create(19200, 7, PARITY_NONE, STOPBITS_TWO), 0);
    const int peer = ::open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    PortTermios tio {};
    ASSERT_EQ(PortGetTermios(peer, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 19200u);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
    ::close(peer);

    // One and a half stop bits is refused with EINVAL, even with 8 data bits.
    EXPECT_EQ(CVirtualPort().Create(9600, 8, PARITY_NONE, STOPBITS_ONE_HALF), EINVAL);
}

TEST_F(VirtualPort, WaitingForTheOtherSideEndsAtTheTimeout)
{
    RuntimeDir runtime(Dir().c_str());
    CVirtualPort port;
    ASSERT_EQ(port.Create(), 0);
    // Nobody has opened the slave, so the 100 ms limit ends the wait.
    EXPECT_EQ(port.WaitForPeer(-1, 100), CVirtualPort::WaitResult::TIMED_OUT);
    const int peer = ::open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(port.WaitForPeer(-1, 100), CVirtualPort::WaitResult::PEER_OPENED);
    ::close(peer);
}

TEST_F(VirtualPort, CountsWhatTheOtherSideHasNotReadAndCanTakeIt)
{
    RuntimeDir runtime(Dir().c_str());
    CVirtualPort port;
    ASSERT_EQ(port.Create(), 0);
    // Non-blocking, so the read below takes the 4 bytes and never waits.
    const int peer = ::open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(port.UnreadByPeer(), 0);
    ASSERT_EQ(::write(port.MasterFd(), "0123456789", 10), 10);
    // Gives the written bytes time to reach the slave's input queue before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(port.UnreadByPeer(), 10);
    char got[4];
    ASSERT_EQ(::read(peer, got, sizeof got), 4);
    EXPECT_EQ(port.UnreadByPeer(), 6);
    // Discards the 6 remaining bytes and returns how many there were.
    EXPECT_EQ(port.TakeUnread(), 6);
    EXPECT_EQ(port.UnreadByPeer(), 0);
    EXPECT_TRUE(port.PeerIsOpen()) << "looking does not disturb the other side";
    ::close(peer);
}

} // namespace
