// Answer latency of the emulated device: a conversation of requests ("Q0001\n") each answered
// after a recorded delay of 0, 2 or 10 ms is played by `velorin-cli emulate --virtual`, while this
// program acts as the host: it writes each request, and notes when the first byte of the answer
// arrives. Beside it, in the same rounds, a reference device on a pseudo-terminal pair reads the
// same requests and sleeps to each answer's due time itself. Prints, per player, how late the
// answers came against the request's last byte plus the recorded delay (p50, p99, max), and the
// ratios to the reference.
//
//   velorin_bench_emulate_latency [--exe PATH] [--exchanges N] [--rounds N]

#include "benchsupport.h"
#include "velorinwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

const int DELAYS_MS[] = { 0, 2, 10 };

std::string Request(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "Q%04d\n", i);
    return text;
}

std::string Answer(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "A%04d\n", i);
    return text;
}

int DelayMs(int i)
{
    return DELAYS_MS[i % 3];
}

bool WriteConversation(const std::string& path, int exchanges)
{
    VelorinHeader header;
    header.channelNames = { { 0, "Host" }, { 1, "Device" } };
    CVelorinWriter writer;
    if (!writer.Open(path, header))
        return false;
    int64_t t = 100000000;
    for (int i = 0; i < exchanges; ++i) {
        const std::string q = Request(i);
        const std::string a = Answer(i);
        writer.Write(t, 0, velorin::KIND_DATA, q.data(), q.size());
        t += DelayMs(i) * 1000000LL;
        writer.Write(t, 1, velorin::KIND_DATA, a.data(), a.size());
        t += 20000000;
    }
    return writer.Close();
}

void MakeRaw(int fd)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}

// The host: each request, then the time until the answer's first byte, less the recorded delay.
bool Converse(int fd, int exchanges, std::vector<double>& lateMs)
{
    std::string pending;
    for (int i = 0; i < exchanges; ++i) {
        const std::string q = Request(i);
        if (::write(fd, q.data(), q.size()) != static_cast<ssize_t>(q.size()))
            return false;
        const Clock::time_point sent = Clock::now();
        bool first = true;
        const std::string want = Answer(i);
        while (pending.size() < want.size()) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 3000) <= 0)
                return false;
            char buffer[64];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            if (first) {
                lateMs.push_back(Ms(Clock::now() - sent) - DelayMs(i));
                first = false;
            }
            pending.append(buffer, static_cast<size_t>(got));
        }
        if (pending.compare(0, want.size(), want) != 0)
            return false;
        pending.erase(0, want.size());
    }
    return true;
}

// The reference device: reads each request whole and sleeps to its answer's due time.
void ReferenceDevice(int master, int exchanges)
{
    std::string pending;
    for (int i = 0; i < exchanges; ++i) {
        const std::string want = Request(i);
        while (pending.size() < want.size()) {
            pollfd p { master, POLLIN, 0 };
            if (::poll(&p, 1, 3000) <= 0)
                return;
            char buffer[64];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<size_t>(got));
        }
        timespec due {};
        ::clock_gettime(CLOCK_MONOTONIC, &due);
        due.tv_nsec += DelayMs(i) * 1000000L;
        if (due.tv_nsec >= 1000000000L) {
            due.tv_sec += 1;
            due.tv_nsec -= 1000000000L;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        pending.erase(0, want.size());
        const std::string a = Answer(i);
        if (::write(master, a.data(), a.size()) != static_cast<ssize_t>(a.size()))
            return;
    }
}

bool RunReference(int exchanges, std::vector<double>& lateMs)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return false;
    MakeRaw(slave);
    std::thread device(ReferenceDevice, master, exchanges);
    const bool ok = Converse(slave, exchanges, lateMs);
    device.join();
    ::close(slave);
    ::close(master);
    return ok;
}

bool RunEmulate(const std::string& exe, const std::string& folder, const std::string& conversation,
    int exchanges, std::vector<double>& lateMs)
{
    const std::string runtime = folder + "/run";
    ::mkdir(runtime.c_str(), 0700);
    const std::string link = runtime + "/velorin/tty";
    const pid_t pid = StartProgram(exe, { "emulate", conversation, "--virtual", "-q" },
        { "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + folder });
    int fd = -1;
    for (int look = 0; look < 1000 && fd < 0; ++look) {
        fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) {
        WaitProgram(pid, 1);
        return false;
    }
    MakeRaw(fd);
    const bool ok = Converse(fd, exchanges, lateMs);
    const int status = WaitProgram(pid, 30);
    ::close(fd);
    return ok && status == 0;
}

void Print(const char* name, const std::vector<double>& late, const std::vector<double>& reference)
{
    const double p50 = Percentile(late, 50);
    const double p99 = Percentile(late, 99);
    const double most = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
    std::printf("%-10s answers %5zu  late after delay: p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms", name,
        late.size(), p50, p99, most);
    if (&late != &reference) {
        std::printf("  (p50 x%.2f, p99 x%.2f of the reference)",
            p50 / std::max(Percentile(reference, 50), 1e-3), p99 / std::max(Percentile(reference, 99), 1e-3));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string exe = VELORIN_CLI;
    int exchanges = 300;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--exe") == 0)
            exe = argv[i + 1];
        else if (std::strcmp(argv[i], "--exchanges") == 0)
            exchanges = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    const std::string folder = MakeTempDir("emulate-latency");
    const std::string conversation = folder + "/conversation.velorin";
    if (!WriteConversation(conversation, exchanges)) {
        std::fprintf(stderr, "cannot write %s\n", conversation.c_str());
        return 1;
    }
    std::vector<double> reference;
    std::vector<double> emulated;
    for (int round = 0; round < rounds; ++round) {
        // Side by side: a busy spell of the machine hits both players alike.
        if (!RunReference(exchanges, reference)
            || !RunEmulate(exe, folder, conversation, exchanges, emulated)) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            RemoveTree(folder);
            return 1;
        }
    }
    std::printf("%d exchanges x %d rounds, recorded delays 0, 2 and 10 ms\n", exchanges, rounds);
    Print("reference", reference, reference);
    Print("emulate", emulated, reference);
    RemoveTree(folder);
    return 0;
}
