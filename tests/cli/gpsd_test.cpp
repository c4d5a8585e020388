// The real client: gpsd probing a GPS receiver. A small receiver simulator talks to gpsd over a
// pseudo-terminal and records the conversation; then emulate stands in for the receiver and gpsd
// must identify it and report its fix as it did with the simulator.

#include "childprocess.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

const std::string CLI = VELORIN_CLI;
const std::string SIMULATOR = VELORIN_GPS_SIMULATOR;

std::string FindGpsd()
{
    for (const char* path : { "/usr/sbin/gpsd", "/usr/local/sbin/gpsd", "/usr/bin/gpsd" }) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return std::string();
}

int FreeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// What gpsd tells a client watching in JSON for `seconds`; empty when it never listened.
std::string WatchGpsd(int port, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int fd = -1;
    while (std::chrono::steady_clock::now() < end) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        ::close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0)
        return std::string();
    const std::string watch = "?WATCH={\"enable\":true,\"json\":true};\n";
    std::string said;
    if (::write(fd, watch.data(), watch.size()) == static_cast<ssize_t>(watch.size())) {
        while (std::chrono::steady_clock::now() < end) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            said.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return said;
}

// gpsd on `device` for `seconds`: what it told its client.
std::string GpsdReports(
    const std::string& gpsd, const std::string& device, const std::string& socket, int seconds)
{
    const int port = FreeTcpPort();
    ChildProcess daemon;
    if (port == 0 || !daemon.Start(gpsd, { "-N", "-n", "-S", std::to_string(port), "-F", socket, device }))
        return std::string();
    return WatchGpsd(port, seconds);
}

TEST(GpsdOnTheEmulatedReceiver, IdentifiesItAndReportsItsFix)
{
    const std::string gpsd = FindGpsd();
    if (gpsd.empty())
        GTEST_SKIP() << "gpsd is not installed (scripts/lib.sh installs it)";
    ScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    ASSERT_EQ(::mkdir(dir.Path("run").c_str(), 0700), 0);

    ChildProcess simulator;
    ASSERT_TRUE(simulator.Start(SIMULATOR, { dir.Path("gps.velorin"), "4" }));
    const std::string receiver = simulator.FirstLine(10000);
    ASSERT_FALSE(receiver.empty()) << simulator.Err();
    const std::string original = GpsdReports(gpsd, receiver, dir.Path("control1"), 5);
    ASSERT_EQ(simulator.Wait(10000), 0) << simulator.Err();
    if (original.find("\"class\":\"VERSION\"") == std::string::npos)
        GTEST_SKIP() << "gpsd does not run here";
    const std::string identified = "\"driver\":\"MTK-3301\",\"subtype\":\"AXN_1.30-0000\"";
    const std::string fix = "\"mode\":3,\"time\":\"2026-12-13T12:35:0";
    ASSERT_NE(original.find(identified), std::string::npos) << original;
    ASSERT_NE(original.find(fix), std::string::npos) << original;

    // gpsd asks for the line's speed in one of its probes, which a virtual port gives otherwise.
    WriteText(dir.Path("rules"), "regex \\$PGRMCE\\*0E\\r\\n\\$PSRF100,0,\\d+,8,1,0\\*[0-9A-F]{2}\\r\\n\n");
    ChildProcess emulate;
    ASSERT_TRUE(emulate.Start(CLI,
        { "emulate", dir.Path("gps.velorin"), "--virtual", "--rules", dir.Path("rules"), "--report",
            dir.Path("report.txt") },
        { "TMPDIR=" + dir.Root(), "XDG_RUNTIME_DIR=" + dir.Path("run") }));
    const std::string port = emulate.FirstLine(10000);
    ASSERT_FALSE(port.empty()) << emulate.Err();
    const std::string emulated = GpsdReports(gpsd, port, dir.Path("control2"), 6);
    // How gpsd's probes fall between the receiver's sentences depends on the machine's load, so
    // a probe may come grouped otherwise than recorded: it is then named and left unanswered
    // (status 1), and gpsd must still identify the receiver from the answers it got.
    const int status = emulate.Wait(20000);
    EXPECT_TRUE(status == 0 || status == 1) << status << emulate.Err();
    EXPECT_NE(emulated.find(identified), std::string::npos) << emulated << emulate.Err();
    EXPECT_NE(emulated.find(fix), std::string::npos) << emulated;
    EXPECT_NE(emulated.find("\"lat\":48.117300000,\"lon\":11.516666667"), std::string::npos) << emulated;
    const std::vector<unsigned char> report = ReadBytes(dir.Path("report.txt"));
    EXPECT_NE(std::string(report.begin(), report.end()).find(" recorded step(s) played"), std::string::npos)
        << std::string(report.begin(), report.end());
}

} // namespace
