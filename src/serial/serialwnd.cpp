#include "serialwnd.h"

#include "networkport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>

namespace {

bool IsDeviceGone(int error)
{
    // The last ones: a network port's server closed the connection or can no longer be reached.
    return error == EIO || error == ENXIO || error == ENODEV || error == ECONNRESET || error == EPIPE
        || error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH || error == ENOTCONN;
}

// CLOCK_MONOTONIC in nanoseconds, the clock of due times and stamps (and of the timerfd).
int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

size_t ComposeErrorFlagsText(uint32_t flags, char* out, size_t size)
{
    static const struct {
        uint32_t flag;
        const char* name;
    } names[] = {
        { CE_BREAK, " CE_BREAK" },
        { CE_FRAME, " CE_FRAME" },
        { CE_IOE, " CE_IOE" },
        { CE_MODE, " CE_MODE" },
        { CE_OVERRUN, " CE_OVERRUN" },
        { CE_RXOVER, " CE_RXOVER" },
        { CE_RXPARITY, " CE_RXPARITY" },
        { CE_TXFULL, " CE_TXFULL" },
    };
    char text[128];
    std::snprintf(text, sizeof text, "CommMask:0x%08X :", flags);
    for (const auto& entry : names) {
        if (flags & entry.flag)
            std::strncat(text, entry.name, sizeof text - std::strlen(text) - 1);
    }
    if (size == 0)
        return 0;
    const size_t length = std::min({ std::strlen(text), size_t(SERIAL_ERROR_TEXT_MAX), size - 1 });
    std::memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

CSerialWnd::CSerialWnd()
{
    std::fill(std::begin(m_events), std::end(m_events), -1);
    m_errorText[0] = '\0';
    m_deniedGroup[0] = '\0';
}

CSerialWnd::~CSerialWnd()
{
    Shutdown();
}

bool CSerialWnd::Start(SerialNotifyFn owner)
{
    if (m_thread.joinable() || !owner)
        return false;
    // The write-done slot stays empty: that event is the port polling writable.
    for (int event : { EVENT_OPEN, EVENT_CLOSE, EVENT_READ_DONE, EVENT_WRITE, EVENT_QUIT }) {
        m_events[event] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_events[event] < 0) {
            CloseEvents();
            return false;
        }
    }
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timer < 0) {
        CloseEvents();
        return false;
    }
    m_timerSetFor = 0;
    {
        std::lock_guard<std::mutex> lock(m_ownerMutex);
        m_owner = std::move(owner);
    }
    try {
        m_thread = std::thread(&CSerialWnd::Run, this);
    } catch (const std::system_error&) {
        ClearOwner();
        CloseEvents();
        return false;
    }
    return true;
}

bool CSerialWnd::RequestOpen(const std::string& path, int32_t baud, int dataBits, int parity, int stopBits)
{
    return RequestOpenDescriptor(-1, path, baud, dataBits, parity, stopBits);
}

bool CSerialWnd::RequestOpenDescriptor(
    int fd, const std::string& name, int32_t baud, int dataBits, int parity, int stopBits)
{
    bool wasOpen;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        wasOpen = m_device.IsOpen();
        m_port = name;
        m_portFd = fd;
        m_baud = baud;
        m_dataBits = uint32_t(dataBits) & 0xFF;
        m_parity = uint32_t(parity) & 0xFF;
        m_stopBits = uint32_t(stopBits) & 0xFF;
    }
    if (wasOpen)
        return false;
    Signal(EVENT_OPEN);
    return true;
}

void CSerialWnd::RequestClose()
{
    Signal(EVENT_CLOSE);
}

void CSerialWnd::SetFlowControl(int flowControl)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_flowControl = uint32_t(flowControl) & 0xFF;
}

int CSerialWnd::GetFlowControl() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return int(m_flowControl);
}

bool CSerialWnd::Write(const void* data, unsigned length, unsigned* queued)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    unsigned count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        while (bytes && count < length && m_txQueue.Put(bytes[count]))
            ++count;
    }
    Signal(EVENT_WRITE);
    if (queued)
        *queued = count;
    return true;
}

bool CSerialWnd::Read(void* buffer, unsigned maximum, unsigned* got)
{
    return ReadStamped(buffer, maximum, got, nullptr);
}

bool CSerialWnd::ReadStamped(void* buffer, unsigned maximum, unsigned* got, int64_t* stamp)
{
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_device.IsOpen() && !m_portLost) {
        if (got)
            *got = 0;
        return false;
    }
    const unsigned count = bytes ? TakeReceived(bytes, maximum, stamp != nullptr, stamp) : 0;
    if (count > 0 && m_rxPaused) {
        m_rxPaused = false;
        Signal(EVENT_READ_DONE);
    }
    if (got)
        *got = count;
    return true;
}

unsigned CSerialWnd::TakeReceived(unsigned char* bytes, unsigned maximum, bool oneChunk, int64_t* stamp)
{
    unsigned limit = maximum;
    if (oneChunk && m_rxStampCount > 0)
        limit = std::min(limit, m_rxStamps[m_rxStampFirst].remaining);
    if (stamp)
        *stamp = m_rxStampCount > 0 ? m_rxStamps[m_rxStampFirst].stamp : SteadyNow();
    unsigned count = 0;
    while (count < limit && m_rxQueue.Get(&bytes[count]))
        ++count;
    unsigned left = count;
    while (left > 0 && m_rxStampCount > 0) {
        RxStamp& first = m_rxStamps[m_rxStampFirst];
        const unsigned take = std::min(left, first.remaining);
        first.remaining -= take;
        left -= take;
        if (first.remaining == 0) {
            m_rxStampFirst = (m_rxStampFirst + 1) % QUEUE_SIZE;
            --m_rxStampCount;
        }
    }
    return count;
}

bool CSerialWnd::ScheduleWrite(int64_t due, const unsigned char* data, unsigned count)
{
    bool first;
    bool kept;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        first = m_timed.IsEmpty() || due < m_timed.NextDue();
        kept = m_timed.Put(due, data, count);
    }
    // A record due before the one the timer waits for has to reset the timer.
    if (kept && first)
        Signal(EVENT_WRITE);
    return kept;
}

int64_t CSerialWnd::CancelScheduled()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int64_t now = SteadyNow();
    m_timed.DropAfter(now);
    return now;
}

bool CSerialWnd::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_device.IsOpen();
}

bool CSerialWnd::IsTransmitDone() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!PortUsable())
        return true;
    if (m_txQueue.GetCount() > 0 || m_writePending || m_txOffset < m_txLength || !m_timed.IsEmpty())
        return false;
    int held = 0;
    return ::ioctl(m_device.GetHandle(), TIOCOUTQ, &held) == 0 && held == 0;
}

CSerialWnd::PortLoss CSerialWnd::GetLoss() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_loss;
}

uint32_t CSerialWnd::GetLastErrorCode() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_lastError;
}

const char* CSerialWnd::GetErrorText()
{
    const uint32_t code = GetLastErrorCode();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    uint32_t flags = 0;
    if (m_device.IsOpen() && m_device.ClearError(&flags) && flags != 0) {
        ComposeErrorFlagsText(flags, m_errorText, sizeof m_errorText);
        return m_errorText;
    }
    const char* system = strerrordesc_np(int(code));
    if (m_portLost) {
        std::snprintf(m_errorText, sizeof m_errorText, "Port lost: %s", system ? system : "device gone");
        return m_errorText;
    }
    if (code == EBUSY && !m_busyText.empty()) {
        std::snprintf(m_errorText, sizeof m_errorText, "%s (%s)", system ? system : "Device or resource busy",
            m_busyText.c_str());
        return m_errorText;
    }
    if (!m_device.IsOpen() && !m_device.GetProblem().empty()) {
        std::snprintf(m_errorText, sizeof m_errorText, "%s", m_device.GetProblem().c_str());
        return m_errorText;
    }
    if (!system)
        return nullptr;
    if (code == EACCES && m_deniedGroup[0]) {
        // The usual reason on Linux: the user is not in the group that owns serial devices.
        std::snprintf(m_errorText, sizeof m_errorText, "%s (join the \"%s\" group, then log in again)",
            system, m_deniedGroup);
    } else if (const char* problem = code == EINVAL
            ? LineSettingsProblem(m_baud, uint8_t(m_dataBits), uint8_t(m_parity), uint8_t(m_stopBits))
            : nullptr) {
        // "Invalid argument" alone does not tell which setting the port refused.
        std::snprintf(m_errorText, sizeof m_errorText, "%s (%s)", system, problem);
    } else {
        std::snprintf(m_errorText, sizeof m_errorText, "%s", system);
    }
    return m_errorText;
}

void CSerialWnd::ClearOwner()
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    m_owner = nullptr;
}

void CSerialWnd::Shutdown()
{
    if (m_thread.joinable()) {
        ClosePort();
        Signal(EVENT_QUIT);
        m_thread.join();
        // An open request served after the close above leaves a port behind.
        if (IsOpen())
            ClosePort();
    }
    ClearOwner();
    CloseEvents();
}

void CSerialWnd::Signal(int event)
{
    if (m_events[event] < 0)
        return;
    const uint64_t one = 1;
    // A full counter (never reached) would still leave the event readable, so the result is moot.
    [[maybe_unused]] const ssize_t written = ::write(m_events[event], &one, sizeof one);
}

void CSerialWnd::ResetEvent(int event)
{
    if (m_events[event] < 0)
        return;
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t got = ::read(m_events[event], &value, sizeof value);
}

void CSerialWnd::CloseEvents()
{
    for (int& event : m_events) {
        if (event >= 0)
            ::close(event);
        event = -1;
    }
    if (m_timer >= 0)
        ::close(m_timer);
    m_timer = -1;
}

void CSerialWnd::Notify(int code)
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    if (m_owner)
        m_owner(code, this);
}

void CSerialWnd::Run()
{
    // Due times are met to the microsecond the kernel allows, not rounded up by timer slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    enum { SLOT_OPEN, SLOT_CLOSE, SLOT_PORT, SLOT_RESUME, SLOT_WRITE, SLOT_QUIT, SLOT_TIMER, SLOT_COUNT };
    for (;;) {
        pollfd fds[SLOT_COUNT];
        bool reading;
        bool writing;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            ArmTimer();
            const bool usable = PortUsable();
            reading = usable && !m_rxPaused && !m_rxStopped;
            writing = usable && m_writePending;
            // The port stays in the set even with no interest, so a hang-up is seen at once.
            // A hung-up port polls ready for ever: while its last bytes wait for room in the
            // receive queue, it is left out until Read makes room.
            const bool watched = usable && !(m_hangupSeen && m_rxPaused);
            fds[SLOT_PORT] = { watched ? m_device.GetHandle() : -1,
                short((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0 };
        }
        fds[SLOT_OPEN] = { m_events[EVENT_OPEN], POLLIN, 0 };
        fds[SLOT_CLOSE] = { m_events[EVENT_CLOSE], POLLIN, 0 };
        fds[SLOT_RESUME] = { m_events[EVENT_READ_DONE], POLLIN, 0 };
        fds[SLOT_WRITE] = { m_events[EVENT_WRITE], POLLIN, 0 };
        fds[SLOT_QUIT] = { m_events[EVENT_QUIT], POLLIN, 0 };
        fds[SLOT_TIMER] = { m_timer, POLLIN, 0 };
        if (poll(fds, SLOT_COUNT, -1) < 0)
            continue;
        if (fds[SLOT_TIMER].revents) {
            uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_timer, &expirations, sizeof expirations);
            m_timerSetFor = 0;
        }

        // Served in the order of the event indexes: open, close, read done, write done, write, quit.
        bool portChanged = false;
        if (fds[SLOT_OPEN].revents) {
            ResetEvent(EVENT_OPEN);
            OpenPort();
            portChanged = true;
        }
        if (fds[SLOT_CLOSE].revents) {
            ResetEvent(EVENT_CLOSE);
            ClosePort();
            portChanged = true;
        }
        const short portEvents = (fds[SLOT_PORT].revents & POLLNVAL) ? 0 : fds[SLOT_PORT].revents;
        const bool resume = fds[SLOT_RESUME].revents != 0;
        if (resume)
            ResetEvent(EVENT_READ_DONE);
        // Port readiness seen before an open or a close belongs to a port that is gone.
        if (!portChanged) {
            const bool hangup = (portEvents & (POLLHUP | POLLERR)) != 0;
            if (resume || hangup || (reading && (portEvents & POLLIN)))
                Receive(hangup);
            if (writing && (portEvents & POLLOUT))
                FinishWrite();
        }
        if (fds[SLOT_WRITE].revents) {
            ResetEvent(EVENT_WRITE);
            Transmit();
        }
        ReleaseDue();
        if (fds[SLOT_QUIT].revents) {
            ResetEvent(EVENT_QUIT);
            return;
        }
    }
}

void CSerialWnd::SetConnectTimeout(int milliseconds)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_connectTimeoutMs = milliseconds > 0 ? milliseconds : CNetworkPort::DEFAULT_TIMEOUT_MS;
}

std::unique_ptr<CNetworkPort> CSerialWnd::ConnectNetworkPort()
{
    NetworkPortName name;
    CNetworkPort::LineRequest line;
    int timeoutMs;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_portFd >= 0 || !IsNetworkPortName(m_port))
            return nullptr;
        name = NetworkPortName::Parse(m_port);
        line
            = { m_baud, uint8_t(m_dataBits), uint8_t(m_parity), uint8_t(m_stopBits), uint8_t(m_flowControl) };
        timeoutMs = m_connectTimeoutMs;
    }
    // Without the lock: the other threads keep asking the worker's state while the server
    // takes its time, and a close or quit request ends the wait at once.
    auto port = std::make_unique<CNetworkPort>();
    port->Connect(name, line, timeoutMs, { m_events[EVENT_CLOSE], m_events[EVENT_QUIT] });
    return port;
}

void CSerialWnd::OpenPort()
{
    std::unique_ptr<CNetworkPort> network = ConnectNetworkPort();
    const int connectError = errno;
    bool opened;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_portLost = false;
        m_rxPaused = false;
        m_rxStopped = false;
        m_writePending = false;
        m_txLength = m_txOffset = 0;
        m_hangupSeen = false;
        m_loss = PortLoss();
        m_busyText.clear();
        // The virtual port's end was configured when the pair was made, before the other side
        // could open it; setting it again here would undo what the other side set since.
        errno = connectError;
        opened = network    ? m_device.AdoptNetworkPort(std::move(network))
            : m_portFd >= 0 ? m_device.OpenDescriptor(m_portFd)
                            : m_device.Open(m_port, m_baud, uint8_t(m_dataBits), uint8_t(m_parity),
                                uint8_t(m_stopBits), uint8_t(m_flowControl));
        if (!opened) {
            m_lastError = uint32_t(errno);
            if (m_lastError == EACCES)
                NameDeniedGroup();
            // What was handed for a port that never opened belongs to a session that is over:
            // kept, it would reach the next port opened, before that session's own bytes.
            m_timed.Clear();
            unsigned char stale;
            while (m_txQueue.Get(&stale)) { }
            if (m_lastError == EBUSY)
                m_busyText = PortHolderText(m_device.GetBusyHolder());
        }
    }
    if (!opened) {
        Notify(SERIAL_EVENT_OPEN_FAILED);
        return;
    }
    Notify(SERIAL_EVENT_OPENED);
    Receive(false);
}

std::string DeniedGroupHint(unsigned gid, unsigned mode, const std::string& groupName)
{
    if (gid == 0 || (mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return std::string();
    return groupName;
}

void CSerialWnd::NameDeniedGroup()
{
    m_deniedGroup[0] = '\0';
    struct stat info { };
    if (::stat(m_port.c_str(), &info) != 0)
        return;
    group entry {};
    group* found = nullptr;
    char scratch[1024];
    const std::string name = getgrgid_r(info.st_gid, &entry, scratch, sizeof scratch, &found) == 0 && found
        ? found->gr_name
        : "";
    std::snprintf(m_deniedGroup, sizeof m_deniedGroup, "%s",
        DeniedGroupHint(unsigned(info.st_gid), unsigned(info.st_mode), name).c_str());
}

void CSerialWnd::ClosePort()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_device.IsOpen())
            m_device.CountLineLoss(m_loss.line);
        m_device.Close();
        m_portLost = false;
        m_hangupSeen = false;
        m_rxPaused = false;
        m_rxStopped = false;
        m_writePending = false;
        m_txLength = m_txOffset = 0;
        // Nothing handed ahead for a playback is sent after its port was let go.
        m_timed.Clear();
        ResetEvent(EVENT_READ_DONE);
    }
    Notify(SERIAL_EVENT_CLOSED);
}

void CSerialWnd::LosePort(int error)
{
    // What the driver still held could not be read any more: the count is all that is left.
    int held = 0;
    if (::ioctl(m_device.GetHandle(), FIONREAD, &held) == 0 && held > 0)
        m_loss.leftInDriver = held;
    m_device.CountLineLoss(m_loss.line);
    m_device.Close();
    m_hangupSeen = false;
    m_portLost = true;
    m_lastError = uint32_t(error);
    m_rxPaused = false;
    m_writePending = false;
    m_txLength = m_txOffset = 0;
    m_timed.Clear();
}

int CSerialWnd::SendTxBuffer()
{
    while (m_txOffset < m_txLength) {
        const ssize_t sent = m_device.Write(m_txBuffer + m_txOffset, m_txLength - m_txOffset);
        if (sent > 0) {
            m_txOffset += unsigned(sent);
            continue;
        }
        const int error = sent < 0 ? errno : EAGAIN;
        if (error == EINTR)
            continue;
        if (error == EAGAIN) {
            // The rest of the chunk goes out when the port polls writable.
            m_writePending = true;
            return -1;
        }
        if (IsDeviceGone(error))
            return error;
        m_device.ClearError(nullptr);
        m_txOffset = m_txLength;
    }
    return 0;
}

void CSerialWnd::Transmit()
{
    if (m_writePending)
        return;
    int lost = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        while (m_txQueue.GetCount() > 0) {
            const unsigned count = std::min<unsigned>(m_txQueue.GetCount(), SERIAL_CHUNK);
            for (unsigned i = 0; i < count; ++i)
                m_txQueue.Get(&m_txBuffer[i]);
            m_txLength = count;
            m_txOffset = 0;
            if (!PortUsable())
                continue;
            const int result = SendTxBuffer();
            if (result > 0)
                lost = result;
            if (result != 0)
                break;
        }
        if (lost)
            LosePort(lost);
    }
    if (lost)
        Notify(SERIAL_EVENT_ERROR);
}

void CSerialWnd::FinishWrite()
{
    int result;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!PortUsable() || !m_writePending)
            return;
        m_writePending = false;
        result = SendTxBuffer();
        if (result > 0)
            LosePort(result);
    }
    if (result > 0)
        Notify(SERIAL_EVENT_ERROR);
    else if (result == 0)
        Transmit();
}

void CSerialWnd::Receive(bool hangup)
{
    bool gotData = false;
    int lost = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!PortUsable())
            return;
        if (hangup)
            m_hangupSeen = true;
        while (!m_rxStopped) {
            const unsigned room = QUEUE_SIZE - m_rxQueue.GetCount();
            if (room == 0) {
                // The bytes wait in the driver until Read makes room and sets the resume event.
                m_rxPaused = true;
                break;
            }
            const ssize_t got = m_device.Read(m_rxBuffer, std::min(room, SERIAL_CHUNK));
            if (got > 0) {
                // Stamped as soon as it is read: the bytes arrived at most one wake-up earlier.
                const int64_t stamp = SteadyNow();
                for (ssize_t i = 0; i < got; ++i)
                    m_rxQueue.Put(m_rxBuffer[i]);
                // Every entry holds at least one byte of a queue of QUEUE_SIZE, so there is room.
                m_rxStamps[(m_rxStampFirst + m_rxStampCount) % QUEUE_SIZE] = { stamp, unsigned(got) };
                ++m_rxStampCount;
                gotData = true;
                continue;
            }
            if (got == 0) {
                // End of file on a terminal means the other end hung up.
                lost = EIO;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                break;
            if (IsDeviceGone(errno)) {
                lost = errno;
                break;
            }
            m_device.ClearError(nullptr);
            m_rxStopped = true;
        }
        // The other end hung up: the port is gone once the driver has given up every byte it
        // holds. While the receive queue is full they wait there, and reading goes on as soon as
        // Read makes room.
        if (m_hangupSeen && !lost && !m_rxPaused)
            lost = EIO;
        if (lost)
            LosePort(lost);
    }
    if (gotData)
        Notify(SERIAL_EVENT_DATA);
    if (lost)
        Notify(SERIAL_EVENT_ERROR);
}

void CSerialWnd::ArmTimer()
{
    // While a write waits for the port, its completion releases what fell due meanwhile.
    int64_t want = 0;
    if (PortUsable() && !m_writePending && !m_timed.IsEmpty())
        want = std::max<int64_t>(m_timed.NextDue(), 1);
    if (want == m_timerSetFor || m_timer < 0)
        return;
    itimerspec deadline {};
    deadline.it_value.tv_sec = static_cast<time_t>(want / 1000000000);
    deadline.it_value.tv_nsec = static_cast<long>(want % 1000000000);
    ::timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &deadline, nullptr);
    m_timerSetFor = want;
}

void CSerialWnd::ReleaseDue()
{
    unsigned char group[QUEUE_SIZE];
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            if (!PortUsable() || m_writePending)
                return;
            const unsigned room = QUEUE_SIZE - m_txQueue.GetCount();
            const unsigned n = room > 0 ? m_timed.TakeDue(SteadyNow(), group, room) : 0;
            if (n == 0)
                return;
            for (unsigned i = 0; i < n; ++i)
                m_txQueue.Put(group[i]);
        }
        // Each group goes out in writes of its own, never joined with a later one.
        Transmit();
    }
}
