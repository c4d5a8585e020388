// Ports on the network: names, the Telnet framing, and the worker against the real ser2net and
// against small fake servers for the faults ser2net does not show.

#include "networkport.h"
#include "networkportname.h"
#include "ptypair.h"
#include "ser2netserver.h"
#include "serialdevice.h"
#include "serialwnd.h"
#include "telnetcodec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(NetworkPortName, ParsesSchemesHostsAndPorts)
{
    using Kind = NetworkPortName::Kind;
    // host and service are checked only where ok is true and the kind is a network one; for
    // failing rows they only document what was read before the problem.
    const struct {
        const char* name;
        Kind kind;
        const char* host;
        const char* service;
        bool ok;
    } cases[] = {
        { "rfc2217://lab-rack:2001", Kind::RFC2217, "lab-rack", "2001", true },
        { "RFC2217://10.0.0.7:7000/", Kind::RFC2217, "10.0.0.7", "7000", true },
        { "tcp://127.0.0.1:65535", Kind::TCP, "127.0.0.1", "65535", true },
        { "tcp://[::1]:3000", Kind::TCP, "::1", "3000", true },
        { "rfc2217://[fe80::1%eth0]:2000", Kind::RFC2217, "fe80::1%eth0", "2000", true },
        { "tcp://::1:3000", Kind::TCP, "", "", false },
        { "tcp://[::1:3000", Kind::TCP, "", "", false },
        { "tcp://[::1]", Kind::TCP, "::1", "", false },
        { "tcp://host", Kind::TCP, "", "", false },
        { "tcp://:2000", Kind::TCP, "", "2000", false },
        { "tcp://host:0", Kind::TCP, "host", "0", false },
        { "tcp://host:65536", Kind::TCP, "host", "65536", false },
        { "tcp://host:20x", Kind::TCP, "host", "20x", false },
        { "/dev/ttyUSB0", Kind::NONE, "", "", true },
        { "COM1", Kind::NONE, "", "", true },
        { "udp://host:1", Kind::NONE, "", "", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NetworkPortName name = NetworkPortName::Parse(c.name);
        EXPECT_EQ(name.kind, c.kind);
        EXPECT_EQ(IsNetworkPortName(c.name), c.kind != Kind::NONE);
        EXPECT_EQ(name.problem.empty(), c.ok) << name.problem;
        if (c.ok && c.kind != Kind::NONE) {
            EXPECT_EQ(name.host, c.host);
            EXPECT_EQ(name.service, c.service);
        }
    }
    // Endpoint puts the brackets back around an IPv6 host so the colon before the port stays
    // unambiguous.
    EXPECT_EQ(NetworkPortName::Parse("tcp://[::1]:3000").Endpoint(), "[::1]:3000");
    EXPECT_EQ(NetworkPortName::Parse("rfc2217://box:1").Endpoint(), "box:1");
}

TEST(TelnetCodec, DecodesTheSameStreamHoweverTheNetworkSplitsIt)
{
    // Turns a list of byte values into a string, so 0xff and 0x00 can be written as numbers.
    const auto text = [](std::initializer_list<int> bytes) {
        std::string out;
        for (int b : bytes)
            out.push_back(char(b));
        return out;
    };
    // The stream holds a doubled 0xff (one data byte), a CR LF, a WILL COM-PORT, a subnegotiation
    // whose payload has a doubled 0xff, a NOP and a trailing NUL.
    const std::string stream = text({ 'a', 0xff, 0xff, 'b', '\r', '\n', //
        0xff, 0xfb, 0x2c, // WILL COM-PORT
        'c', 0xff, 0xfa, 0x2c, 0x65, 0x00, 0x01, 0xff, 0xff, 0x00, 0xff, 0xf0, // SB COM-PORT 101 ... SE
        0xff, 0xf1, // NOP
        'd', 0x00 });
    // Only the data survives: the escaped 0xff becomes one byte, CR LF and NUL pass unchanged, and
    // negotiation, subnegotiation and NOP are removed.
    const std::string wantData = text({ 'a', 0xff, 'b', '\r', '\n', 'c', 'd', 0x00 });
    // Every split point is tried, including ones inside an IAC pair or a subnegotiation, so the
    // codec must carry its partial state from one Feed call to the next.
    for (size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        CTelnetCodec codec;
        std::string data;
        std::vector<CTelnetCodec::Command> commands;
        const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
        codec.Feed(bytes, split, data, commands);
        codec.Feed(bytes + split, stream.size() - split, data, commands);
        EXPECT_EQ(data, wantData);
        // Exactly two commands: the NOP is dropped without being reported, and the subnegotiation
        // payload arrives with its 0xff unescaped.
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].verb, CTelnetCodec::WILL);
        EXPECT_EQ(commands[0].option, CTelnetCodec::OPTION_COM_PORT);
        EXPECT_EQ(commands[1].verb, CTelnetCodec::SB);
        EXPECT_EQ(commands[1].payload, text({ 0x65, 0x00, 0x01, 0xff, 0x00 }));
    }
    std::string escaped;
    // 0xff bytes are doubled and 0x0d is passed through with nothing added after it, giving 8
    // bytes from 5.
    const unsigned char raw[] = { 0x00, 0xff, 0x0d, 0xff, 0xff };
    CTelnetCodec::EscapeData(raw, sizeof raw, escaped);
    EXPECT_EQ(escaped, std::string("\x00\xff\xff\x0d\xff\xff\xff\xff", 8));
    // 44 is the 0x2c option byte; the payload's 0xff is doubled and the whole is framed by IAC SB
    // and IAC SE.
    EXPECT_EQ(CTelnetCodec::Subnegotiation(44, std::string("\x01\x00\x00\xff\x00", 5)),
        std::string("\xff\xfa\x2c\x01\x00\x00\xff\xff\x00\xff\xf0", 11));
}

// A line to open a network port by name with.
LineSettings NetLine(const std::string& name, int32_t baud)
{
    // Only the port name and baud are set; the other line fields keep their defaults.
    LineSettings line;
    line.port = name;
    line.baud = baud;
    return line;
}

// The worker's notifications, waited for by polling (generous bounds, no timing asserted).
struct Events {
    // The callback runs on the worker's thread while WaitFor reads on the test thread, so both
    // hold this lock.
    std::mutex mutex;
    std::vector<SerialEvent> codes;
    SerialNotifyFn Callback()
    {
        return [this](SerialEvent code, CSerialWnd*) {
            std::lock_guard<std::mutex> lock(mutex);
            codes.push_back(code);
        };
    }
    // Looks through every code seen so far, not only new ones, so waiting twice for the same code,
    // or for one that came earlier, succeeds at once; returns false only after the limit passes.
    bool WaitFor(SerialEvent code, std::chrono::milliseconds limit = 15s)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (SerialEvent seen : codes) {
                    if (seen == code)
                        return true;
                }
            }
            // Polls every 5 ms with the lock released, so the worker can add codes in between.
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

// Each of the 256 byte values once per round, so 8 rounds give 2048 bytes including 0xff, CR and
// NUL, which the Telnet framing must escape or leave alone.
std::string AllByteValues(int rounds)
{
    std::string bytes;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 256; ++i)
            bytes.push_back(char(i));
    }
    return bytes;
}

// Collects up to count bytes; when the limit passes it returns what it has, so a short read shows
// as a failed comparison instead of a hang.
std::string ReadFromWorker(CSerialWnd& worker, size_t count, std::chrono::milliseconds limit = 15s)
{
    std::string got;
    const auto until = Clock::now() + limit;
    while (got.size() < count && Clock::now() < until) {
        char buffer[512];
        unsigned n = 0;
        // A failed read and an empty one are treated alike: wait 2 ms and try again.
        if (worker.Read(buffer, sizeof buffer, &n) && n > 0)
            got.append(buffer, n);
        else
            std::this_thread::sleep_for(2ms);
    }
    return got;
}

// Runs each test once over RFC 2217 (parameter true) and once over raw TCP, against a ser2net
// whose device is the slave side of a pseudo-terminal; the master side stands in for the device
// end.
class Ser2NetPorts : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Skips rather than fails on machines without ser2net; the pty and server must be ready
        // before any test body runs.
        if (!Ser2NetServer::Available())
            GTEST_SKIP() << "ser2net is not installed";
        ASSERT_TRUE(m_pty.IsOpen());
        ASSERT_TRUE(m_server.Start(m_pty.SlavePath())) << m_server.Problem();
    }
    std::string Name() const { return GetParam() ? m_server.Rfc2217Name() : m_server.TcpName(); }

    PtyPair m_pty;
    Ser2NetServer m_server;
};

TEST_P(Ser2NetPorts, CarriesEveryByteValueBothWaysAndNotesALostServer)
{
    Events events;
    CSerialWnd worker;
    ASSERT_TRUE(worker.Start(events.Callback()));
    // The open is only requested here; success is known when the OPENED event arrives.
    ASSERT_TRUE(worker.RequestOpen(NetLine(Name(), 115200)));
    ASSERT_TRUE(events.WaitFor(SERIAL_EVENT_OPENED)) << worker.GetErrorText();
    const std::string bytes = AllByteValues(8);

    // Out: through the worker and the server to the device side, in order, nothing doubled.
    for (size_t sent = 0; sent < bytes.size();) {
        // Write may queue fewer bytes than asked, so the loop moves on by what was queued and
        // sleeps 1 ms when nothing fit, letting the worker drain its buffer.
        unsigned queued = 0;
        worker.Write(bytes.data() + sent, unsigned(bytes.size() - sent), &queued);
        sent += queued;
        if (queued == 0)
            std::this_thread::sleep_for(1ms);
    }
    // Comparing the whole string checks order and that no byte was lost or doubled, including each
    // 0xff that crossed the Telnet framing.
    EXPECT_EQ(m_pty.ReadMaster(bytes.size(), 15000), bytes);

    // In: from the device side to the worker.
    ASSERT_TRUE(m_pty.WriteMaster(bytes));
    EXPECT_EQ(ReadFromWorker(worker, bytes.size()), bytes);

    // The server goes away in the middle: what came before stays readable, the port is lost.
    ASSERT_TRUE(m_pty.WriteMaster("last words"));
    // Data that arrived before the server goes away must be read before the server is stopped.
    EXPECT_EQ(ReadFromWorker(worker, 10), "last words");
    m_server.Stop();
    // Stopping the server ends the open port as an ERROR event, not as a close, and the error text
    // names the loss.
    ASSERT_TRUE(events.WaitFor(SERIAL_EVENT_ERROR));
    EXPECT_FALSE(worker.IsOpen());
    const std::string text = worker.GetErrorText();
    EXPECT_NE(text.find("Port lost"), std::string::npos) << text;
    worker.Shutdown();
}

// Names the two instances after the parameter: true is Rfc2217, false is RawTcp.
INSTANTIATE_TEST_SUITE_P(Rfc2217AndRawTcp, Ser2NetPorts, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Rfc2217" : "RawTcp"; });

// Opens the port through CSerialDevice over RFC 2217 and then reads the pseudo-terminal's settings
// on the master, to see what ser2net applied for each line setting.
TEST(Ser2NetRfc2217, LineSettingsReachTheDeviceSide)
{
    if (!Ser2NetServer::Available())
        GTEST_SKIP() << "ser2net is not installed";
    PtyPair pty;
    Ser2NetServer server;
    ASSERT_TRUE(server.Start(pty.SlavePath())) << server.Problem();
    const struct {
        int32_t speed;
        uint8_t dataBits, parity, stopBits, flow;
        // Only PARODD and CSTOPB are compared; even parity and one stop bit leave both clear, so
        // the expected value is 0.
        uint32_t cflags; // what a pseudo-terminal keeps of them
    } cases[] = {
        { 14400, 8, PARITY_NONE, STOPBITS_ONE, FLOW_NONE, 0 },
        { 115200, 8, PARITY_ODD, STOPBITS_TWO, FLOW_RTS_CTS, PARODD | CSTOPB },
        { 2400, 7, PARITY_EVEN, STOPBITS_ONE, FLOW_XON_XOFF, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        CSerialDevice device;
        // ser2net lets the device go a moment after a client left, and turns the next one away
        // until then, saying so.
        bool opened = false;
        // Up to 100 tries 50 ms apart (about 5 s), but only while the refusal says "in use"; any
        // other failure, and success, leave the loop at once.
        for (int attempt = 0; attempt < 100 && !opened; ++attempt) {
            opened = device.Open(server.Rfc2217Name(), c.speed, c.dataBits, c.parity, c.stopBits, c.flow);
            if (!opened && device.GetProblem().find("in use") != std::string::npos)
                std::this_thread::sleep_for(50ms);
            else
                break;
        }
        ASSERT_TRUE(opened) << device.GetProblem();
        ASSERT_NE(device.GetNetworkPort(), nullptr);
        EXPECT_TRUE(device.GetNetworkPort()->IsRfc2217());
        // c_ospeed is compared with the requested speed as a plain number, not as a speed
        // constant.
        PortTermios seen {};
        ASSERT_EQ(PortGetTermios(pty.Master(), &seen), 0);
        EXPECT_EQ(seen.c_ospeed, uint32_t(c.speed));
        EXPECT_EQ(seen.c_cflag & (PARODD | CSTOPB), c.cflags);
        // Flow control is checked only for the cases that ask for it; the other cases assert
        // nothing about those flags.
        if (c.flow == FLOW_RTS_CTS) {
            EXPECT_NE(seen.c_cflag & CRTSCTS, 0u);
        }
        if (c.flow == FLOW_XON_XOFF) {
            EXPECT_EQ(seen.c_iflag & (IXON | IXOFF), uint32_t(IXON | IXOFF));
        }
        device.Close();
    }
}

// A server on a loopback port that speaks as little Telnet as each fault needs.
class FakeServer {
public:
    // SILENT reads what it is sent and never answers; REFUSES_COM_PORT answers WILL COM-PORT with
    // DONT; CHANGES_SPEED agrees and answers every baud request with one fixed speed.
    enum class Mode { SILENT, REFUSES_COM_PORT, CHANGES_SPEED };

    explicit FakeServer(Mode mode)
        : m_mode(mode)
    {
        // ListenOnLoopback fills m_port with the port it got, and Name builds the port name from
        // it.
        m_listen = ListenOnLoopback(m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeServer()
    {
        // The flag is set and the thread joined before the listening socket is closed, so Serve
        // never polls a closed descriptor; it notices the flag within one 20 ms poll.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }

private:
    // Serves every client from one thread and one codec, reading only when poll reports input,
    // until m_stop is set; client sockets are closed only when it ends.
    void Serve()
    {
        std::vector<int> clients;
        CTelnetCodec codec;
        while (!m_stop) {
            std::vector<pollfd> fds { { m_listen, POLLIN, 0 } };
            for (int fd : clients)
                fds.push_back({ fd, POLLIN, 0 });
            // The 20 ms timeout makes the loop check m_stop even when no client sends anything.
            if (::poll(fds.data(), nfds_t(fds.size()), 20) <= 0)
                continue;
            // Slot 0 is the listening socket; the rest follow the clients vector in order.
            if (fds[0].revents)
                clients.push_back(::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC));
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents)
                    Answer(fds[i].fd, codec);
            }
        }
        for (int fd : clients)
            ::close(fd);
    }
    void Answer(int fd, CTelnetCodec& codec)
    {
        unsigned char bytes[512];
        // MSG_DONTWAIT keeps a spurious wakeup from blocking the whole server; nothing or an error
        // just ends this answer.
        const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        // A SILENT server still reads, so the client's bytes are taken, but it sends nothing back
        // and the client's negotiation runs into its timeout.
        if (got <= 0 || m_mode == Mode::SILENT)
            return;
        std::string data;
        std::vector<CTelnetCodec::Command> commands;
        codec.Feed(bytes, size_t(got), data, commands);
        std::string reply;
        for (const auto& command : commands) {
            if (command.verb == CTelnetCodec::WILL && command.option == CTelnetCodec::OPTION_COM_PORT)
                reply += CTelnetCodec::Negotiation(
                    m_mode == Mode::REFUSES_COM_PORT ? CTelnetCodec::DONT : CTelnetCodec::DO, command.option);
            // A subnegotiation is echoed with its first byte raised by 100, the way RFC 2217
            // numbers a server's replies to client commands.
            if (command.verb == CTelnetCodec::SB && !command.payload.empty()) {
                std::string answer = command.payload;
                answer[0] = char(answer[0] + 100);
                // Command 1 is answered with a fixed reply whatever was asked, which is how
                // CHANGES_SPEED makes the client see another speed than the 14400 it sent.
                if (command.payload[0] == 1)
                    answer = std::string("\x65\x00\x00\x25\x80", 5); // always 9600
                reply += CTelnetCodec::Subnegotiation(CTelnetCodec::OPTION_COM_PORT, answer);
            }
        }
        // MSG_NOSIGNAL turns a send to a client that already left into an error instead of a
        // SIGPIPE that would end the test process; the result is not used.
        [[maybe_unused]] const ssize_t sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    Mode m_mode;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Each case makes a fresh worker, asks for 14400 baud with a 400 ms connect timeout, and expects
// OPEN_FAILED with an error text that names the cause.
TEST(NetworkPortFaults, EachEndsTheOpenWithAClearMessage)
{
    FakeServer silent(FakeServer::Mode::SILENT);
    FakeServer refusing(FakeServer::Mode::REFUSES_COM_PORT);
    FakeServer changing(FakeServer::Mode::CHANGES_SPEED);
    // A freshly freed loopback port has no listener, so both schemes get "refused"; the .invalid
    // host cannot be resolved, the unclosed bracket fails at parsing, and the three fake servers
    // give the protocol faults.
    const struct {
        std::string name;
        const char* words;
    } cases[] = {
        { "rfc2217://127.0.0.1:" + std::to_string(FreeLoopbackPort()), "refused" },
        { "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()), "refused" },
        { "rfc2217://nowhere.invalid:2000", "cannot find the host \"nowhere.invalid\"" },
        { "tcp://[::1:2000", "no closing" },
        { silent.Name(), "did not answer the RFC 2217 negotiation within 0.4 s" },
        { refusing.Name(), "refuses RFC 2217" },
        { changing.Name(), "set 9600 baud where 14400 baud was asked" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Events events;
        CSerialWnd worker;
        ASSERT_TRUE(worker.Start(events.Callback()));
        // 400 ms is what the silent case's message reports as 0.4 s.
        worker.SetConnectTimeout(400);
        ASSERT_TRUE(worker.RequestOpen(NetLine(c.name, 14400)));
        ASSERT_TRUE(events.WaitFor(SERIAL_EVENT_OPEN_FAILED));
        EXPECT_FALSE(worker.IsOpen());
        const std::string text = worker.GetErrorText();
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        worker.Shutdown();
    }
}

// With a 60 s connect timeout the open stays pending; the test checks that other threads' calls
// still return and that RequestClose ends the wait long before the timeout.
TEST(NetworkPortFaults, AWaitingConnectionHoldsNoOneUpAndACloseEndsIt)
{
    FakeServer silent(FakeServer::Mode::SILENT);
    Events events;
    CSerialWnd worker;
    ASSERT_TRUE(worker.Start(events.Callback()));
    worker.SetConnectTimeout(60000);
    ASSERT_TRUE(worker.RequestOpen(NetLine(silent.Name(), 9600)));
    // Gives the worker time to connect and start waiting for the negotiation before the calls
    // below.
    std::this_thread::sleep_for(200ms);
    // The other threads' questions are answered while the server keeps silent.
    const auto asked = Clock::now();
    EXPECT_FALSE(worker.IsOpen());
    unsigned queued = 0;
    // Write is expected to succeed while the port is not yet open.
    EXPECT_TRUE(worker.Write("x", 1, &queued));
    EXPECT_LT(Clock::now() - asked, 10s);
    worker.RequestClose();
    // The close ends the pending open first, as OPEN_FAILED, and then reports CLOSED.
    ASSERT_TRUE(events.WaitFor(SERIAL_EVENT_OPEN_FAILED, 30s));
    ASSERT_TRUE(events.WaitFor(SERIAL_EVENT_CLOSED, 30s));
    EXPECT_LT(Clock::now() - asked, 30s);
    worker.Shutdown();
}

} // namespace
