/*
 * Relays and records the bytes passing between serial ports. Open checks the port list and the
 * line settings, then opens one Side per port. Run polls every side until a stop, the deadline, or
 * a side going away. Each chunk that is read goes to the sink with its side index and the stamp of
 * its poll round. In tap mode the chunk is first queued for the other side and written out, and a
 * full queue holds back reading from the side that fills it. When a side goes, the survivor gets
 * up to FLUSH_LIMIT_MS to take what is still queued for it.
 */
#include "conversation.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>

namespace {

constexpr int64_t NS_PER_MS = 1000000;
// How long the side left over may take to accept what the gone side said last.
constexpr int FLUSH_LIMIT_MS = 1000;

// What makes two names one device: the device number of a character device, else the path.
std::string DeviceIdentity(const ConversationPort& port)
{
    // With an open descriptor it uses fstat, otherwise stat on the path, which follows links; so a
    // link and the device node it names share st_rdev and count as one device.
    struct stat st { };
    const bool known
        = port.fd >= 0 ? ::fstat(port.fd, &st) == 0 : ::stat(PortPath(port.path).c_str(), &st) == 0;
    if (known && S_ISCHR(st.st_mode))
        return "device " + std::to_string(static_cast<unsigned long long>(st.st_rdev));
    return port.fd >= 0 ? "descriptor " + std::to_string(port.fd) : PortPath(port.path);
}

} // namespace

// One open port: its display name and path, its device, the queue of bytes bound for it, and an
// atomic read counter that BytesRead can load from another thread.
struct CConversation::Side {
    std::string name;
    std::string path;
    CSerialDevice device;
    // Bytes for this side from the other one, written from `waitingAt` on.
    std::vector<unsigned char> waiting;
    size_t waitingAt = 0;
    std::atomic<uint64_t> bytesRead { 0 };

    size_t Waiting() const { return waiting.size() - waitingAt; }
};

CConversation::CConversation(IClock& clock, IConversationSink& sink)
    : m_clock(clock)
    , m_sink(sink)
    , m_buffer(READ_CHUNK)
{
}

CConversation::~CConversation()
{
    Close();
}

std::string CConversation::SideText(size_t side) const
{
    if (side >= m_sides.size())
        return std::string();
    // For example, name "host" and path "/dev/ttyS0" give "the host side (/dev/ttyS0)", and a name
    // equal to its path gives "port /dev/ttyS0".
    const Side& s = *m_sides[side];
    // A monitor's channels are named after their ports unless renamed.
    return s.name == s.path ? "port " + s.path : "the " + s.name + " side (" + s.path + ")";
}

bool CConversation::Fail(const std::string& text)
{
    // Closing every side already opened means Open ends with either all ports open or none.
    Close();
    m_error = text;
    return false;
}

bool CConversation::Open(
    Mode mode, const std::vector<ConversationPort>& ports, const VelorinLineSettings& line)
{
    // Clears what an earlier run left behind, so a reopened conversation starts with no error and
    // no gone side.
    Close();
    m_error.clear();
    m_gone = -1;
    m_mode = mode;
    if (mode == Mode::TAP && ports.size() != 2)
        return Fail("a tap takes two ports, the host's and the device's");
    if (mode == Mode::MONITOR && ports.size() < 2)
        return Fail("a monitor takes two ports or more");
    // Each pair is compared once (j < i); the message names the earlier port first.
    for (size_t i = 0; i < ports.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (DeviceIdentity(ports[i]) == DeviceIdentity(ports[j]))
                return Fail("the " + ports[j].name + " and " + ports[i].name
                    + " sides are the same port: " + ports[i].path);
        }
    }
    // A null result means the settings can be used; anything else is the reason they cannot.
    if (const char* problem
        = LineSettingsProblem(static_cast<int32_t>(line.baud), line.dataBits, line.parity, line.stopBits))
        return Fail(std::string("these line settings cannot be used: ") + problem);

    for (const ConversationPort& port : ports) {
        auto side = std::make_unique<Side>();
        side->name = port.name;
        side->path = port.path;
        // A port handed over as a descriptor gets no line settings; only ports opened by path are
        // set up here.
        const bool opened = port.fd >= 0
            ? side->device.OpenDescriptor(port.fd)
            : side->device.Open(PortPath(port.path), static_cast<int32_t>(line.baud), line.dataBits,
                line.parity, line.stopBits, line.flowControl);
        if (!opened) {
            // errno is saved at once, before the string building below can change it.
            const int error = errno;
            std::string text = "cannot open " + port.path
                + (port.name == port.path ? std::string() : " (the " + port.name + " side)") + ": ";
            text += error == EBUSY ? PortHolderText(side->device.GetBusyHolder()) : std::strerror(error);
            return Fail(text);
        }
        m_sides.push_back(std::move(side));
    }
    return true;
}

void CConversation::Close()
{
    m_sides.clear();
}

uint64_t CConversation::BytesRead(size_t channel) const
{
    return channel < m_sides.size() ? m_sides[channel]->bytesRead.load() : 0;
}

void CConversation::SideGone(size_t side, int error)
{
    // Only the first side to go is kept, together with its message.
    if (m_gone >= 0)
        return;
    m_gone = static_cast<int>(side);
    m_error = SideText(side) + " went away";
    // A hang-up reads as 0 or EIO: that is the other end closing, not a fault to describe.
    if (error != 0 && error != EIO)
        m_error += std::string(": ") + std::strerror(error);
}

// Writes as much of the queue as the device takes now. EAGAIN stops the loop with the rest left
// for a later POLLOUT. A write of 0, or any other error, marks the side gone. Consumed bytes are
// erased from the front only once waitingAt reaches MAX_WAITING, so partial writes do not shift
// the buffer each time.
bool CConversation::WriteWaiting(size_t side)
{
    Side& s = *m_sides[side];
    while (s.Waiting() > 0) {
        const ssize_t n = s.device.Write(s.waiting.data() + s.waitingAt, s.Waiting());
        if (n > 0) {
            s.waitingAt += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        SideGone(side, n < 0 ? errno : 0);
        return false;
    }
    if (s.Waiting() == 0) {
        s.waiting.clear();
        s.waitingAt = 0;
    } else if (s.waitingAt >= MAX_WAITING) {
        s.waiting.erase(s.waiting.begin(), s.waiting.begin() + static_cast<std::ptrdiff_t>(s.waitingAt));
        s.waitingAt = 0;
    }
    return true;
}

// Reads one chunk of up to READ_CHUNK bytes into the shared m_buffer. hungUp is true when poll
// woke this side for a hang-up or an error without POLLIN.
bool CConversation::ReadSide(size_t side, int64_t stamp, bool hungUp)
{
    Side& s = *m_sides[side];
    const ssize_t n = s.device.Read(m_buffer.data(), m_buffer.size());
    // A port that reports a hang-up or an error and has nothing to read would wake poll for
    // ever: it is gone.
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && !hungUp)
        return true;
    // On a hung-up port EAGAIN becomes EIO, which SideGone reports with no error text.
    if (n < 0 && errno == EAGAIN)
        errno = EIO;
    if (n <= 0) {
        SideGone(side, n < 0 ? errno : 0);
        return false;
    }
    const size_t count = static_cast<size_t>(n);
    s.bytesRead += count;
    bool running = true;
    // Forwarded before it is recorded: the recording must not add to the link's delay.
    if (m_mode == Mode::TAP) {
        Side& to = *m_sides[Other(side)];
        to.waiting.insert(to.waiting.end(), m_buffer.data(), m_buffer.data() + count);
        running = WriteWaiting(Other(side));
    }
    // The sink gets the chunk even when forwarding it just failed, so the recording keeps the last
    // bytes.
    m_sink.OnChunk(static_cast<uint16_t>(side), stamp, m_buffer.data(), count);
    return running;
}

// Only in tap mode, and only after a side has gone, it keeps writing the survivor's queue until
// the queue is empty, a write fails, poll reports an error or a hang-up, or FLUSH_LIMIT_MS has
// passed.
void CConversation::FlushToSurvivor()
{
    if (m_mode != Mode::TAP || m_gone < 0)
        return;
    const size_t survivor = Other(static_cast<size_t>(m_gone));
    Side& s = *m_sides[survivor];
    const int64_t giveUp = m_clock.GetCount() + FLUSH_LIMIT_MS * NS_PER_MS;
    // The survivor may have gone at the same moment: then SideGone keeps the first side named.
    const int gone = m_gone;
    m_gone = -1;
    while (s.Waiting() > 0 && WriteWaiting(survivor)) {
        const int64_t left = giveUp - m_clock.GetCount();
        if (left <= 0 || s.Waiting() == 0)
            break;
        pollfd p { s.device.GetHandle(), POLLOUT, 0 };
        // The added millisecond makes a remainder under 1 ms still wait, rather than polling with
        // 0 and spinning.
        if (::poll(&p, 1, static_cast<int>(left / NS_PER_MS) + 1) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            break;
    }
    m_gone = gone;
}

// A deadline of 0 means none. Each round rebuilds the poll set, because the holds and the POLLOUT
// requests follow the queue sizes. The stop descriptor is the last entry and is left out of poll
// when it is negative.
CConversation::Result CConversation::Run(int stopFd, int64_t deadline)
{
    if (m_sides.empty())
        return Result::FAILED;
    std::vector<pollfd> fds(m_sides.size() + 1);
    for (;;) {
        int timeoutMs = -1;
        if (deadline != 0) {
            const int64_t left = deadline - m_clock.GetCount();
            if (left <= 0)
                return Result::DEADLINE;
            // Rounded up to whole milliseconds and capped at 1000000 so the int cannot overflow;
            // for example 1.2 ms left gives 2000000+... (1200000 + 999999) / 1000000 = 2 ms.
            timeoutMs = static_cast<int>(std::min<int64_t>((left + NS_PER_MS - 1) / NS_PER_MS, 1000000));
        }
        for (size_t i = 0; i < m_sides.size(); ++i) {
            short events = 0;
            // Backpressure: in tap mode a side is not read while the other side's queue already
            // holds MAX_WAITING bytes or more.
            const bool held = m_mode == Mode::TAP && m_sides[Other(i)]->Waiting() >= MAX_WAITING;
            if (!held)
                events |= POLLIN;
            if (m_sides[i]->Waiting() > 0)
                events |= POLLOUT;
            fds[i] = pollfd { m_sides[i]->device.GetHandle(), events, 0 };
        }
        fds.back() = pollfd { stopFd, POLLIN, 0 };
        const int ready
            = ::poll(fds.data(), static_cast<nfds_t>(stopFd >= 0 ? fds.size() : fds.size() - 1), timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            m_error = std::string("cannot wait for the ports: ") + std::strerror(errno);
            return Result::FAILED;
        }
        // One stamp per round, taken after the wait, so every chunk of the round shares it.
        const int64_t stamp = m_clock.GetCount();
        bool running = true;
        // Writes come before reads, so queued bytes leave before this round adds more.
        for (size_t i = 0; i < m_sides.size() && running; ++i) {
            if ((fds[i].revents & POLLOUT) != 0)
                running = WriteWaiting(i);
        }
        for (size_t i = 0; i < m_sides.size() && running; ++i) {
            // A hang-up is read too: the bytes before it come first, then the end.
            const short revents = fds[i].revents;
            if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
                running = ReadSide(i, stamp, (revents & POLLIN) == 0);
        }
        // A gone side takes precedence over a stop seen in the same round.
        if (!running) {
            FlushToSurvivor();
            return Result::SIDE_GONE;
        }
        // The stop is checked last, so the bytes already ready in this round are handled before
        // Run returns.
        if (stopFd >= 0 && (fds.back().revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            return Result::STOPPED;
    }
}
