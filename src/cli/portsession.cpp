/*
 * Runs a port session for the command line. It opens a real or network port through the serial
 * worker, or creates a virtual port, waits for its other side and hands the worker the master
 * side. The worker's callback queues events and received chunks under a mutex and wakes the main
 * thread through an eventfd. Wait polls that eventfd, a signalfd for stop signals and a timerfd
 * for a deadline, and returns the queued events one per call.
 */
#include "portsession.h"

#include "cliargs.h"
#include "clock.h"
#include "networkportname.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

int64_t MonotonicNs()
{
    return CSteadyClock().GetCount();
}

// Blocks SIGINT, SIGTERM and SIGHUP for the calling thread, and threads it starts later inherit
// this. Returns a non-blocking signalfd reporting them, or -1. The previous mask goes into oldMask
// so the destructor can restore it.
int BlockStopSignals(sigset_t& oldMask)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stops, &oldMask);
    return ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

CPortSession::CPortSession(const CliOptions& options, std::FILE* out, std::FILE* err)
    : m_options(options)
    , m_out(out)
    , m_err(err)
{
    // Blocked before the worker starts, so the signals reach only the signalfd.
    m_signalFd = BlockStopSignals(m_oldMask);
    // The worker writes to this eventfd to end the main thread's poll. The timerfd carries Wait's
    // deadline as an absolute CLOCK_MONOTONIC time.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

CPortSession::~CPortSession()
{
    // The worker goes first, since its callback writes to the wake descriptor closed below.
    m_serial.Shutdown();
    if (m_heldSlave >= 0)
        ::close(m_heldSlave);
    m_virtual.Destroy();
    // A stop request already seen must not strike again once the signals are let through.
    if (m_signalFd >= 0) {
        signalfd_siginfo info;
        while (::read(m_signalFd, &info, sizeof info) > 0) { }
    }
    for (int fd : { m_wakeFd, m_signalFd, m_timerFd }) {
        if (fd >= 0)
            ::close(fd);
    }
    ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

std::string CPortSession::Start(bool receive, bool& stopped)
{
    stopped = false;
    m_receive = receive;
    if (m_signalFd < 0 || m_wakeFd < 0 || m_timerFd < 0)
        return std::string("cannot wait for events: ") + std::strerror(errno);
    if (!m_serial.Start([this](SerialEvent event, CSerialWnd*) { OnSerialEvent(event); }))
        return "cannot start the serial worker";

    const bool interactive = !m_options.quiet && ::isatty(::fileno(m_err));
    if (!m_options.virtualPort) {
        m_portName = PortPath(m_options.port);
        // The open timeout is in seconds and is rounded up to whole milliseconds, so 0.0012 s
        // becomes 2 ms.
        if (m_options.openTimeout > 0)
            m_serial.SetConnectTimeout(static_cast<int>(std::ceil(m_options.openTimeout * 1000.0)));
        if (interactive && NetworkPortName::Parse(m_portName).kind == NetworkPortName::Kind::TCP)
            std::fprintf(
                m_err, "%s is raw TCP: the line settings are the server's own\n", m_portName.c_str());
        LineSettings line = m_options.line;
        line.port = m_portName;
        m_serial.RequestOpen(line);
        return std::string();
    }

    // For a virtual port, the pair is made here with the line settings. The worker gets the master
    // side only after the other side opened the slave, or at once with --no-wait.
    if (const int error = m_virtual.Create(
            m_options.line.baud, m_options.line.dataBits, m_options.line.parity, m_options.line.stopBits))
        return std::string("cannot create a virtual port: ") + std::strerror(error);
    m_offeredAtNs = MonotonicNs();
    m_portName = m_virtual.SlavePath();
    // The first line of the output is the path a script hands to the other software.
    std::fprintf(m_out, "%s\n", m_portName.c_str());
    std::fflush(m_out);
    if (interactive) {
        std::fprintf(m_err, "Virtual port %s%s%s\n", m_portName.c_str(),
            m_virtual.LinkPath().empty() ? "" : ", also at ", m_virtual.LinkPath().c_str());
    }
    if (m_options.noWait) {
        m_heldSlave = ::open(m_portName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } else {
        if (interactive)
            std::fprintf(m_err, "Waiting for the other side to open it...\n");
        // The wait ends at the open timeout, and a recording's at its duration, whichever
        // comes first.
        double limit = m_options.openTimeout;
        // With --open-timeout 30 and a recording --duration of 10, the wait lasts at most 10 s and
        // the message names the duration. With no open timeout, the duration alone is the limit. A
        // limit of zero or less becomes -1, meaning no limit.
        const bool durationFirst
            = receive && m_options.duration > 0 && (limit <= 0 || m_options.duration < limit);
        if (durationFirst)
            limit = m_options.duration;
        const int64_t limitMs = limit > 0 ? static_cast<int64_t>(std::ceil(limit * 1000.0)) : -1;
        switch (m_virtual.WaitForPeer(m_signalFd, limitMs)) {
        case CVirtualPort::WaitResult::PEER_OPENED:
            break;
        case CVirtualPort::WaitResult::STOPPED:
            stopped = true;
            return std::string();
        case CVirtualPort::WaitResult::TIMED_OUT: {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", limit);
            return "nobody opened the virtual port " + m_portName + " within " + seconds + " s"
                + (durationFirst ? " (the --duration)" : " (the --open-timeout)");
        }
        case CVirtualPort::WaitResult::FAILED:
            return "the virtual port went away";
        }
    }
    LineSettings line = m_options.line;
    line.port = m_portName;
    m_serial.RequestOpenDescriptor(m_virtual.MasterFd(), line);
    return std::string();
}

void CPortSession::OnSerialEvent(SerialEvent code)
{
    // Runs on the worker thread. Received bytes are taken here, at once, with the moment the
    // worker read them, so the receive queue never waits for the main thread.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (code == SERIAL_EVENT_OPENED)
            m_openedAtNs = MonotonicNs();
        // An error event also drains what was read before the port failed. During playback the
        // bytes are read and dropped, so the worker's receive queue keeps emptying.
        if (code == SERIAL_EVENT_DATA || code == SERIAL_EVENT_ERROR) {
            char buffer[1024];
            unsigned got = 0;
            int64_t stamp = 0;
            while (m_serial.ReadStamped(buffer, sizeof buffer, &got, &stamp) && got > 0) {
                if (!m_receive)
                    continue;
                // Reads with the same stamp join one chunk, and a new stamp starts a new one, so
                // all bytes of a chunk share one receive time.
                if (!m_chunks.empty() && m_chunks.back().stampNs == stamp)
                    m_chunks.back().bytes.append(buffer, got);
                else
                    m_chunks.push_back(Chunk { stamp, std::string(buffer, got) });
            }
        }
        // Every event is queued in order before the wake. The eventfd counter adds up, so a wake
        // written between two polls is not lost.
        m_events.push_back(code);
    }
    Wake();
}

void CPortSession::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

CPortSession::Event CPortSession::Wait(int64_t deadlineNs)
{
    // A deadline of 0 leaves the timer zeroed, which disarms it: the wait then lasts until an
    // event or a stop signal.
    itimerspec timer {};
    if (deadlineNs > 0) {
        timer.it_value.tv_sec = deadlineNs / 1000000000;
        timer.it_value.tv_nsec = deadlineNs % 1000000000;
    }
    ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &timer, nullptr);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Queued events come before the deadline and signals, oldest first. Any code not named
            // below becomes Event::DATA; the bytes themselves go out through TakeChunks.
            if (!m_events.empty()) {
                const SerialEvent code = m_events.front();
                m_events.erase(m_events.begin());
                switch (code) {
                case SERIAL_EVENT_OPENED:
                    return Event::OPENED;
                case SERIAL_EVENT_CLOSED:
                    return Event::CLOSED;
                case SERIAL_EVENT_OPEN_FAILED:
                    return Event::OPEN_FAILED;
                case SERIAL_EVENT_ERROR:
                    return Event::LOST;
                default:
                    return Event::DATA;
                }
            }
        }
        // A deadline already passed needs no timer: timerfd would fire at once anyway.
        if (deadlineNs > 0 && MonotonicNs() >= deadlineNs)
            return Event::DEADLINE;
        pollfd fds[3] = { { m_wakeFd, POLLIN, 0 }, { m_signalFd, POLLIN, 0 }, { m_timerFd, POLLIN, 0 } };
        // A failed poll, for example an interrupted one, is retried. After each wake the loop
        // looks at the queue again, so an event that arrived meanwhile is returned.
        if (::poll(fds, 3, -1) < 0)
            continue;
        if (fds[0].revents) {
            uint64_t value;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &value, sizeof value);
        }
        if (fds[1].revents) {
            signalfd_siginfo info;
            while (::read(m_signalFd, &info, sizeof info) > 0) { }
            return Event::STOP_SIGNAL;
        }
        if (fds[2].revents) {
            uint64_t expirations;
            [[maybe_unused]] const ssize_t got = ::read(m_timerFd, &expirations, sizeof expirations);
        }
    }
}

int64_t CPortSession::OpenedAtNs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openedAtNs;
}

// For a virtual port the duration counts from when the port was offered, so waiting for the other
// side uses up part of it. Otherwise it counts from the open.
int64_t CPortSession::DurationStartNs() const
{
    return m_offeredAtNs != 0 ? m_offeredAtNs : OpenedAtNs();
}

// The swap hands over everything received so far in one step under the lock, and leaves the worker
// an empty list.
std::vector<CPortSession::Chunk> CPortSession::TakeChunks()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Chunk> chunks;
    chunks.swap(m_chunks);
    return chunks;
}

std::string CPortSession::ErrorText()
{
    const std::string text = m_serial.GetErrorText();
    // The worker's own error text comes first; failing that, the last error code is turned into
    // the system's message for it.
    return !text.empty() ? text : std::strerror(static_cast<int>(m_serial.GetLastErrorCode()));
}
