// Moves bytes through CSerialWnd over a pseudo-terminal pair, the way the main window does:
// receiving, the reader drains the worker on every data notification and on a periodic tick;
// transmitting, the writer refills the transmit queue on each tick. Prints the rate each way,
// the worker thread's CPU time per MB and the bytes lost.
//
//   serial_throughput [--rx-mb N] [--tx-mb N] [--period-ms P] [--tick-only 1]
//
// --tick-only 1 makes the reader ignore data notifications and drain only on the tick; the
// worker then spends most of the time with a full receive queue, reading nothing.
#include "serialwnd.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Gives the byte expected at stream offset i, so either side can check any byte from its offset
// alone. The i >> 11 term adds one every 2048 bytes, so byte 1 is 131 but byte 2048 is 1, although
// 2048 * 131 is a multiple of 256.
unsigned char PatternByte(size_t i)
{
    return static_cast<unsigned char>((i * 131 + (i >> 11)) & 0xFF);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Notifications arrive on the worker thread; like the GUI's queued calls they only wake the
// thread that owns the data. The first one also tells us which thread the worker is.
struct Owner {
    // Guards every field below. The measuring loops also wait on it through wake, so a
    // notification cannot slip between their check and their wait.
    std::mutex mutex;
    std::condition_variable wake;
    bool dataWaiting = false;
    bool opened = false;
    clockid_t workerClock {};
    // Set by the first event only; from then on workerClock names the worker thread's CPU clock.
    bool haveClock = false;

    // Runs on the worker thread, so pthread_self() here is the worker and its CPU clock id can be
    // captured. The call only records flags and wakes the waiter; the bytes themselves are read
    // later by the owning thread.
    void OnEvent(SerialEvent code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!haveClock && pthread_getcpuclockid(pthread_self(), &workerClock) == 0)
            haveClock = true;
        if (code == SERIAL_EVENT_OPENED)
            opened = true;
        if (code == SERIAL_EVENT_DATA)
            dataWaiting = true;
        wake.notify_all();
    }

    // Returns 0 until an event has arrived or if the clock read fails. Callers only take the
    // difference of two readings, so any fixed start value cancels out.
    double WorkerCpuSeconds()
    {
        std::lock_guard<std::mutex> lock(mutex);
        timespec now {};
        if (!haveClock || clock_gettime(workerClock, &now) != 0)
            return 0;
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }
};

struct Result {
    size_t total = 0;
    // Length of the longest leading run that matched the pattern. Any byte after the first
    // mismatch is counted as lost.
    size_t delivered = 0; // in order and intact
    double seconds = 0;
    double workerCpu = 0;
};

// Bytes per second counts only delivered bytes, and the CPU cost is per offered MB. Both guard
// against dividing by zero.
void Print(const char* direction, const Result& r)
{
    const double mb = double(r.total) / 1e6;
    std::printf("%-9s %.2f MB in %.2f s = %.3f MB/s, worker CPU %.1f ms/MB, lost %zu bytes\n", direction, mb,
        r.seconds, r.seconds > 0 ? double(r.delivered) / 1e6 / r.seconds : 0.0,
        mb > 0 ? r.workerCpu * 1000 / mb : 0.0, r.total - r.delivered);
}

// A feeder thread pushes the pattern into the master end. The calling thread waits for a data
// notification or the next tick, then drains the serial object 100 bytes at a time and checks each
// byte. It stops on the first mismatch or after 10 s without progress.
Result MeasureReceive(CSerialWnd& serial, Owner& owner, int master, size_t total, int periodMs, bool tickOnly)
{
    Result result;
    result.total = total;
    std::atomic<bool> stop { false };
    const double cpuBefore = owner.WorkerCpuSeconds();
    const auto started = Clock::now();

    std::thread feeder([&] {
        size_t sent = 0;
        unsigned char chunk[4096];
        while (sent < total && !stop) {
            const size_t n = std::min(sizeof chunk, total - sent);
            for (size_t i = 0; i < n; ++i)
                chunk[i] = PatternByte(sent + i);
            const ssize_t w = write(master, chunk, n);
            if (w > 0) {
                sent += size_t(w);
            } else if (w < 0 && errno == EAGAIN) {
                pollfd p { master, POLLOUT, 0 };
                poll(&p, 1, 100);
            } else if (w < 0 && errno != EINTR) {
                break;
            }
        }
    });

    size_t matched = 0;
    bool intact = true;
    auto lastProgress = Clock::now();
    auto nextTick = Clock::now() + std::chrono::milliseconds(periodMs);
    while (matched < total) {
        {
            std::unique_lock<std::mutex> lock(owner.mutex);
            // With tickOnly the predicate is never true, so the wait always runs to the tick. The
            // flag is cleared either way.
            owner.wake.wait_until(lock, nextTick, [&] { return owner.dataWaiting && !tickOnly; });
            owner.dataWaiting = false;
        }
        // Advances by whole periods rather than from now, so ticks stay on a fixed grid. After a
        // long drain, the next wait returns at once until the grid catches up.
        if (Clock::now() >= nextTick)
            nextTick += std::chrono::milliseconds(periodMs);
        unsigned char buffer[100];
        unsigned got = 0;
        // Drains until Read fails or returns nothing, so one wake empties everything queued so
        // far.
        while (serial.Read(buffer, sizeof buffer, &got) && got > 0) {
            for (unsigned i = 0; i < got; ++i) {
                if (intact && buffer[i] == PatternByte(matched))
                    ++matched;
                else
                    intact = false;
            }
            lastProgress = Clock::now();
        }
        if (!intact || Clock::now() - lastProgress > std::chrono::seconds(10))
            break;
    }
    result.seconds = Seconds(Clock::now() - started);
    result.workerCpu = owner.WorkerCpuSeconds() - cpuBefore;
    result.delivered = matched;
    // Set only after timing ends. The feeder may still be writing if receiving stopped early; join
    // waits for it.
    stop = true;
    feeder.join();
    return result;
}

// A sink thread reads the master end and checks the pattern, publishing its count after each read.
// The calling thread offers one queue's worth per period and advances by what Write reports as
// queued, so a refused tail is offered again on the next round.
Result MeasureTransmit(CSerialWnd& serial, Owner& owner, int master, size_t total, int periodMs)
{
    Result result;
    result.total = total;
    std::atomic<bool> stop { false };
    std::atomic<size_t> matched { 0 };
    const double cpuBefore = owner.WorkerCpuSeconds();
    const auto started = Clock::now();

    std::thread sink([&] {
        size_t at = 0;
        unsigned char buffer[8192];
        auto lastProgress = Clock::now();
        while (at < total && !stop && Clock::now() - lastProgress < std::chrono::seconds(10)) {
            pollfd p { master, POLLIN, 0 };
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != PatternByte(at))
                    return;
                ++at;
            }
            matched = at;
            lastProgress = Clock::now();
        }
    });

    size_t offered = 0;
    std::vector<unsigned char> block(QUEUE_SIZE);
    while (offered < total) {
        const size_t n = std::min<size_t>(block.size(), total - offered);
        for (size_t i = 0; i < n; ++i)
            block[i] = PatternByte(offered + i);
        unsigned queued = 0;
        serial.Write(block.data(), unsigned(n), &queued);
        offered += queued;
        // Refill only once per period, as the window does on its tick. This is why the transmit
        // rate is capped at QUEUE_SIZE bytes per period.
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
    // Joined before the clock stops, so the time includes the sink reading the last queued bytes.
    sink.join();
    result.seconds = Seconds(Clock::now() - started);
    result.workerCpu = owner.WorkerCpuSeconds() - cpuBefore;
    result.delivered = matched;
    stop = true;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    double rxMb = 10;
    double txMb = 10;
    int periodMs = 50;
    bool tickOnly = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rx-mb"))
            rxMb = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--tx-mb"))
            txMb = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--period-ms"))
            periodMs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--tick-only"))
            tickOnly = std::atoi(argv[i + 1]) != 0;
    }
    if (periodMs < 1)
        periodMs = 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    // Raw mode keeps the pty from echoing or translating bytes, so the pattern arrives unchanged.
    // Non-blocking mode feeds the EAGAIN path in the feeder.
    termios raw {};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    Owner owner;
    CSerialWnd serial;
    // The callback runs on the worker thread; Owner turns it into flags and wakes.
    serial.Start([&owner](SerialEvent code, CSerialWnd*) { owner.OnEvent(code); });
    LineSettings line;
    line.port = slaveName;
    line.baud = 115200;
    serial.RequestOpen(line);
    {
        std::unique_lock<std::mutex> lock(owner.mutex);
        // Waits up to 10 s for the OPENED event. Without it, no measurement is possible.
        if (!owner.wake.wait_for(lock, std::chrono::seconds(10), [&] { return owner.opened; })) {
            std::fprintf(stderr, "could not open %s: %s\n", slaveName, serial.GetErrorText().c_str());
            return 1;
        }
    }
    // The worker opened the slave by its name, so this descriptor is no longer needed.
    close(slave);

    // The printed cap is QUEUE_SIZE bytes per period. With a 50 ms tick that is QUEUE_SIZE * 20
    // bytes a second.
    std::printf("pty %s, queue %u bytes, chunk %u bytes, tick %d ms, reader drains %s\n"
                "(one queue per tick caps a direction served only on the tick at %.3f MB/s)\n",
        slaveName, QUEUE_SIZE, SERIAL_CHUNK, periodMs,
        tickOnly ? "on the tick only" : "on each data event and tick",
        QUEUE_SIZE / 1e6 / (periodMs / 1000.0));
    const Result rx = MeasureReceive(serial, owner, master, size_t(rxMb * 1e6), periodMs, tickOnly);
    Print("receive", rx);
    const Result tx = MeasureTransmit(serial, owner, master, size_t(txMb * 1e6), periodMs);
    Print("transmit", tx);

    serial.Shutdown();
    close(master);
    // Exit code 2 means bytes were lost in either direction, kept apart from 1 for setup failures.
    return rx.delivered == rx.total && tx.delivered == tx.total ? 0 : 2;
}
