// A port through ser2net (RFC 2217 and raw TCP, on loopback) against the same pseudo-terminal
// opened directly, in one run, rounds interleaved so the machine's load falls on all alike.
//
// Lateness: the serial worker is handed records due every 10 ms ahead of time (as precise
// playback hands them) and a reader on the pseudo-terminal's master notes when each arrives;
// lateness = arrival - due. p50, p99 and max per port, and each network port's p99 as a multiple
// of the local one.
//
// Recording rate: a writer puts a pattern into the master at a fixed rate for a few seconds, in
// 1 ms steps, while the worker records through the port. A rate counts as lossless when the
// writer never found the line full (a real UART would have overrun) and every byte came through
// in order. The rates double from 50 KB/s until one fails.
//
//   velorin_bench_network_port [--records N] [--rounds R] [--seconds S]

#include "benchsupport.h"
#include "ser2netserver.h"
#include "serialwnd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

struct Port {
    const char* label;
    std::string name;
    std::vector<double> lateMs;
    double bestRate = 0;
};

int64_t SteadyNs(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool OpenWorker(CSerialWnd& worker, const std::string& name, std::atomic<int>& state)
{
    state = -1;
    if (!worker.Start([&state](SerialEvent code, CSerialWnd*) {
            if (code == SERIAL_EVENT_OPENED)
                state = 1;
            else if (code == SERIAL_EVENT_OPEN_FAILED)
                state = 0;
        }))
        return false;
    // ser2net lets the device go a moment after the last client and turns a new one away until
    // then: over raw TCP only by a text and a hang-up, so each open first waits that moment out.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (int attempt = 0; attempt < 100; ++attempt) {
        state = -1;
        LineSettings line;
        line.port = name;
        line.baud = 115200;
        worker.RequestOpen(line);
        while (state < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (state == 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "cannot open %s: %s\n", name.c_str(), worker.GetErrorText().c_str());
    return false;
}

// Sends `records` records of 8 bytes due every 10 ms, 100 ms from now, and notes how late each
// arrived at the master.
bool MeasureLateness(Port& port, int master, int records)
{
    CSerialWnd worker;
    std::atomic<int> state { -1 };
    if (!OpenWorker(worker, port.name, state))
        return false;
    // Let the connection settle (the server's notifications) before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t recordSize = 8;
    MasterReader reader;
    reader.Start(master, records * recordSize, 60.0);
    const int64_t start = SteadyNs(Clock::now()) + 100000000;
    std::vector<int64_t> due;
    for (int i = 0; i < records; ++i) {
        unsigned char bytes[recordSize];
        for (size_t k = 0; k < recordSize; ++k)
            bytes[k] = PatternByte(i * recordSize + k);
        due.push_back(start + int64_t(i) * 10000000);
        while (!worker.ScheduleWrite(due.back(), bytes, recordSize))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.Join();
    worker.Shutdown();
    if (reader.Data().size() < records * recordSize) {
        std::fprintf(stderr, "%s: only %zu of %zu bytes arrived\n", port.label, reader.Data().size(),
            records * recordSize);
        return false;
    }
    for (int i = 0; i < records; ++i) {
        const int64_t arrived = SteadyNs(reader.ArrivalOf((i + 1) * recordSize - 1));
        port.lateMs.push_back(double(arrived - due[i]) / 1e6);
    }
    return true;
}

// Whether `bytesPerSecond` is recorded without loss for `seconds`.
bool Lossless(const Port& port, int master, double bytesPerSecond, double seconds)
{
    CSerialWnd worker;
    std::atomic<int> state { -1 };
    if (!OpenWorker(worker, port.name, state))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string got;
    std::atomic<bool> done { false };
    std::thread collector([&]() {
        char buffer[4096];
        while (!done) {
            unsigned n = 0;
            while (worker.Read(buffer, sizeof buffer, &n) && n > 0)
                got.append(buffer, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        unsigned n = 0;
        while (worker.Read(buffer, sizeof buffer, &n) && n > 0)
            got.append(buffer, n);
    });
    const Clock::time_point begin = Clock::now();
    unsigned long long sent = 0;
    bool full = false;
    std::vector<char> chunk;
    while (!full && Seconds(begin) < seconds) {
        const auto want = static_cast<unsigned long long>(Seconds(begin) * bytesPerSecond);
        chunk.clear();
        for (unsigned long long i = sent; i < want; ++i)
            chunk.push_back(static_cast<char>(PatternByte(i)));
        size_t off = 0;
        while (off < chunk.size()) {
            const ssize_t n = ::write(master, chunk.data() + off, chunk.size() - off);
            if (n > 0) {
                off += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            full = true;
            break;
        }
        sent += off;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What is under way gets a moment to arrive.
    const Clock::time_point drain = Clock::now();
    while (!full && Seconds(drain) < 3.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (got.size() >= sent)
            break;
    }
    done = true;
    collector.join();
    worker.Shutdown();
    if (full)
        return false;
    std::string want;
    for (unsigned long long i = 0; i < sent; ++i)
        want.push_back(static_cast<char>(PatternByte(i)));
    return got == want;
}

} // namespace

int main(int argc, char** argv)
{
    int records = 300;
    int rounds = 3;
    double seconds = 2.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records"))
            records = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
    }
    if (!Ser2NetServer::Available()) {
        std::fprintf(stderr, "ser2net is not installed\n");
        return 1;
    }
    Pty pty;
    pty.ReleaseSlave();
    // A master without a slave holder would read EIO between opens; keep one open for the run.
    const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Ser2NetServer server;
    if (!pty.IsOpen() || holder < 0 || !server.Start(pty.SlavePath())) {
        std::fprintf(stderr, "cannot set up: %s\n", server.Problem().c_str());
        return 1;
    }
    std::vector<Port> ports
        = { { "local pty", pty.SlavePath(), {}, 0 }, { "rfc2217 via ser2net", server.Rfc2217Name(), {}, 0 },
              { "raw tcp via ser2net", server.TcpName(), {}, 0 } };

    for (int round = 0; round < rounds; ++round) {
        for (Port& port : ports) {
            ::tcflush(holder, TCIOFLUSH);
            if (!MeasureLateness(port, pty.Master(), records))
                return 1;
        }
    }
    std::printf("lateness of %d records every 10 ms, %d rounds (ms)\n", records, rounds);
    std::printf("%-22s %8s %8s %8s %10s\n", "port", "p50", "p99", "max", "p99/local");
    const double localP99 = Percentile(ports[0].lateMs, 99);
    for (const Port& port : ports) {
        const double p99 = Percentile(port.lateMs, 99);
        double max = 0;
        for (double v : port.lateMs)
            max = std::max(max, v);
        std::printf("%-22s %8.3f %8.3f %8.3f %10.2f\n", port.label, Percentile(port.lateMs, 50), p99, max,
            localP99 > 0 ? p99 / localP99 : 0.0);
    }

    // Rates doubled until one fails, the ports taking turns at each rate.
    bool anyPassed = true;
    for (double rate = 50e3; anyPassed && rate <= 12.8e6; rate *= 2) {
        anyPassed = false;
        for (Port& port : ports) {
            if (rate > 50e3 && port.bestRate < rate / 2)
                continue;
            // Nothing left over from a rate that failed may count for the next.
            ::tcflush(holder, TCIOFLUSH);
            if (Lossless(port, pty.Master(), rate, seconds)) {
                port.bestRate = rate;
                anyPassed = true;
            }
        }
    }
    std::printf("highest lossless recording rate (%.0f s each, doubling from 50 KB/s)\n", seconds);
    for (const Port& port : ports) {
        std::printf("%-22s %8.0f KB/s %10.2f of local\n", port.label, port.bestRate / 1e3,
            ports[0].bestRate > 0 ? port.bestRate / ports[0].bestRate : 0.0);
    }
    ::close(holder);
    return 0;
}
