/*
 * Opens a pseudo-terminal pair in the constructor, makes the slave raw and the master
 * non-blocking, and lets the test read and write the master while a program uses the slave path.
 * Each descriptor is set to -1 once closed, or when opening failed, and later calls check for
 * that. The destructor releases the slave, then the master. WaitForSlaveOpen only tells anything
 * after ReleaseSlave, because the master's hang-up clears only when someone else opens the slave.
 */
#include "ptypair.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        // On failure both descriptors stay -1, so IsOpen() is false and ReadMaster and WriteMaster
        // stop at once.
        m_master = m_slave = -1;
        return;
    }
    m_slavePath = name;
    termios tio {};
    if (tcgetattr(m_slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
    }
    // Non-blocking, so a read with nothing left gives EAGAIN instead of stalling past ReadMaster's
    // deadline.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    ReleaseSlave();
    CloseMaster();
}

void PtyPair::ReleaseSlave()
{
    if (m_slave >= 0)
        close(m_slave);
    // Reset to -1 so a later call, such as the destructor's after an explicit release, never
    // closes the same descriptor twice.
    m_slave = -1;
}

void PtyPair::CloseMaster()
{
    if (m_master >= 0)
        close(m_master);
    m_master = -1;
}

std::string PtyPair::ReadMaster(size_t count, int timeoutMs)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && m_master >= 0) {
        // The time left is worked out again on each pass, so several partial reads share one
        // deadline: with 500 ms and data at 200 ms, the next poll waits about 300 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd p { m_master, POLLIN, 0 };
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(m_master, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return out;
}

bool PtyPair::WriteMaster(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size() && m_master >= 0) {
        const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p { m_master, POLLOUT, 0 };
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    // If the master is closed midway, the loop stops short and this gives false.
    return done == bytes.size();
}

bool PtyPair::WaitForSlaveOpen(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p { m_master, 0, 0 };
        if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
