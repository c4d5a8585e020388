// velorin-cli as a test rig uses it, side by side with a reference in the same run:
//
// 1. play: `velorin-cli play FILE --virtual` with a reader on the other end, against a few lines
//    here that write the same schedule to absolute monotonic deadlines into a pseudo-terminal
//    pair, interleaved round by round. Per player: bytes intact, lateness p50/p99/max against
//    each record's due time (the reader's open of the port is time 0), gaps of 10 to 49 ms that
//    arrived merged, drift, CPU, and start-up (open to first byte).
// 2. record: a writer sends 1 MB/s for a while into `velorin-cli record --port` (to a .txt
//    file, which keeps the working file's microseconds); bytes lost and how far each packet's
//    stamp lies from the moment it was written (p50/p99).
// 3. idle: CPU of a recording that receives nothing, per minute.
//
//   velorin_bench_cli [--cli PATH] [--seconds S] [--rounds N] [--record-seconds S] [--idle-seconds S]
#include "benchsupport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace bench;

namespace {

// The schedule of the precise-timing goals: bursts of records 10 ms apart, gaps of 50 to 1,500 ms.
// Each record starts with its sequence number.
std::vector<PlannedRecord> PlanBursts(uint32_t endHundredths, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<PlannedRecord> records;
    uint32_t t = 0;
    while (t + 200 < endHundredths) {
        const int burst = std::uniform_int_distribution<int>(1, 30)(random);
        for (int i = 0; i < burst && t + 200 < endHundredths; ++i, ++t) {
            PlannedRecord r;
            r.hundredths = t;
            const unsigned seq = static_cast<unsigned>(records.size());
            r.data = { static_cast<char>(0xA5), static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF) };
            const int filler = std::uniform_int_distribution<int>(1, 28)(random);
            for (int k = 0; k < filler; ++k)
                r.data.push_back(static_cast<char>(PatternByte(seq * 31u + static_cast<unsigned>(k))));
            records.push_back(std::move(r));
        }
        t += static_cast<uint32_t>(std::uniform_int_distribution<int>(5, 150)(random));
    }
    return records;
}

double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits for a started program; its exit code (-1 after `timeoutSeconds`, then killed) and CPU.
int WaitWithUsage(pid_t pid, double timeoutSeconds, double& cpu)
{
    const Clock::time_point deadline = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    int status = 0;
    rusage usage {};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            cpu = CpuSeconds(usage);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cpu = CpuSeconds(usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string WaitForLink(const std::string& link, double timeoutSeconds)
{
    const Clock::time_point start = Clock::now();
    while (Seconds(start) < timeoutSeconds) {
        char target[256] = {};
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0)
            return target;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::string();
}

struct PlayFigures {
    bool intact = false;
    std::vector<double> lateness;
    size_t gaps = 0;
    size_t merged = 0;
    double drift = 0.0;
    double cpu = 0.0;
    double startupMs = 0.0;
};

void Measure(const std::vector<PlannedRecord>& records, const std::string& expected,
    const std::vector<size_t>& ends, const MasterReader& reader, Clock::time_point origin, PlayFigures& f)
{
    const std::string& got = reader.Data();
    const size_t same = FirstDifference(expected, got);
    f.intact = same == expected.size() && got.size() == expected.size();
    for (size_t i = 0; i < records.size() && ends[i] <= same; ++i) {
        f.lateness.push_back(Ms(reader.ArrivalOf(ends[i] - 1) - origin) - records[i].hundredths * 10.0);
        if (i == 0)
            continue;
        const uint32_t gap = records[i].hundredths - records[i - 1].hundredths;
        if (gap >= 1 && gap <= 4) {
            ++f.gaps;
            const size_t previousLast = ends[i - 1] - 1;
            if (reader.ArrivalOf(previousLast) == reader.ArrivalOf(previousLast + 1))
                ++f.merged;
        }
    }
    if (!f.lateness.empty()) {
        f.startupMs = Ms(reader.ArrivalOf(0) - origin);
        const size_t fifth = std::max<size_t>(1, f.lateness.size() / 5);
        const std::vector<double> first(f.lateness.begin(), f.lateness.begin() + fifth);
        const std::vector<double> last(f.lateness.end() - fifth, f.lateness.end());
        f.drift = Percentile(last, 50) - Percentile(first, 50);
    }
}

// The reference: the same schedule written to absolute deadlines, as a short script would.
void PlayReference(const std::vector<PlannedRecord>& records, PlayFigures& f, const std::string& expected,
    const std::vector<size_t>& ends)
{
    Pty pty;
    MasterReader reader;
    reader.Start(pty.Master(), expected.size(), records.back().hundredths / 100.0 + 30.0);
    rusage before {};
    ::getrusage(RUSAGE_THREAD, &before);
    const Clock::time_point origin = Clock::now();
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    // Raw, as velorin-cli makes its port: no newline translation.
    termios tio {};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    for (const PlannedRecord& r : records) {
        const long long due = start.tv_nsec + static_cast<long long>(r.hundredths) * 10000000LL;
        timespec at { start.tv_sec + static_cast<time_t>(due / 1000000000LL),
            static_cast<long>(due % 1000000000LL) };
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) { }
        [[maybe_unused]] const ssize_t written = ::write(fd, r.data.data(), r.data.size());
    }
    rusage after {};
    ::getrusage(RUSAGE_THREAD, &after);
    reader.Join();
    ::close(fd);
    f.cpu = CpuSeconds(after) - CpuSeconds(before);
    Measure(records, expected, ends, reader, origin, f);
}

void PlayCli(const std::string& cli, const std::string& file, const std::string& runtime,
    const std::vector<PlannedRecord>& records, PlayFigures& f, const std::string& expected,
    const std::vector<size_t>& ends)
{
    const std::string link = runtime + "/velorin/tty";
    ::unlink(link.c_str());
    const pid_t pid
        = StartProgram(cli, { "play", file, "--virtual", "-q" }, { "XDG_RUNTIME_DIR=" + runtime });
    const std::string path = WaitForLink(link, 20.0);
    if (path.empty()) {
        std::printf("problem: velorin-cli made no virtual port\n");
        return;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    const Clock::time_point origin = Clock::now();
    MasterReader reader;
    reader.Start(fd, expected.size(), records.back().hundredths / 100.0 + 30.0);
    reader.Join();
    const int code = WaitWithUsage(pid, 30.0, f.cpu);
    ::close(fd);
    if (code != 0)
        std::printf("problem: velorin-cli play ended with %d\n", code);
    Measure(records, expected, ends, reader, origin, f);
}

void PrintPlay(const char* name, const PlayFigures& f, double seconds)
{
    std::printf(
        "%-10s %s  lateness p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  merged %zu/%zu  drift %+.3f ms  "
        "CPU %.3f s (%.3f s/min)  first byte %.3f ms\n",
        name, f.intact ? "intact" : "BROKEN", Percentile(f.lateness, 50), Percentile(f.lateness, 99),
        f.lateness.empty() ? 0.0 : *std::max_element(f.lateness.begin(), f.lateness.end()), f.merged, f.gaps,
        f.drift, f.cpu, f.cpu * 60.0 / seconds, f.startupMs);
}

bool BenchPlay(const std::string& cli, const std::string& folder, double seconds, int rounds)
{
    const uint32_t endHundredths = static_cast<uint32_t>(seconds * 100.0 + 0.5);
    const std::vector<PlannedRecord> records = PlanBursts(endHundredths, 20261213);
    const std::string file = folder + "/schedule.ser";
    if (!WriteSerFile(file, records, endHundredths))
        return false;
    std::string expected;
    std::vector<size_t> ends;
    for (const PlannedRecord& r : records) {
        expected += r.data;
        ends.push_back(expected.size());
    }
    std::printf("play: %zu records, %zu bytes, %.0f s, %d rounds, interleaved\n", records.size(),
        expected.size(), seconds, rounds);
    PlayFigures cliAll;
    PlayFigures refAll;
    cliAll.intact = refAll.intact = true;
    for (int round = 0; round < rounds; ++round) {
        PlayFigures c;
        PlayFigures r;
        PlayCli(cli, file, folder, records, c, expected, ends);
        PlayReference(records, r, expected, ends);
        PrintPlay("cli", c, seconds);
        PrintPlay("reference", r, seconds);
        for (auto [all, one] : { std::pair<PlayFigures*, PlayFigures*> { &cliAll, &c }, { &refAll, &r } }) {
            all->intact = all->intact && one->intact;
            all->lateness.insert(all->lateness.end(), one->lateness.begin(), one->lateness.end());
            all->gaps += one->gaps;
            all->merged += one->merged;
            all->cpu += one->cpu / rounds;
            all->drift = std::max(std::fabs(all->drift), std::fabs(one->drift));
            all->startupMs = std::max(all->startupMs, one->startupMs);
        }
    }
    std::printf("all rounds:\n");
    PrintPlay("cli", cliAll, seconds);
    PrintPlay("reference", refAll, seconds);
    const double cliP99 = Percentile(cliAll.lateness, 99);
    const double refP99 = Percentile(refAll.lateness, 99);
    const double cliMax = *std::max_element(cliAll.lateness.begin(), cliAll.lateness.end());
    const double refMax = *std::max_element(refAll.lateness.begin(), refAll.lateness.end());
    std::printf("ratios cli/reference: p99 %.2f, max %.2f, CPU %.2f\n", cliP99 / refP99, cliMax / refMax,
        cliAll.cpu / refAll.cpu);
    const bool met = cliAll.intact && cliP99 <= 1.0 && cliMax <= 3.0 && cliAll.merged == 0
        && std::fabs(cliAll.drift) < 1.0 && cliAll.startupMs < 10.0;
    std::printf(
        "play goals (intact, p99 <= 1 ms, max <= 3 ms, 0 merged, |drift| < 1 ms, first byte < 10 ms): %s\n",
        met ? "met" : "NOT met");
    return met;
}

bool BenchRecord(const std::string& cli, const std::string& folder, double seconds)
{
    constexpr size_t PACKET = 1000; // one packet a millisecond: 1 MB/s
    const std::string out = folder + "/recorded.txt";
    Pty pty;
    pty.ReleaseSlave();
    const std::string duration = std::to_string(seconds + 1.0);
    const pid_t pid
        = StartProgram(cli, { "record", "--port", pty.SlavePath(), "-o", out, "--duration", duration, "-q" },
            { "TMPDIR=" + folder });
    Clock::time_point opened;
    if (!WaitForSlaveOpen(pty.Master(), 20.0, opened)) {
        std::printf("problem: velorin-cli record did not open the port\n");
        return false;
    }
    // The writer sends on its own schedule; each write's moment is kept for its first byte.
    std::vector<Clock::time_point> written;
    std::string sent;
    const size_t packets = static_cast<size_t>(seconds * 1000.0);
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
    for (size_t i = 0; i < packets; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
        std::string packet(PACKET, '\0');
        for (size_t k = 0; k < PACKET; ++k)
            packet[k] = static_cast<char>(PatternByte(sent.size() + k));
        written.push_back(Clock::now());
        size_t done = 0;
        while (done < packet.size()) {
            const ssize_t n = ::write(pty.Master(), packet.data() + done, packet.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p { pty.Master(), POLLOUT, 0 };
                ::poll(&p, 1, 100);
            }
        }
        sent += packet;
    }
    const double sendSeconds = Seconds(start);
    double cpu = 0.0;
    const int code = WaitWithUsage(pid, seconds + 60.0, cpu);

    // The records with their stamps, from the text the working precision was saved in.
    std::ifstream in(out);
    std::string line;
    std::string received;
    std::vector<std::pair<size_t, double>> stamps; // offset of a record's first byte, its time
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        double time = 0;
        fields >> time;
        stamps.emplace_back(received.size(), time);
        std::string hex;
        while (fields >> hex)
            received += static_cast<char>(std::stoi(hex, nullptr, 16));
    }
    const size_t same = FirstDifference(sent, received);
    // A packet's bytes are stamped when the worker read them: never before the write, and
    // later only by the read's delay.
    std::vector<double> errors;
    size_t next = 0;
    for (size_t i = 0; i < packets && next < stamps.size(); ++i) {
        const size_t offset = i * PACKET;
        while (next + 1 < stamps.size() && stamps[next + 1].first <= offset)
            ++next;
        const double writtenAt = Ms(written[i] - opened);
        errors.push_back(stamps[next].second * 1000.0 - writtenAt);
    }
    std::printf("record: %zu bytes sent in %.2f s (%.2f MB/s), %zu received, %s; exit %d, CPU %.2f s\n",
        sent.size(), sendSeconds, sent.size() / sendSeconds / 1e6, received.size(),
        same == sent.size() && received.size() == sent.size()
            ? "0 lost, in order"
            : ("first difference at " + std::to_string(same)).c_str(),
        code, cpu);
    std::vector<double> absolute;
    for (double e : errors)
        absolute.push_back(std::fabs(e));
    // The two clocks' origins (the program's open report, the writer's sight of the open) lie a
    // little apart; what is left after the smallest error is the stamping's own spread.
    const double least = errors.empty() ? 0.0 : *std::min_element(errors.begin(), errors.end());
    std::vector<double> spread;
    for (double e : errors)
        spread.push_back(e - least);
    std::printf(
        "stamp - write moment per packet: p50 %.3f ms, p99 %.3f ms, |p99| %.3f ms, min %.3f ms, max %.3f ms "
        "(a .ser file cuts these stamps to 10 ms)\n",
        Percentile(errors, 50), Percentile(errors, 99), Percentile(absolute, 99),
        errors.empty() ? 0.0 : *std::min_element(errors.begin(), errors.end()),
        errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end()));
    std::printf("the same less the smallest (the two origins' offset taken out): p50 %.3f ms, p99 %.3f ms\n",
        Percentile(spread, 50), Percentile(spread, 99));
    const bool met = code == 0 && same == sent.size() && received.size() == sent.size()
        && Percentile(absolute, 99) <= 1.0;
    std::printf("record goals (0 lost, stamps within 1 ms p99): %s\n", met ? "met" : "NOT met");
    return met;
}

bool BenchIdle(const std::string& cli, const std::string& folder, double seconds)
{
    Pty pty;
    pty.ReleaseSlave();
    const pid_t pid = StartProgram(cli,
        { "record", "--port", pty.SlavePath(), "-o", folder + "/idle.ser", "--duration",
            std::to_string(seconds), "-q" },
        { "TMPDIR=" + folder });
    double cpu = 0.0;
    const int code = WaitWithUsage(pid, seconds + 30.0, cpu);
    // Start-up and saving are in the figure too, so it is an upper bound.
    const double perMinute = cpu * 60.0 / seconds;
    std::printf("idle recording for %.0f s: CPU %.3f s, %.3f s per minute (exit %d)\n", seconds, cpu,
        perMinute, code);
    const bool met = code == 0 && perMinute < 0.05;
    std::printf("idle goal (below 0.05 s of CPU per minute): %s\n", met ? "met" : "NOT met");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    std::string cli = VELORIN_CLI;
    double seconds = 60.0;
    int rounds = 3;
    double recordSeconds = 30.0;
    double idleSeconds = 20.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cli") == 0)
            cli = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--record-seconds") == 0)
            recordSeconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::atof(argv[i + 1]);
    }
    // The schedule ends with two quiet seconds; a shorter one would hold no record at all.
    if (!(seconds >= 5.0 && recordSeconds >= 1.0 && idleSeconds >= 1.0)) {
        std::fprintf(stderr, "velorin_bench_cli: --seconds must be at least 5, the others at least 1\n");
        return 2;
    }
    const std::string folder = MakeTempDir("cli");
    if (folder.empty()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    ::chmod(folder.c_str(), 0700);
    std::printf("cli bench: load average at start ");
    if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load) != nullptr)
            std::printf("%s", text);
        std::fclose(load);
    }
    std::fflush(stdout);
    bool met = BenchPlay(cli, folder, seconds, rounds);
    std::fflush(stdout);
    met = BenchRecord(cli, folder, recordSeconds) && met;
    std::fflush(stdout);
    met = BenchIdle(cli, folder, idleSeconds) && met;
    RemoveTree(folder);
    return met ? 0 : 1;
}
