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
}

CSerialWnd::~CSerialWnd()
{
    Shutdown();
}

bool CSerialWnd::Start(SerialNotifyFn owner)
{
    if (m_thread.joinable() || !owner)
        return false;
    for (int& event : m_events) {
        event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (event < 0) {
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

bool CSerialWnd::RequestOpen(const LineSettings& line)
{
    return QueueRequest({ Request::Kind::Open, line, -1 });
}

bool CSerialWnd::RequestOpenDescriptor(int fd, const LineSettings& line)
{
    return QueueRequest({ Request::Kind::Open, line, fd });
}

void CSerialWnd::RequestClose()
{
    QueueRequest({ Request::Kind::Close, LineSettings(), -1 });
}

bool CSerialWnd::QueueRequest(Request request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request.kind == Request::Kind::Open) {
            // The port as it will be once the requests before this one are served.
            bool open = PortUsable();
            for (const Request& waiting : m_requests) {
                if (waiting.kind != Request::Kind::Quit)
                    open = waiting.kind == Request::Kind::Open;
            }
            if (open)
                return false;
        }
        m_requests.push_back(std::move(request));
    }
    Signal(EVENT_REQUEST);
    return true;
}

bool CSerialWnd::Write(const void* data, unsigned length, unsigned* queued)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    unsigned count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == PortState::Closed) {
        if (got)
            *got = 0;
        return false;
    }
    const unsigned count = bytes ? TakeReceived(bytes, maximum, stamp != nullptr, stamp) : 0;
    if (count > 0 && m_reception == Reception::Paused) {
        m_reception = Reception::Running;
        Signal(EVENT_RESUME);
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
        std::lock_guard<std::mutex> lock(m_mutex);
        first = m_timed.IsEmpty() || due < m_timed.NextDue();
        kept = m_timed.Put(due, data, count);
        if (m_lowWater > 0 && m_timed.GetBytes() >= m_lowWater)
            m_lowArmed = true;
    }
    // A record due before the one the timer waits for has to reset the timer.
    if (kept && first)
        Signal(EVENT_WRITE);
    return kept;
}

int64_t CSerialWnd::CancelScheduled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t now = SteadyNow();
    m_timed.DropAfter(now);
    // Whoever cancels hands again as it sees fit.
    m_lowArmed = false;
    return now;
}

void CSerialWnd::SetTransmitLowWater(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lowWater = bytes;
    m_lowArmed = false;
}

bool CSerialWnd::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return PortUsable();
}

bool CSerialWnd::IsTransmitDone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!PortUsable())
        return true;
    if (m_txQueue.GetCount() > 0 || m_writePending || m_txOffset < m_txLength || !m_timed.IsEmpty())
        return false;
    int held = 0;
    return ::ioctl(m_device.GetHandle(), TIOCOUTQ, &held) == 0 && held == 0;
}

size_t CSerialWnd::GetTransmitBacklog() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!PortUsable())
        return 0;
    size_t backlog = m_timed.GetBytes() + m_txQueue.GetCount() + (m_txLength - m_txOffset);
    int held = 0;
    if (::ioctl(m_device.GetHandle(), TIOCOUTQ, &held) == 0 && held > 0)
        backlog += static_cast<size_t>(held);
    return backlog;
}

CSerialWnd::PortLoss CSerialWnd::GetLoss() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loss;
}

uint32_t CSerialWnd::GetLastErrorCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

std::string CSerialWnd::GetErrorText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t flags = 0;
    if (m_device.IsOpen() && m_device.PeekError(&flags) && flags != 0) {
        char text[SERIAL_ERROR_TEXT_MAX + 1];
        ComposeErrorFlagsText(flags, text, sizeof text);
        return text;
    }
    const char* found = strerrordesc_np(int(m_lastError));
    if (m_state == PortState::Lost)
        return std::string("Port lost: ") + (found ? found : "device gone");
    if (m_lastError == EBUSY && !m_busyText.empty())
        return std::string(found ? found : "Device or resource busy") + " (" + m_busyText + ")";
    // A network port's own account: the name that did not resolve, the negotiation that never came.
    if (!m_device.IsOpen() && !m_device.GetProblem().empty())
        return m_device.GetProblem();
    if (!found)
        return std::string();
    const std::string system = found;
    // The usual reason on Linux: the user is not in the group that owns serial devices.
    if (m_lastError == EACCES && !m_deniedGroup.empty())
        return system + " (join the \"" + m_deniedGroup + "\" group, then log in again)";
    // "Invalid argument" alone does not tell which setting the port refused.
    const char* problem = m_lastError == EINVAL ? m_line.Problem() : nullptr;
    return problem ? system + " (" + problem + ")" : system;
}

void CSerialWnd::ClearOwner()
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    m_owner = nullptr;
}

void CSerialWnd::Shutdown()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Opens still waiting belong to sessions that are over: the port is let go.
            m_requests.clear();
            m_requests.push_back({ Request::Kind::Close, LineSettings(), -1 });
            m_requests.push_back({ Request::Kind::Quit, LineSettings(), -1 });
        }
        Signal(EVENT_REQUEST);
        m_thread.join();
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

void CSerialWnd::Notify(SerialEvent event)
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    if (m_owner)
        m_owner(event, this);
}

void CSerialWnd::Run()
{
    // Due times are met to the microsecond the kernel allows, not rounded up by timer slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    enum { SLOT_REQUEST, SLOT_PORT, SLOT_RESUME, SLOT_WRITE, SLOT_TIMER, SLOT_COUNT };
    for (;;) {
        pollfd fds[SLOT_COUNT];
        bool reading;
        bool writing;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ArmTimer();
            const bool usable = PortUsable();
            reading = usable && m_reception == Reception::Running;
            writing = usable && m_writePending;
            // The port stays in the set even with no interest, so a hang-up is seen at once.
            // A hung-up port polls ready for ever: while its last bytes wait for room in the
            // receive queue, it is left out until Read makes room.
            const bool watched
                = usable && !(m_state == PortState::HungUp && m_reception == Reception::Paused);
            fds[SLOT_PORT] = { watched ? m_device.GetHandle() : -1,
                short((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0 };
        }
        fds[SLOT_REQUEST] = { m_events[EVENT_REQUEST], POLLIN, 0 };
        fds[SLOT_RESUME] = { m_events[EVENT_RESUME], POLLIN, 0 };
        fds[SLOT_WRITE] = { m_events[EVENT_WRITE], POLLIN, 0 };
        fds[SLOT_TIMER] = { m_timer, POLLIN, 0 };
        if (poll(fds, SLOT_COUNT, -1) < 0)
            continue;
        if (fds[SLOT_TIMER].revents) {
            uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_timer, &expirations, sizeof expirations);
            m_timerSetFor = 0;
        }
        Served served = Served::Nothing;
        if (fds[SLOT_REQUEST].revents) {
            ResetEvent(EVENT_REQUEST);
            served = ServeRequests();
        }
        if (served == Served::Quit)
            return;
        const bool resume = fds[SLOT_RESUME].revents != 0;
        if (resume)
            ResetEvent(EVENT_RESUME);
        // Port readiness seen before an open or a close belongs to a port that is gone.
        if (served == Served::Nothing)
            ServePort(fds[SLOT_PORT], resume, reading, writing);
        if (fds[SLOT_WRITE].revents) {
            ResetEvent(EVENT_WRITE);
            Transmit();
        }
        ReleaseDue();
    }
}

CSerialWnd::Served CSerialWnd::ServeRequests()
{
    Served served = Served::Nothing;
    for (;;) {
        SerialEvent event;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_requests.empty())
                return served;
            const Request request = std::move(m_requests.front());
            m_requests.pop_front();
            if (request.kind == Request::Kind::Quit)
                return Served::Quit;
            served = Served::Some;
            if (request.kind == Request::Kind::Open) {
                std::unique_ptr<CNetworkPort> network;
                int connectError = 0;
                if (request.fd < 0 && IsNetworkPortName(request.line.port)) {
                    lock.unlock();
                    network = ConnectNetworkPort(request);
                    connectError = errno;
                    lock.lock();
                }
                event = OpenPort(request, std::move(network), connectError);
            } else {
                ClosePort();
                event = SerialEvent::Closed;
            }
        }
        Notify(event);
        if (event == SerialEvent::Opened)
            Receive(false);
    }
}

void CSerialWnd::ServePort(const pollfd& port, bool resume, bool reading, bool writing)
{
    const short events = (port.revents & POLLNVAL) ? 0 : port.revents;
    const bool hangup = (events & (POLLHUP | POLLERR)) != 0;
    if (resume || hangup || (reading && (events & POLLIN)))
        Receive(hangup);
    if (writing && (events & POLLOUT))
        FinishWrite();
}

void CSerialWnd::EnterState(PortState state)
{
    m_state = state;
    m_reception = Reception::Running;
    m_writePending = false;
    m_txLength = m_txOffset = 0;
}

void CSerialWnd::SetConnectTimeout(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectTimeoutMs = milliseconds > 0 ? milliseconds : CNetworkPort::DEFAULT_TIMEOUT_MS;
}

std::unique_ptr<CNetworkPort> CSerialWnd::ConnectNetworkPort(const Request& request)
{
    const LineSettings& line = request.line;
    int timeoutMs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        timeoutMs = m_connectTimeoutMs;
    }
    // Without the lock: the other threads keep asking the worker's state while the server
    // takes its time, and a close or quit request ends the wait at once.
    auto port = std::make_unique<CNetworkPort>();
    port->Connect(NetworkPortName::Parse(line.port),
        { line.baud, line.dataBits, line.parity, line.stopBits, line.flowControl }, timeoutMs,
        { m_events[EVENT_REQUEST] });
    return port;
}

SerialEvent CSerialWnd::OpenPort(
    const Request& request, std::unique_ptr<CNetworkPort> network, int connectError)
{
    m_line = request.line;
    m_loss = PortLoss();
    m_busyText.clear();
    // The virtual port's end was configured when the pair was made, before the other side
    // could open it; setting it again here would undo what the other side set since.
    const LineSettings& line = request.line;
    errno = connectError;
    const bool opened = network ? m_device.AdoptNetworkPort(std::move(network))
        : request.fd >= 0
        ? m_device.OpenDescriptor(request.fd)
        : m_device.Open(line.port, line.baud, line.dataBits, line.parity, line.stopBits, line.flowControl);
    if (opened) {
        EnterState(PortState::Open);
        return SerialEvent::Opened;
    }
    m_lastError = uint32_t(errno);
    EnterState(PortState::Closed);
    if (m_lastError == EACCES)
        NameDeniedGroup();
    if (m_lastError == EBUSY)
        m_busyText = PortHolderText(m_device.GetBusyHolder());
    // What was handed for a port that never opened belongs to a session that is over: kept,
    // it would reach the next port opened, before that session's own bytes.
    m_timed.Clear();
    unsigned char stale;
    while (m_txQueue.Get(&stale)) { }
    return SerialEvent::OpenFailed;
}

std::string DeniedGroupHint(unsigned gid, unsigned mode, const std::string& groupName)
{
    if (gid == 0 || (mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return std::string();
    return groupName;
}

void CSerialWnd::NameDeniedGroup()
{
    m_deniedGroup.clear();
    struct stat info { };
    if (::stat(m_line.port.c_str(), &info) != 0)
        return;
    group entry {};
    group* found = nullptr;
    char scratch[1024];
    const std::string name = getgrgid_r(info.st_gid, &entry, scratch, sizeof scratch, &found) == 0 && found
        ? found->gr_name
        : "";
    m_deniedGroup = DeniedGroupHint(unsigned(info.st_gid), unsigned(info.st_mode), name);
}

void CSerialWnd::ClosePort()
{
    if (m_device.IsOpen())
        m_device.CountLineLoss(m_loss.line);
    m_device.Close();
    EnterState(PortState::Closed);
    // Nothing handed ahead for a playback is sent after its port was let go.
    m_timed.Clear();
    ResetEvent(EVENT_RESUME);
}

void CSerialWnd::LosePort(int error)
{
    // What the driver still held could not be read any more: the count is all that is left.
    int held = 0;
    if (::ioctl(m_device.GetHandle(), FIONREAD, &held) == 0 && held > 0)
        m_loss.leftInDriver = held;
    m_device.CountLineLoss(m_loss.line);
    m_device.Close();
    EnterState(PortState::Lost);
    m_lastError = uint32_t(error);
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
    int lost = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_writePending)
            return;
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
        Notify(SerialEvent::Error);
}

void CSerialWnd::FinishWrite()
{
    int result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!PortUsable() || !m_writePending)
            return;
        m_writePending = false;
        result = SendTxBuffer();
        if (result > 0)
            LosePort(result);
    }
    if (result > 0)
        Notify(SerialEvent::Error);
    else if (result == 0)
        Transmit();
}

void CSerialWnd::Receive(bool hangup)
{
    bool gotData = false;
    int lost = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!PortUsable())
            return;
        if (hangup)
            m_state = PortState::HungUp;
        lost = ReadDriver(gotData);
        // The other end hung up: the port is gone once the driver has given up every byte it
        // holds. While the receive queue is full they wait there, and reading goes on as soon as
        // Read makes room.
        if (m_state == PortState::HungUp && !lost && m_reception != Reception::Paused)
            lost = EIO;
        if (lost)
            LosePort(lost);
    }
    if (gotData)
        Notify(SerialEvent::Data);
    if (lost)
        Notify(SerialEvent::Error);
}

int CSerialWnd::ReadDriver(bool& gotData)
{
    while (m_reception != Reception::Stopped) {
        const unsigned room = QUEUE_SIZE - m_rxQueue.GetCount();
        if (room == 0) {
            // The bytes wait in the driver until Read makes room and sets the resume event.
            m_reception = Reception::Paused;
            return 0;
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
        // End of file on a terminal means the other end hung up.
        if (got == 0)
            return EIO;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN)
            return 0;
        if (IsDeviceGone(error))
            return error;
        m_device.ClearError(nullptr);
        m_reception = Reception::Stopped;
    }
    return 0;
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
        bool low = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!PortUsable() || m_writePending)
                return;
            const unsigned room = QUEUE_SIZE - m_txQueue.GetCount();
            const unsigned n = room > 0 ? m_timed.TakeDue(SteadyNow(), group, room) : 0;
            if (n == 0)
                return;
            for (unsigned i = 0; i < n; ++i)
                m_txQueue.Put(group[i]);
            low = m_lowArmed && m_timed.GetBytes() < m_lowWater;
            if (low)
                m_lowArmed = false;
        }
        if (low)
            Notify(SERIAL_EVENT_TRANSMIT_LOW);
        // Each group goes out in writes of its own, never joined with a later one.
        Transmit();
    }
}
