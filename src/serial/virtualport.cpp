#include "virtualport.h"

#include "serialdevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* LINK_NAME = "tty";
// How often the other end is looked at: often when no open can be watched for (no inotify),
// seldom as a safety net when it can.
constexpr int RECHECK_MS = 20;
constexpr int WATCHED_RECHECK_MS = 250;

std::string ReadLink(const std::string& path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// $XDG_RUNTIME_DIR/velorin when it is, or can be made, a folder of ours that only we can enter.
std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return std::string();
    std::string folder = std::string(runtime) + "/velorin";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 0077) != 0)
        return std::string();
    return folder;
}

} // namespace

CVirtualPort::~CVirtualPort()
{
    Destroy();
}

int CVirtualPort::Create(int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits)
{
    Destroy();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return errno;
    const auto fail = [master](int error) {
        ::close(master);
        return error;
    };
    // Line settings made on the master act on the other end. They are made while the other end
    // is still locked (nobody can open it before unlockpt), and never again afterwards.
    PortTermios tio {};
    if (PortGetTermios(master, &tio) != 0)
        return fail(errno);
    if (const int error = ApplyLineSettings(tio, speed, dataBits, parity, stopBits))
        return fail(error);
    if (PortSetTermios(master, &tio) != 0)
        return fail(errno);
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0)
        return fail(errno);
    // Opened once and closed again, the slave reads as hung up on the master until the other
    // side opens it: that is how PeerIsOpen tells.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const int error = errno;
        ::close(master);
        return error;
    }
    // The settings stay with the pair while the master is open, whoever opens the slave later.
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = master;
    m_slavePath = name;
    MakeLink();
    return 0;
}

void CVirtualPort::MakeLink()
{
    std::string folder = RuntimeFolder();
    if (folder.empty()) {
        char pattern[] = "/tmp/velorin-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        folder = m_privateFolder = pattern;
        // Locked while the port lives, as working folders are, so that no cleaner of leftover
        // folders takes it for the folder of a program that has ended.
        m_privateFolderFd = ::open(pattern, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_privateFolderFd >= 0)
            ::flock(m_privateFolderFd, LOCK_EX | LOCK_NB);
    }
    const std::string link = folder + "/" + LINK_NAME;
    // Made under a name of its own and renamed over the old link, so the link is never missing
    // or half made for a reader.
    const std::string temp = link + "." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(m_slavePath.c_str(), temp.c_str()) != 0)
        return;
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        ::unlink(temp.c_str());
        return;
    }
    m_linkPath = link;
}

void CVirtualPort::Destroy()
{
    // Another run may have taken the link over since; then it is theirs to remove.
    if (!m_linkPath.empty() && ReadLink(m_linkPath) == m_slavePath)
        ::unlink(m_linkPath.c_str());
    if (!m_privateFolder.empty())
        ::rmdir(m_privateFolder.c_str());
    if (m_privateFolderFd >= 0)
        ::close(m_privateFolderFd);
    m_privateFolderFd = -1;
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    m_slavePath.clear();
    m_linkPath.clear();
    m_privateFolder.clear();
}

bool CVirtualPort::PeerIsOpen() const
{
    if (m_master < 0)
        return false;
    pollfd p { m_master, 0, 0 };
    return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

CVirtualPort::WaitResult CVirtualPort::WaitForPeer(int stopFd, int64_t timeoutMs) const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline
        = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    if (m_master < 0)
        return WaitResult::FAILED;
    // An open of the slave shows as an inotify event; without inotify the pair is looked at
    // every few milliseconds instead.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && ::inotify_add_watch(watch, m_slavePath.c_str(), IN_OPEN) < 0) {
        ::close(watch);
        watch = -1;
    }
    WaitResult result = WaitResult::PEER_OPENED;
    // Bytes waiting from the other side show that it came, even if it has gone again.
    const auto dataWaiting = [this] {
        pollfd p { m_master, POLLIN, 0 };
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    };
    while (!PeerIsOpen() && !dataWaiting()) {
        int wait = watch >= 0 ? WATCHED_RECHECK_MS : RECHECK_MS;
        if (timeoutMs >= 0) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result = WaitResult::TIMED_OUT;
                break;
            }
            wait = static_cast<int>(std::min<int64_t>(wait, left));
        }
        pollfd fds[2] = { { watch, POLLIN, 0 }, { stopFd, POLLIN, 0 } };
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) {
            result = WaitResult::FAILED;
            break;
        }
        if (fds[1].revents != 0) {
            result = WaitResult::STOPPED;
            break;
        }
        if (fds[0].revents != 0) {
            // Someone opened it: looked at again at once. A quick writer that has closed it
            // again already shows by the bytes it left waiting.
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) { }
        }
    }
    if (watch >= 0)
        ::close(watch);
    return result;
}

long CVirtualPort::UnreadByPeer() const
{
    if (m_master < 0)
        return -1;
    // Looked at through a descriptor of our own on the other end; while the other side still
    // has it open, closing ours again changes nothing for it.
    const int look = ::open(m_slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (look < 0)
        return -1;
    int held = 0;
    const bool known = ::ioctl(look, FIONREAD, &held) == 0;
    ::close(look);
    return known ? held : -1;
}

long CVirtualPort::TakeUnread() const
{
    if (m_master < 0)
        return -1;
    const int take = ::open(m_slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (take < 0)
        return -1;
    long count = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(take, buffer, sizeof buffer);
        if (got > 0) {
            count += got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // More may still be on its way into the line's buffer: a short look again.
        pollfd p { take, POLLIN, 0 };
        if (got < 0 && errno == EAGAIN && ::poll(&p, 1, 20) > 0 && (p.revents & POLLIN))
            continue;
        break;
    }
    ::close(take);
    return count;
}
