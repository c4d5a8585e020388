/*
 * Opens a serial line over TCP, either as a raw byte stream or as a Telnet session carrying the
 * RFC 2217 COM-PORT option. Connect resolves the host and tries each address with a non-blocking
 * connect. For RFC 2217 it then negotiates the options and sends every line setting before waiting
 * for the server to echo each one back. Afterwards Read decodes the Telnet stream through the
 * codec, handing out data from m_pending and acting on commands as they arrive, while Write
 * escapes data and tracks a 0xFF whose escape went out only half. Protocol bytes queue in m_owed
 * and leave ahead of any further data.
 */
#include "networkport.h"

#include "linecodes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// COM-PORT option requests (client to server); the server answers each with code + 100.
constexpr uint8_t CPO_SET_BAUDRATE = 1;
constexpr uint8_t CPO_SET_DATASIZE = 2;
constexpr uint8_t CPO_SET_PARITY = 3;
constexpr uint8_t CPO_SET_STOPSIZE = 4;
constexpr uint8_t CPO_SET_CONTROL = 5;
constexpr uint8_t CPO_NOTIFY_LINESTATE = 6;
constexpr uint8_t CPO_NOTIFY_MODEMSTATE = 7;
constexpr uint8_t CPO_SET_LINESTATE_MASK = 10;
constexpr uint8_t CPO_PURGE_DATA = 12;
// Server replies carry the request code plus this offset, so a speed answer arrives as 101; Handle
// subtracts it to index m_answers.
constexpr uint8_t CPO_SERVER_OFFSET = 100;

// SET-CONTROL values.
constexpr uint8_t CONTROL_FLOW_XON_XOFF = 2;
constexpr uint8_t CONTROL_FLOW_HARDWARE = 3;
constexpr uint8_t CONTROL_BREAK_ON = 5;
constexpr uint8_t CONTROL_BREAK_OFF = 6;
constexpr uint8_t CONTROL_DTR_ON = 8;
constexpr uint8_t CONTROL_DTR_OFF = 9;
constexpr uint8_t CONTROL_RTS_ON = 11;
constexpr uint8_t CONTROL_RTS_OFF = 12;

// NOTIFY-LINESTATE bits.
constexpr uint8_t LINE_BREAK = 0x10;
constexpr uint8_t LINE_FRAMING = 0x08;
constexpr uint8_t LINE_PARITY = 0x04;
constexpr uint8_t LINE_OVERRUN = 0x02;

// MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE, so it shows as an error from send;
// MSG_DONTWAIT keeps every send from waiting.
constexpr int SEND_FLAGS = MSG_NOSIGNAL | MSG_DONTWAIT;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// %g drops trailing zeros: 5000 gives "5 s" and 1500 gives "1.5 s".
std::string Seconds(int timeoutMs)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", timeoutMs / 1000.0);
    return text;
}

// Handle refuses any option the server offers or asks for outside these three.
bool Supported(uint8_t option)
{
    return option == CTelnetCodec::OPTION_BINARY || option == CTelnetCodec::OPTION_SUPPRESS_GO_AHEAD
        || option == CTelnetCodec::OPTION_COM_PORT;
}

const char* ParityName(uint8_t code)
{
    static const char* const names[] = { "none", "odd", "even", "mark", "space" };
    return code < 5 ? names[code] : "unknown";
}

const char* StopBitsName(uint8_t code)
{
    return code == STOPBITS_ONE     ? "1"
        : code == STOPBITS_TWO      ? "2"
        : code == STOPBITS_ONE_HALF ? "1.5"
                                    : "unknown";
}

// One line setting as it goes to the server and how its answer reads.
struct SettingRequest {
    uint8_t code;
    const char* name;
    std::string value;
    std::string (*describe)(const std::string& value);
};

// The speed travels as four bytes, most significant first: 9600 is 00 00 25 80.
std::string DescribeSpeed(const std::string& v)
{
    if (v.size() != 4)
        return "an unreadable speed";
    const uint32_t speed = uint32_t(uint8_t(v[0])) << 24 | uint32_t(uint8_t(v[1])) << 16
        | uint32_t(uint8_t(v[2])) << 8 | uint8_t(v[3]);
    return std::to_string(speed) + " baud";
}

std::string DescribeDataBits(const std::string& v)
{
    return v.size() == 1 ? std::to_string(uint8_t(v[0])) + " data bits" : "unreadable data bits";
}

std::string DescribeParity(const std::string& v)
{
    // The wire value is the parity code plus one, as Negotiate sends it, so a 1 reads back as
    // none.
    return v.size() == 1 && v[0] >= 1 ? std::string(ParityName(uint8_t(v[0] - 1))) + " parity"
                                      : "an unreadable parity";
}

std::string DescribeStopBits(const std::string& v)
{
    // Maps the wire values 1, 2 and 3 to stop-bit codes; index 0 is only a filler, since the check
    // below keeps 0 out.
    static const uint8_t codes[] = { 0, STOPBITS_ONE, STOPBITS_TWO, STOPBITS_ONE_HALF };
    return v.size() == 1 && v[0] >= 1 && v[0] <= 3
        ? std::string(StopBitsName(codes[uint8_t(v[0])])) + " stop bits"
        : "unreadable stop bits";
}

std::string DescribeFlow(const std::string& v)
{
    if (v.size() == 1 && v[0] == CONTROL_FLOW_HARDWARE)
        return "RTS/CTS flow control";
    if (v.size() == 1 && v[0] == CONTROL_FLOW_XON_XOFF)
        return "XON/XOFF flow control";
    return v.size() == 1 ? "flow control " + std::to_string(uint8_t(v[0])) : "an unreadable flow control";
}

} // namespace

CNetworkPort::~CNetworkPort()
{
    Close();
}

// Close runs first so the connection is gone and its state reset; errno is set last so nothing
// Close does can change it.
bool CNetworkPort::Fail(int error, const std::string& text)
{
    Close();
    m_problem = text;
    errno = error;
    return false;
}

void CNetworkPort::Close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    // Per-connection state goes back to its start so a later Connect negotiates from nothing; the
    // problem text, the endpoint and the raw/RFC 2217 choice stay until the next Connect sets
    // them.
    m_codec = CTelnetCodec();
    m_pending.clear();
    m_owed.clear();
    m_halfSent = false;
    std::fill(std::begin(m_local), std::end(m_local), uint8_t(0));
    std::fill(std::begin(m_remote), std::end(m_remote), uint8_t(0));
    m_comPortRefused = false;
    std::fill(std::begin(m_answered), std::end(m_answered), false);
    m_modemState = 0;
    m_hasModemState = false;
    m_lineErrors = 0;
}

bool CNetworkPort::Connect(
    const NetworkPortName& name, const LineRequest& line, int timeoutMs, const std::vector<int>& cancel)
{
    Close();
    m_problem.clear();
    if (name.kind == NetworkPortName::Kind::NONE)
        return Fail(EINVAL, "not a network port (rfc2217://HOST:PORT or tcp://HOST:PORT)");
    if (!name.problem.empty())
        return Fail(EINVAL, name.problem);
    // Line settings are checked only for RFC 2217, because a raw TCP port carries none of them and
    // ignores line.
    m_rfc2217 = name.kind == NetworkPortName::Kind::RFC2217;
    m_endpoint = name.Endpoint();
    if (m_rfc2217) {
        if (const char* problem = LineSettingsProblem(line.speed, line.dataBits, line.parity, line.stopBits))
            return Fail(EINVAL, problem);
        if (line.flowControl > FLOW_XON_XOFF)
            return Fail(EINVAL, "unknown flow control");
    }
    if (!Resolve(name))
        return false;

    int lastError = 0;
    // Each address gets a full timeout of its own, so a host with several addresses can take
    // longer than timeoutMs in all. A cancel stops the search at once; any other failure moves on
    // to the next address.
    for (const auto& address : m_addresses) {
        if (ConnectTo(address.data(), unsigned(address.size()), NowMs() + timeoutMs, cancel))
            break;
        lastError = errno;
        if (lastError == ECANCELED)
            return Fail(ECANCELED, "the connection was cancelled");
    }
    // With no address connected, the error of the last one tried chooses the message.
    if (m_socket < 0) {
        if (lastError == ECONNREFUSED)
            return Fail(lastError,
                "the connection was refused (is the server running and listening on " + m_endpoint + "?)");
        if (lastError == ETIMEDOUT)
            return Fail(lastError, "no answer from " + m_endpoint + " within " + Seconds(timeoutMs));
        return Fail(lastError, "cannot connect to " + m_endpoint + ": " + std::strerror(lastError));
    }
    return !m_rfc2217 || Negotiate(line, timeoutMs, cancel);
}

bool CNetworkPort::Resolve(const NetworkPortName& name)
{
    m_addresses.clear();
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name.host.c_str(), name.service.c_str(), &hints, &found);
    if (result == EAI_NONAME || result == EAI_ADDRFAMILY || result == EAI_NODATA) {
        // Without any configured address of a family (a machine with loopback only), the hint
        // above hides even a literal address of that family.
        hints.ai_flags = AI_NUMERICSERV;
        result = ::getaddrinfo(name.host.c_str(), name.service.c_str(), &hints, &found);
    }
    if (result != 0) {
        // getaddrinfo has its own error codes; only EAI_SYSTEM leaves a meaningful errno, and the
        // rest are reported as EHOSTUNREACH.
        const int error = result == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return Fail(error, "cannot find the host \"" + name.host + "\": " + ::gai_strerror(result));
    }
    // Each sockaddr is copied byte for byte so the list outlives freeaddrinfo and ConnectTo can
    // take the addresses later.
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(entry->ai_addr);
        m_addresses.emplace_back(bytes, bytes + entry->ai_addrlen);
    }
    ::freeaddrinfo(found);
    return true;
}

bool CNetworkPort::ConnectTo(
    const void* address, unsigned length, int64_t deadline, const std::vector<int>& cancel)
{
    const auto* generic = static_cast<const sockaddr*>(address);
    const int fd = ::socket(generic->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return false;
    // Records are written the moment they fall due; waiting to fill a segment would move them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A server whose machine vanishes without closing the connection is noticed within a
    // minute, like an adapter pulled out, instead of a recording that waits for ever.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // With these values a dead peer is found after 20 s of silence plus four unanswered probes 5 s
    // apart, about 40 s in all.
    const int idle = 20;
    const int interval = 5;
    const int probes = 4;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);

    int error = 0;
    if (::connect(fd, generic, socklen_t(length)) != 0) {
        error = errno;
        // A non-blocking connect finishes later: writability marks its end, and SO_ERROR then
        // holds its result, 0 on success.
        if (error == EINPROGRESS) {
            // WaitFor polls m_socket, so the descriptor is lent to it for the wait and taken back
            // at once, leaving nothing open if the attempt fails.
            m_socket = fd;
            const int ready = WaitFor(POLLOUT, deadline, cancel);
            m_socket = -1;
            socklen_t size = sizeof error;
            if (ready < 0)
                error = ECANCELED;
            else if (ready == 0)
                error = ETIMEDOUT;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return false;
    }
    m_socket = fd;
    return true;
}

int CNetworkPort::WaitFor(short events, int64_t deadline, const std::vector<int>& cancel) const
{
    std::vector<pollfd> fds;
    // The socket sits at index 0 and the cancel descriptors follow; those are checked first below,
    // so a cancel wins even when the socket is ready too.
    fds.push_back({ m_socket, events, 0 });
    for (int fd : cancel)
        fds.push_back({ fd, POLLIN, 0 });
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            return 0;
        // Each poll waits at most a minute, and the time left is worked out again after every
        // wake-up or EINTR, so the deadline holds however poll returns.
        const int count = ::poll(fds.data(), nfds_t(fds.size()), int(std::min<int64_t>(left, 60000)));
        if (count < 0 && errno == EINTR)
            continue;
        // Any other poll failure is reported as reaching the deadline.
        if (count < 0)
            return 0;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents) {
                errno = ECANCELED;
                return -1;
            }
        }
        if (fds[0].revents)
            return 1;
    }
}

bool CNetworkPort::Negotiate(const LineRequest& line, int timeoutMs, const std::vector<int>& cancel)
{
    const std::string silent = "the server at " + m_endpoint
        + " did not answer the RFC 2217 negotiation within " + Seconds(timeoutMs)
        + " (is it a raw TCP port? then use tcp://)";
    // Binary both ways, so that CR and 0xFF pass as they are; the COM-PORT option from us.
    for (uint8_t option : { CTelnetCodec::OPTION_BINARY, CTelnetCodec::OPTION_SUPPRESS_GO_AHEAD }) {
        m_local[option] = 1;
        m_remote[option] = 1;
        Send(CTelnetCodec::Negotiation(CTelnetCodec::WILL, option));
        Send(CTelnetCodec::Negotiation(CTelnetCodec::DO, option));
    }
    // Only WILL is sent for COM-PORT; the server's DO then turns it on (2).
    m_local[CTelnetCodec::OPTION_COM_PORT] = 1;
    Send(CTelnetCodec::Negotiation(CTelnetCodec::WILL, CTelnetCodec::OPTION_COM_PORT));

    const int64_t deadline = NowMs() + timeoutMs;
    // Each pump waits for input until the one shared deadline, decodes it and handles the
    // commands; on any failure it closes the port through Fail.
    const auto pump = [&]() {
        const int ready = WaitFor(POLLIN, deadline, cancel);
        if (ready < 0)
            return Fail(ECANCELED, "the connection was cancelled");
        if (ready == 0)
            return Fail(ETIMEDOUT, silent);
        if (!ReadAndHandle(4096)) {
            const int error = errno;
            return Fail(error,
                "the server at " + m_endpoint + " closed the connection while negotiating" + ServerSaid());
        }
        return true;
    };
    // A DONT from the server sets m_comPortRefused in Handle; checking it before each wait ends
    // the loop without waiting out the timeout.
    while (m_local[CTelnetCodec::OPTION_COM_PORT] != 2) {
        if (m_comPortRefused)
            return Fail(EPROTONOSUPPORT,
                "the server at " + m_endpoint
                    + " refuses RFC 2217 (COM-PORT option); for a raw port use tcp://");
        if (!pump())
            return false;
    }

    // On the wire, speed is four bytes with the most significant first. Parity is its code plus
    // one, and stop bits are 1, 2 or 3 for one, two and one and a half.
    const uint32_t speed = uint32_t(line.speed);
    std::vector<SettingRequest> requests = {
        { CPO_SET_BAUDRATE, "speed",
            std::string { char(speed >> 24), char(speed >> 16), char(speed >> 8), char(speed) },
            DescribeSpeed },
        { CPO_SET_DATASIZE, "data bits", std::string(1, char(line.dataBits)), DescribeDataBits },
        { CPO_SET_PARITY, "parity", std::string(1, char(line.parity + 1)), DescribeParity },
        { CPO_SET_STOPSIZE, "stop bits",
            std::string(1,
                char(line.stopBits == STOPBITS_TWO           ? 2
                        : line.stopBits == STOPBITS_ONE_HALF ? 3
                                                             : 1)),
            DescribeStopBits },
    };
    // With no flow control asked for, nothing is sent, so the server keeps its own handshake
    // setting.
    if (line.flowControl != FLOW_NONE) {
        requests.push_back({ CPO_SET_CONTROL, "flow control",
            std::string(
                1, char(line.flowControl == FLOW_RTS_CTS ? CONTROL_FLOW_HARDWARE : CONTROL_FLOW_XON_XOFF)),
            DescribeFlow });
    }
    // All requests go out before any answer is awaited, so the negotiation takes about one round
    // trip; each answered flag is cleared first so an earlier reply cannot count.
    for (const SettingRequest& request : requests) {
        m_answered[request.code] = false;
        Send(CTelnetCodec::Subnegotiation(CTelnetCodec::OPTION_COM_PORT, char(request.code) + request.value));
    }
    // Break, framing, parity and overrun reported as they happen; not every server keeps this.
    Send(CTelnetCodec::Subnegotiation(CTelnetCodec::OPTION_COM_PORT,
        std::string {
            char(CPO_SET_LINESTATE_MASK), char(LINE_BREAK | LINE_FRAMING | LINE_PARITY | LINE_OVERRUN) }));

    // Answers are awaited in request order, but Handle files each by its code, so they may arrive
    // in any order. A timeout replaces pump's general message with one naming the setting, and
    // errno stays ETIMEDOUT from Fail.
    for (const SettingRequest& request : requests) {
        while (!m_answered[request.code]) {
            if (!pump()) {
                if (errno == ETIMEDOUT)
                    m_problem = "the server at " + m_endpoint + " did not confirm the " + request.name
                        + " within " + Seconds(timeoutMs);
                return false;
            }
        }
        // The server's value must match byte for byte: asking 9600 and getting 00 00 4B 00 back
        // fails as "set 19200 baud where 9600 baud was asked".
        if (m_answers[request.code] != request.value) {
            return Fail(EINVAL,
                "the server at " + m_endpoint + " set " + request.describe(m_answers[request.code])
                    + " where " + request.describe(request.value) + " was asked");
        }
    }
    return true;
}

std::string CNetworkPort::ServerSaid() const
{
    // A server that turns a client away usually says why in plain text ("device already in use").
    std::string said;
    // Line breaks become spaces, other control and non-ASCII bytes are dropped, runs of spaces
    // collapse and at most 80 characters are kept: "busy\r\n" gives ("busy").
    for (char c : m_pending) {
        if (c == '\r' || c == '\n')
            c = ' ';
        if (c >= ' ' && c < 127 && said.size() < 80 && !(c == ' ' && (said.empty() || said.back() == ' ')))
            said.push_back(c);
    }
    while (!said.empty() && said.back() == ' ')
        said.pop_back();
    return said.empty() ? std::string() : " (\"" + said + "\")";
}

bool CNetworkPort::ReadAndHandle(size_t most)
{
    unsigned char raw[4096];
    for (;;) {
        const ssize_t got = ::recv(m_socket, raw, std::min(most, sizeof raw), 0);
        if (got == 0) {
            errno = ECONNRESET;
            return false;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN counts as success with nothing read; errno is left saying EAGAIN, which Read uses
        // to tell that nothing more is waiting.
        if (got < 0)
            return errno == EAGAIN;
        std::vector<CTelnetCodec::Command> commands;
        // The codec appends decoded data bytes to m_pending and returns the Telnet commands, which
        // are acted on in the order they came.
        m_codec.Feed(raw, size_t(got), m_pending, commands);
        for (const auto& command : commands)
            Handle(command);
        return true;
    }
}

void CNetworkPort::Handle(const CTelnetCodec::Command& command)
{
    const uint8_t option = command.option;
    switch (command.verb) {
    case CTelnetCodec::DO:
        // Unsupported options are always refused; a DO for an option already on gets no reply,
        // which keeps the two sides from answering each other for ever.
        if (!Supported(option)) {
            Send(CTelnetCodec::Negotiation(CTelnetCodec::WONT, option));
        } else if (m_local[option] != 2) {
            // An answer to our own request needs none in return (RFC 1143's loop rule).
            if (m_local[option] == 0)
                Send(CTelnetCodec::Negotiation(CTelnetCodec::WILL, option));
            m_local[option] = 2;
        }
        break;
    case CTelnetCodec::DONT:
        // WONT answers only a change from on; an option asked for but refused goes back to off
        // silently. A DONT for COM-PORT means the server will not take the line settings.
        if (m_local[option] == 2)
            Send(CTelnetCodec::Negotiation(CTelnetCodec::WONT, option));
        m_local[option] = 0;
        if (option == CTelnetCodec::OPTION_COM_PORT)
            m_comPortRefused = true;
        break;
    case CTelnetCodec::WILL:
        // A WILL COM-PORT from the server is refused as well; only this side's own WILL is wanted.
        if (!Supported(option) || option == CTelnetCodec::OPTION_COM_PORT) {
            Send(CTelnetCodec::Negotiation(CTelnetCodec::DONT, option));
        } else if (m_remote[option] != 2) {
            if (m_remote[option] == 0)
                Send(CTelnetCodec::Negotiation(CTelnetCodec::DO, option));
            m_remote[option] = 2;
        }
        break;
    case CTelnetCodec::WONT:
        if (m_remote[option] == 2)
            Send(CTelnetCodec::Negotiation(CTelnetCodec::DONT, option));
        m_remote[option] = 0;
        break;
    case CTelnetCodec::SB: {
        if (option != CTelnetCodec::OPTION_COM_PORT || command.payload.empty())
            break;
        const uint8_t code = uint8_t(command.payload[0]);
        const std::string value = command.payload.substr(1);
        // Notifications carry their code plus 100 and one value byte, so 107 is modem state and
        // 106 is line state.
        if (code == CPO_SERVER_OFFSET + CPO_NOTIFY_MODEMSTATE && value.size() == 1) {
            m_modemState = uint8_t(value[0]);
            m_hasModemState = true;
        } else if (code == CPO_SERVER_OFFSET + CPO_NOTIFY_LINESTATE && value.size() == 1) {
            const uint8_t state = uint8_t(value[0]);
            // Line errors are ORed in and kept until TakeLineErrors clears them, so none is lost
            // between two calls.
            m_lineErrors |= (state & LINE_BREAK ? CE_BREAK : 0) | (state & LINE_FRAMING ? CE_FRAME : 0)
                | (state & LINE_PARITY ? CE_RXPARITY : 0) | (state & LINE_OVERRUN ? CE_OVERRUN : 0);
        } else if (code > CPO_SERVER_OFFSET && code - CPO_SERVER_OFFSET < 16) {
            m_answers[code - CPO_SERVER_OFFSET] = value;
            m_answered[code - CPO_SERVER_OFFSET] = true;
        }
        break;
    }
    default:
        break;
    }
}

void CNetworkPort::Send(const std::string& bytes)
{
    // Protocol bytes join the queue and go out as far as the socket takes them now; the rest waits
    // in m_owed until the next Send or Write.
    m_owed += bytes;
    FlushOwed();
}

bool CNetworkPort::FlushOwed()
{
    while (!m_owed.empty()) {
        const ssize_t sent = ::send(m_socket, m_owed.data(), m_owed.size(), SEND_FLAGS);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return false;
        // A partial send removes just what went, keeping the order of what is left.
        m_owed.erase(0, size_t(sent));
    }
    return true;
}

ssize_t CNetworkPort::Read(void* buffer, size_t length)
{
    if (m_socket < 0) {
        errno = EBADF;
        return -1;
    }
    if (!m_rfc2217) {
        const ssize_t got = ::recv(m_socket, buffer, length, 0);
        if (got == 0) {
            errno = ECONNRESET;
            return -1;
        }
        return got;
    }
    // Protocol bytes only shrink on decoding, so a read of `length` never gives more data than
    // fits; what came while negotiating is handed out first.
    while (m_pending.empty()) {
        const size_t before = m_pending.size();
        // errno is cleared first because ReadAndHandle reports "nothing more waiting" as true with
        // EAGAIN left in errno.
        errno = 0;
        if (!ReadAndHandle(length))
            return -1;
        // Commands alone or nothing at all yield EAGAIN so the caller polls again; if commands
        // came without EAGAIN, the loop reads once more.
        if (errno == EAGAIN && m_pending.size() == before)
            return -1;
    }
    const size_t count = std::min(length, m_pending.size());
    std::memcpy(buffer, m_pending.data(), count);
    m_pending.erase(0, count);
    return ssize_t(count);
}

ssize_t CNetworkPort::Write(const void* data, size_t length)
{
    if (m_socket < 0) {
        errno = EBADF;
        return -1;
    }
    // Queued protocol bytes must leave first; if they cannot all go now, no data is sent and
    // send's errno is returned.
    if (!FlushOwed())
        return -1;
    if (!m_rfc2217)
        return ::send(m_socket, data, length, SEND_FLAGS);

    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    // ends[i] is the length of the escaped output once byte i is included: data 41 FF 42 escapes
    // to 41 FF FF 42, with ends 1, 3 and 4.
    std::vector<size_t> ends(length);
    for (size_t i = 0; i < length; ++i) {
        // The first IAC of this byte already went out with the last write.
        if (i == 0 && m_halfSent)
            out.push_back(char(CTelnetCodec::IAC));
        else
            CTelnetCodec::EscapeData(bytes + i, 1, out);
        ends[i] = out.size();
    }
    ssize_t sent;
    do
        sent = ::send(m_socket, out.data(), out.size(), SEND_FLAGS);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return -1;
    // Counts the data bytes whose escaped form went out whole. With ends 1, 3, 4 and 2 bytes sent,
    // done is 1 and the FF's first IAC went out, so m_halfSent is set and 1 is returned. The
    // caller passes the FF again first, and only its second IAC then goes.
    const size_t done = size_t(std::upper_bound(ends.begin(), ends.end(), size_t(sent)) - ends.begin());
    const size_t startOfNext = done == 0 ? 0 : ends[done - 1];
    if (size_t(sent) > startOfNext)
        m_halfSent = true;
    else if (done > 0)
        m_halfSent = false;
    // Not even one whole byte went: with data starting FF and one byte sent, m_halfSent is set and
    // EAGAIN is returned.
    if (done == 0) {
        errno = EAGAIN;
        return -1;
    }
    return ssize_t(done);
}

bool CNetworkPort::SendControl(uint8_t value)
{
    if (m_socket < 0 || !m_rfc2217)
        return false;
    // Sent without waiting for the server's answer; the reply is only filed by Handle.
    Send(CTelnetCodec::Subnegotiation(
        CTelnetCodec::OPTION_COM_PORT, std::string { char(CPO_SET_CONTROL), char(value) }));
    return true;
}

bool CNetworkPort::SetBreak(bool on)
{
    return SendControl(on ? CONTROL_BREAK_ON : CONTROL_BREAK_OFF);
}

bool CNetworkPort::SetDtr(bool on)
{
    return SendControl(on ? CONTROL_DTR_ON : CONTROL_DTR_OFF);
}

bool CNetworkPort::SetRts(bool on)
{
    return SendControl(on ? CONTROL_RTS_ON : CONTROL_RTS_OFF);
}

bool CNetworkPort::Purge(bool receive, bool transmit)
{
    if (m_socket < 0 || !m_rfc2217 || (!receive && !transmit))
        return false;
    // For PURGE-DATA, 1 clears the server's receive buffer, 2 its transmit buffer and 3 both.
    const uint8_t which = receive && transmit ? 3 : receive ? 1 : 2;
    Send(CTelnetCodec::Subnegotiation(
        CTelnetCodec::OPTION_COM_PORT, std::string { char(CPO_PURGE_DATA), char(which) }));
    return true;
}

uint32_t CNetworkPort::TakeLineErrors()
{
    // Reads and clears in one step so each notified error is handed out once.
    const uint32_t errors = m_lineErrors;
    m_lineErrors = 0;
    return errors;
}
