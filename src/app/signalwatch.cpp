/*
 * Signals reach the event loop through a pipe. The constructor makes the pipe, publishes its write
 * end in g_writeEnd and only then installs OnSignal for the watched signals. The notifier on the
 * read end calls ReadPipe, which turns each byte back into one Received. The destructor puts the
 * default handling back before it clears g_writeEnd and closes the pipe, so a signal arriving
 * during teardown never writes to a closed descriptor.
 */
#include "signalwatch.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int WATCHED[] = { SIGTERM, SIGINT, SIGHUP };
// Shared with the handler, which can only read globals; -1 while no pipe is open, so a signal then
// writes nothing.
std::atomic<int> g_writeEnd { -1 };

extern "C" void OnSignal(int signalNumber)
{
    // The handler's write can change errno, and the interrupted code must find the value it had.
    const int savedErrno = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        // One byte per signal, so ReadPipe can split a burst back into separate signals.
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds enough wake-ups; nothing more can be done here.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

} // namespace

CSignalWatch::CSignalWatch(QObject* parent)
    : QObject(parent)
{
    // O_NONBLOCK keeps a full pipe from blocking the handler and lets ReadPipe stop at empty. On
    // failure m_notifier stays null, which IsActive reports and the destructor checks.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    g_writeEnd.store(m_pipe[1]);
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CSignalWatch::ReadPipe);

    struct sigaction action { };
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by the handler are resumed instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : WATCHED)
        ::sigaction(number, &action, nullptr);
}

CSignalWatch::~CSignalWatch()
{
    if (m_notifier == nullptr)
        return;
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : WATCHED)
        ::sigaction(number, &action, nullptr);
    g_writeEnd.store(-1);
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void CSignalWatch::ReadPipe()
{
    unsigned char numbers[16];
    ssize_t got;
    // Reads until the non-blocking pipe is empty, so one notification covers every signal queued
    // since the last one.
    while ((got = ::read(m_pipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            emit Received(numbers[i]);
    }
}
