#include "peerwatch.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

CPeerWatch::~CPeerWatch()
{
    Stop();
}

int CPeerWatch::Start(const std::string& path)
{
    Stop();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return errno;
    if (::inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_fd = fd;
    m_opens = 0;
    return 0;
}

void CPeerWatch::Stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_opens = 0;
}

bool CPeerWatch::Update()
{
    if (m_fd < 0)
        return false;
    const bool before = IsPeerOpen();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each open of the node is closed once, however many descriptors shared it.
            if (event->mask & IN_OPEN)
                ++m_opens;
            if ((event->mask & IN_CLOSE) && m_opens > 0)
                --m_opens;
            // Reports were lost: the count can no longer be trusted, so the side counts as
            // open and nothing waits for it for ever.
            if (event->mask & IN_Q_OVERFLOW)
                m_opens = 1;
            // The node went away with the pair.
            if (event->mask & IN_IGNORED)
                m_opens = 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return IsPeerOpen() != before;
}
