// `velorin-cli tap` between a host and a device, side by side with a direct link in the same run:
//
// 1. latency: the host sends one byte, the device sends it back, the host times the round trip;
//    rounds alternate between the direct link (one pseudo-terminal pair) and the tap (the host on
//    one pair, the device on another, the real program between them). p50/p99/max of both, and
//    what the tap adds to each direction (half the difference of the round trips).
// 2. rate: both ends send a pattern as fast as the line takes it, both directions at once, for a
//    few seconds; bytes per second each way over the direct link and through the tap, and whether
//    every byte arrived in order.
// 3. CPU: the tap's processor time per minute while idle, while answering pings, and while
//    flooded.
//
//   velorin_bench_tap [--cli PATH] [--rounds N] [--seconds S] [--idle-seconds S]
#include "benchsupport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// User and system time of a running process, in seconds.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::string::size_type close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15)
            system = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void SetNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The device: sends back every byte that arrives on any of its descriptors, until told to stop.
class CEcho {
public:
    void Start(std::vector<int> fds)
    {
        m_thread = std::thread([this, fds] {
            std::vector<pollfd> wait;
            for (int fd : fds)
                wait.push_back(pollfd { fd, POLLIN, 0 });
            while (!m_stop) {
                if (::poll(wait.data(), wait.size(), 50) <= 0)
                    continue;
                for (pollfd& p : wait) {
                    if ((p.revents & POLLIN) == 0)
                        continue;
                    char buffer[256];
                    const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
                    if (n > 0 && ::write(p.fd, buffer, static_cast<size_t>(n)) != n)
                        std::fprintf(stderr, "echo: short write\n");
                }
            }
        });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
};

// One byte there and back from `fd`, in microseconds; -1 when it did not come back.
double RoundTrip(int fd, unsigned char byte)
{
    const Clock::time_point start = Clock::now();
    if (::write(fd, &byte, 1) != 1)
        return -1;
    pollfd p { fd, POLLIN, 0 };
    unsigned char back = 0;
    for (;;) {
        if (::poll(&p, 1, 2000) <= 0)
            return -1;
        const ssize_t n = ::read(fd, &back, 1);
        if (n == 1)
            break;
        if (n < 0 && errno != EAGAIN)
            return -1;
    }
    const double us = Ms(Clock::now() - start) * 1000.0;
    return back == byte ? us : -1;
}

struct FloodResult {
    double seconds = 0;
    unsigned long long aToB = 0;
    unsigned long long bToA = 0;
    bool intact = true;
};

// Both ends send their pattern for `seconds` and check what they get; then they drain.
FloodResult Flood(int a, int b, double seconds)
{
    FloodResult result;
    std::atomic<bool> stop { false };
    const auto end = [&](int fd, unsigned long long seed, unsigned long long peerSeed,
                         unsigned long long& got, bool& intact) {
        unsigned long long sent = 0;
        unsigned char out[1024];
        unsigned char in[4096];
        Clock::time_point quietSince = Clock::now();
        while (Seconds(quietSince) < 1.0) {
            const bool sending = !stop;
            pollfd p { fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            if ((p.revents & POLLIN) != 0) {
                const ssize_t n = ::read(fd, in, sizeof in);
                for (ssize_t i = 0; i < n; ++i) {
                    if (in[i] != PatternByte(got + peerSeed + static_cast<unsigned long long>(i)))
                        intact = false;
                }
                if (n > 0) {
                    got += static_cast<unsigned long long>(n);
                    quietSince = Clock::now();
                }
            }
            if (sending && (p.revents & POLLOUT) != 0) {
                for (size_t i = 0; i < sizeof out; ++i)
                    out[i] = PatternByte(sent + seed + i);
                const ssize_t n = ::write(fd, out, sizeof out);
                if (n > 0)
                    sent += static_cast<unsigned long long>(n);
            }
            if (sending)
                quietSince = Clock::now();
        }
    };
    bool intactA = true;
    bool intactB = true;
    const Clock::time_point start = Clock::now();
    std::thread sideB([&] { end(b, 1000003, 0, result.aToB, intactB); });
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
    });
    end(a, 0, 1000003, result.bToA, intactA);
    sideB.join();
    timer.join();
    result.seconds = seconds;
    (void)start;
    result.intact = intactA && intactB;
    return result;
}

void PrintFlood(const char* label, const FloodResult& r)
{
    std::printf("  %-8s host->device %8.2f MB/s, device->host %8.2f MB/s, every byte in order: %s\n", label,
        static_cast<double>(r.aToB) / r.seconds / 1e6, static_cast<double>(r.bToA) / r.seconds / 1e6,
        r.intact ? "yes" : "NO");
}

} // namespace

int main(int argc, char** argv)
{
    std::string cli = VELORIN_CLI;
    int rounds = 2000;
    double seconds = 3.0;
    double idleSeconds = 5.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--cli")
            cli = argv[i + 1];
        else if (name == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (name == "--idle-seconds")
            idleSeconds = std::atof(argv[i + 1]);
    }
    const std::string folder = MakeTempDir("tap-bench");
    Pty direct;
    Pty host;
    Pty device;
    if (!direct.IsOpen() || !host.IsOpen() || !device.IsOpen()) {
        std::fprintf(stderr, "no pseudo-terminals\n");
        return 1;
    }
    host.ReleaseSlave();
    device.ReleaseSlave();
    const pid_t tap = StartProgram(cli,
        { "tap", "--port", device.SlavePath(), "--host-port", host.SlavePath(), "-o", folder + "/tap.velorin",
            "--baud", "115200", "-q" },
        { "TMPDIR=" + folder, "XDG_RUNTIME_DIR=" + folder });
    Clock::time_point opened;
    if (!WaitForSlaveOpen(host.Master(), 30.0, opened) || !WaitForSlaveOpen(device.Master(), 30.0, opened)) {
        std::fprintf(stderr, "the tap never opened its ports\n");
        return 1;
    }
    // The direct link: the host on the pair's far end, the device on the near one, raw.
    const int directHost = ::open(direct.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    termios raw {};
    ::tcgetattr(directHost, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(directHost, TCSANOW, &raw);
    direct.ReleaseSlave();
    for (int fd : { direct.Master(), host.Master(), device.Master(), directHost })
        SetNonBlocking(fd);

    std::printf("velorin-cli tap against a direct link (pseudo-terminals), %d rounds each\n", rounds);
    const double idleStartCpu = ProcessCpuSeconds(tap);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double idleCpu = ProcessCpuSeconds(tap) - idleStartCpu;

    CEcho echo;
    echo.Start({ direct.Master(), device.Master() });
    std::vector<double> directUs;
    std::vector<double> tapUs;
    int lostRounds = 0;
    const double pingStartCpu = ProcessCpuSeconds(tap);
    const Clock::time_point pingStart = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const unsigned char byte = static_cast<unsigned char>(i);
        // Alternating, so both see the same load on the machine.
        const double d = RoundTrip(directHost, byte);
        const double t = RoundTrip(host.Master(), byte);
        if (d < 0 || t < 0) {
            ++lostRounds;
            continue;
        }
        directUs.push_back(d);
        tapUs.push_back(t);
    }
    const double pingWall = Seconds(pingStart);
    const double pingCpu = ProcessCpuSeconds(tap) - pingStartCpu;
    echo.Stop();

    std::printf("round trip (us)      p50       p99       max\n");
    std::printf("  direct      %9.1f %9.1f %9.1f\n", Percentile(directUs, 50), Percentile(directUs, 99),
        Percentile(directUs, 100));
    std::printf("  tap         %9.1f %9.1f %9.1f\n", Percentile(tapUs, 50), Percentile(tapUs, 99),
        Percentile(tapUs, 100));
    std::printf(
        "  added one way (half the difference) p50 %.1f us, p99 %.1f us, max %.1f us; rounds lost: %d\n",
        (Percentile(tapUs, 50) - Percentile(directUs, 50)) / 2,
        (Percentile(tapUs, 99) - Percentile(directUs, 99)) / 2,
        (Percentile(tapUs, 100) - Percentile(directUs, 100)) / 2, lostRounds);

    std::printf("both directions at once for %.1f s\n", seconds);
    const FloodResult directFlood = Flood(directHost, direct.Master(), seconds);
    const double floodStartCpu = ProcessCpuSeconds(tap);
    const Clock::time_point floodStart = Clock::now();
    const FloodResult tapFlood = Flood(host.Master(), device.Master(), seconds);
    const double floodWall = Seconds(floodStart);
    const double floodCpu = ProcessCpuSeconds(tap) - floodStartCpu;
    PrintFlood("direct", directFlood);
    PrintFlood("tap", tapFlood);
    std::printf("  tap/direct: host->device %.2f, device->host %.2f\n",
        static_cast<double>(tapFlood.aToB) / static_cast<double>(std::max(1ULL, directFlood.aToB)),
        static_cast<double>(tapFlood.bToA) / static_cast<double>(std::max(1ULL, directFlood.bToA)));

    std::printf("tap CPU per minute: idle %.2f s, ping-pong %.2f s, flooded %.2f s\n",
        idleCpu / idleSeconds * 60, pingCpu / pingWall * 60, floodCpu / floodWall * 60);

    ::kill(tap, SIGINT);
    const int status = WaitProgram(tap, 30.0);
    std::printf(
        "tap ended with status %d; recording %lld bytes\n", status, FileSize(folder + "/tap.velorin"));
    ::close(directHost);
    RemoveTree(folder);
    return lostRounds == 0 && tapFlood.intact && directFlood.intact ? 0 : 1;
}
