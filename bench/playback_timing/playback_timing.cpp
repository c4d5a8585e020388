// Timing of a playback under real use: a recording of about 2,000 records over 60 s (bursts of
// records 10 ms apart, gaps between them) is played by three players in turn, each into one end
// of a pseudo-terminal pair while a peer on the other end notes when each record's bytes
// arrive: the real program with precise timing and with the 50 ms tick,
//   velorin -platform offscreen recording.ser /p /q --timing precise|tick
// and a reference that sleeps to an absolute schedule and writes each record itself. Rounds
// interleave the players, so a busy spell of the machine hits them alike. Prints per player the
// bytes, the lateness of each record's last byte against its due time, how many gaps of 10 to
// 49 ms arrived merged, the drift, the CPU time, and the ratios to the reference; then the
// program's CPU time while it sits stopped.
//
//   velorin_bench_playback_timing [--exe PATH] [--seconds S] [--rounds N] [--idle-seconds S]
//                                 [--seed N] [--nice N]
//
// --nice N runs the program and the peer at that nice value (below 0 needs the right to): on a
// machine busy with other work it keeps that work's scheduling out of the figures.
#include "benchsupport.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

// Bursts of records 10 ms apart, single records, and gaps up to 2 s. Each record starts with its
// sequence number, so the peer can tell which record each byte belongs to.
std::vector<PlannedRecord> PlanRecording(uint32_t endHundredths, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<PlannedRecord> records;
    uint32_t t = 0;
    while (t < endHundredths - 50) {
        const int burst = std::uniform_int_distribution<int>(0, 4)(random) == 0
            ? 1
            : std::uniform_int_distribution<int>(5, 60)(random);
        for (int i = 0; i < burst && t < endHundredths - 50; ++i, ++t) {
            PlannedRecord r;
            r.hundredths = t;
            const unsigned seq = static_cast<unsigned>(records.size());
            r.data.push_back(static_cast<char>(0xA5));
            r.data.push_back(static_cast<char>(seq >> 8));
            r.data.push_back(static_cast<char>(seq & 0xFF));
            const int filler = std::uniform_int_distribution<int>(1, 28)(random);
            for (int k = 0; k < filler; ++k)
                r.data.push_back(static_cast<char>(PatternByte(seq * 31u + static_cast<unsigned>(k))));
            records.push_back(std::move(r));
        }
        t += static_cast<uint32_t>(std::uniform_int_distribution<int>(10, 90)(random));
    }
    return records;
}

// What one player delivered, measured the same way for each.
struct PlayerFigures {
    bool intact = false;
    size_t records = 0;
    double p50 = 0, p99 = 0, worst = 0; // lateness against the best-placed record, ms
    size_t shortGaps = 0; // planned gaps of 10..49 ms
    size_t merged = 0; // of those, the two records arrived in one read
    double drift = 0; // median lateness of the last third less that of the first, ms
    double cpu = 0; // seconds
};

// Lateness is measured against each record's due time, with the player's position 0 placed
// where its best-placed record says (no record can arrive before it is due): so each player's
// own start-up delay does not count, only how evenly it keeps its schedule.
PlayerFigures Measure(const std::vector<PlannedRecord>& records, const std::string& expected,
    const std::vector<size_t>& recordEnd, const MasterReader& reader, double cpu)
{
    PlayerFigures f;
    f.cpu = cpu;
    const std::string& got = reader.Data();
    const size_t same = FirstDifference(expected, got);
    f.intact = same == expected.size() && got.size() == expected.size();
    std::vector<double> offsets;
    for (size_t i = 0; i < records.size() && recordEnd[i] <= same; ++i)
        offsets.push_back(
            Ms(reader.ArrivalOf(recordEnd[i] - 1).time_since_epoch()) - records[i].hundredths * 10.0);
    f.records = offsets.size();
    if (offsets.empty())
        return f;
    const double best = *std::min_element(offsets.begin(), offsets.end());
    std::vector<double> lateness;
    for (double o : offsets)
        lateness.push_back(o - best);
    f.p50 = Percentile(lateness, 50);
    f.p99 = Percentile(lateness, 99);
    f.worst = *std::max_element(lateness.begin(), lateness.end());
    const size_t third = lateness.size() / 3;
    if (third > 0) {
        const std::vector<double> first(
            lateness.begin(), lateness.begin() + static_cast<std::ptrdiff_t>(third));
        const std::vector<double> last(lateness.end() - static_cast<std::ptrdiff_t>(third), lateness.end());
        f.drift = Percentile(last, 50) - Percentile(first, 50);
    }
    for (size_t i = 1; i < f.records; ++i) {
        const uint32_t gap = records[i].hundredths - records[i - 1].hundredths;
        if (gap < 1 || gap > 4)
            continue;
        ++f.shortGaps;
        // The first byte of the later record came in the same read as the last of the earlier.
        if (reader.ArrivalOf(recordEnd[i - 1]) == reader.ArrivalOf(recordEnd[i - 1] - 1))
            ++f.merged;
    }
    return f;
}

// The reference: a few lines that sleep to an absolute monotonic schedule and write each
// record into a raw pseudo-terminal, as a short script would.
PlayerFigures RunReference(const std::vector<PlannedRecord>& records, double timeoutSeconds)
{
    std::string expected;
    std::vector<size_t> recordEnd;
    for (const PlannedRecord& r : records) {
        expected += r.data;
        recordEnd.push_back(expected.size());
    }
    Pty pty;
    const int port = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    termios tio {};
    if (port < 0 || ::tcgetattr(port, &tio) != 0)
        return {};
    ::cfmakeraw(&tio);
    ::tcsetattr(port, TCSANOW, &tio);
    MasterReader reader;
    reader.Start(pty.Master(), expected.size(), timeoutSeconds);
    double cpu = 0;
    std::thread writer([&] {
        timespec origin {};
        ::clock_gettime(CLOCK_MONOTONIC, &origin);
        origin.tv_nsec += 50000000;
        for (const PlannedRecord& r : records) {
            const long long ns = origin.tv_nsec + static_cast<long long>(r.hundredths) * 10000000LL;
            const timespec due { origin.tv_sec + static_cast<time_t>(ns / 1000000000LL),
                static_cast<long>(ns % 1000000000LL) };
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) { }
            [[maybe_unused]] const ssize_t n = ::write(port, r.data.data(), r.data.size());
        }
        timespec used {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        cpu = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    });
    writer.join();
    reader.Join();
    ::close(port);
    return Measure(records, expected, recordEnd, reader, cpu);
}

PlayerFigures RunProgram(const std::string& exe, const std::string& folder,
    const std::vector<PlannedRecord>& records, uint32_t endHundredths, double seconds, const char* timing,
    std::string& problem)
{
    PlaybackRun run;
    run.args = { "--timing", timing };
    RunPlayback(run, exe, folder, records, endHundredths, 115200, seconds + 60.0);
    if (!run.error.empty())
        problem = run.error;
    return Measure(records, run.expected, run.recordEnd, run.reader, run.cpuSeconds);
}

// The program's CPU time while it sits stopped with a file loaded, in seconds per minute.
double IdleCpuPerMinute(const std::string& exe, const std::string& folder,
    const std::vector<PlannedRecord>& records, uint32_t endHundredths, double seconds)
{
    const std::string serPath = folder + "/idle.ser";
    const std::string runtime = folder + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    if (!WriteSerFile(serPath, records, endHundredths))
        return -1;
    const pid_t pid = StartProgram(exe, { "-platform", "offscreen", serPath },
        { "XDG_CONFIG_HOME=" + folder + "/config", "XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM" });
    if (pid < 0)
        return -1;
    auto cpuOf = [pid]() {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (f == nullptr)
            return -1.0;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        const char* after = read ? std::strrchr(line, ')') : nullptr;
        unsigned long utime = 0, stime = 0;
        if (after == nullptr
            || std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime)
                != 2)
            return -1.0;
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    };
    // Start-up (loading the file, building the window) is not idling.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double before = cpuOf();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double after = cpuOf();
    ::kill(pid, SIGKILL);
    WaitProgram(pid, 10.0);
    return before < 0 || after < 0 ? -1 : (after - before) * 60.0 / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    std::string exe = VELORIN_EXECUTABLE;
    double seconds = 60.0;
    double idleSeconds = 20.0;
    int rounds = 3;
    unsigned seed = 20261212;
    int niceValue = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--exe") == 0)
            exe = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--nice") == 0)
            niceValue = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    // Threads and the started program inherit it.
    if (niceValue != 0 && ::setpriority(PRIO_PROCESS, 0, niceValue) != 0)
        std::perror("setpriority");
    const uint32_t endHundredths = static_cast<uint32_t>(seconds * 100.0 + 0.5);
    const std::vector<PlannedRecord> records = PlanRecording(endHundredths, seed);
    const std::string folder = MakeTempDir("playback");
    if (folder.empty()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    size_t bytes = 0;
    for (const PlannedRecord& r : records)
        bytes += r.data.size();
    std::printf("playback_timing: %zu records, %zu bytes, %.2f s recording, %d rounds of three players "
                "interleaved, nice %d\n",
        records.size(), bytes, endHundredths / 100.0, rounds, ::getpriority(PRIO_PROCESS, 0));
    std::fflush(stdout);

    const char* const names[] = { "precise", "tick", "reference" };
    std::vector<PlayerFigures> figures[3];
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        for (int player = 0; player < 3; ++player) {
            std::string problem;
            const PlayerFigures f = player == 2
                ? RunReference(records, seconds + 30.0)
                : RunProgram(exe, folder, records, endHundredths, seconds, names[player], problem);
            if (!problem.empty()) {
                std::printf("problem (%s): %s\n", names[player], problem.c_str());
                ok = false;
            }
            std::printf(
                "round %d %-9s: bytes %s, %zu records, lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms, "
                "%zu of %zu gaps of 10-49 ms merged, drift %+.2f ms, CPU %.3f s\n",
                round, names[player], f.intact ? "intact" : "NOT intact", f.records, f.p50, f.p99, f.worst,
                f.merged, f.shortGaps, f.drift, f.cpu);
            std::fflush(stdout);
            figures[player].push_back(f);
        }
    }
    // Medians over the rounds, and the ratio of each to the reference's.
    auto median = [](const std::vector<PlayerFigures>& list, double PlayerFigures::*field) {
        std::vector<double> values;
        for (const PlayerFigures& f : list)
            values.push_back(f.*field);
        return Percentile(values, 50);
    };
    double fields[3][5];
    for (int player = 0; player < 3; ++player) {
        double* m = fields[player];
        m[0] = median(figures[player], &PlayerFigures::p50);
        m[1] = median(figures[player], &PlayerFigures::p99);
        m[2] = median(figures[player], &PlayerFigures::worst);
        m[3] = median(figures[player], &PlayerFigures::drift);
        m[4] = median(figures[player], &PlayerFigures::cpu);
        size_t merged = 0;
        bool intact = true;
        for (const PlayerFigures& f : figures[player]) {
            merged = std::max(merged, f.merged);
            intact = intact && f.intact;
        }
        std::printf(
            "median %-9s: p50 %.2f ms, p99 %.2f ms, max %.2f ms, drift %+.2f ms, CPU %.3f s, most merged "
            "gaps in a round %zu, bytes %s\n",
            names[player], m[0], m[1], m[2], m[3], m[4], merged, intact ? "intact" : "NOT intact");
        if (player < 2)
            ok = ok && intact;
        if (player == 0)
            ok = ok && merged == 0;
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (int player = 0; player < 2; ++player)
        std::printf("%s / reference: p50 %.2fx, p99 %.2fx, max %.2fx, CPU %.2fx\n", names[player],
            ratio(fields[player][0], fields[2][0]), ratio(fields[player][1], fields[2][1]),
            ratio(fields[player][2], fields[2][2]), ratio(fields[player][4], fields[2][4]));

    const double idle
        = idleSeconds > 0 ? IdleCpuPerMinute(exe, folder, records, endHundredths, idleSeconds) : 0.0;
    if (idleSeconds > 0)
        std::printf("idle, stopped with the file loaded: %.3f s CPU per minute\n", idle);
    RemoveTree(folder);

    const double* precise = fields[0];
    const double* reference = fields[2];
    const bool timely
        = precise[1] <= std::max(1.0, 1.5 * reference[1]) && precise[2] <= std::max(3.0, 1.5 * reference[2]);
    const bool idleOk = idle >= 0 && idle < 0.05;
    const bool driftOk = std::fabs(precise[3]) < 1.0;
    std::printf(
        "goals (precise: bytes intact, p99 <= 1 ms and max <= 3 ms or within 1.5x of the reference, 0 gaps "
        "merged, |drift| < 1 ms; idle below 0.05 s CPU a minute): %s\n",
        ok && timely && idleOk && driftOk ? "met" : "NOT met");
    return ok && timely && idleOk && driftOk ? 0 : 1;
}
