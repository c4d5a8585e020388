// Timing of a playback under real use: a recording of about 2,000 records over 60 s (bursts of
// records 10 ms apart, gaps between them) is played by the real program,
//   velorin -platform offscreen recording.ser /p /q
// out of one end of a pseudo-terminal pair, while a peer on the other end notes when each
// record's bytes arrive. Position 0 of the playback is the moment the program opens the port
// (it asks for the port and sets its time base in the same step, and the peer sees the open
// within 0.1 ms). Prints, relative to each record's time, how late its last byte arrived.
//
//   velorin_bench_playback_timing [--exe PATH] [--seconds S] [--seed N] [--nice N]
//
// --nice N runs the program and the peer at that nice value (below 0 needs the right to): on a
// machine busy with other work it keeps that work's scheduling out of the figures.
#include "benchsupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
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

// Where position 0 of the program lies on the peer's clock, in ms after `run.loaded`, as far as
// the ticks between two record times tell.
struct OffsetInterval {
    double low = -1e9, high = 1e9;
    size_t ticks = 0;
    std::vector<double> lows;
    double Middle() const { return (low + high) / 2; }
    double Width() const { return high - low; }
};

void OffsetBounds(const std::vector<PlannedRecord>& records, const PlaybackRun& run, size_t receivedBytes,
    double fromMs, double toMs, OffsetInterval& out)
{
    // A tick's records arrive together; the next tick's come 50 ms later.
    const double sameTickMs = 15.0;
    size_t i = 0;
    bool first = true;
    while (i < records.size() && run.recordEnd[i] <= receivedBytes) {
        const size_t begin = i;
        const double startMs = Ms(run.reader.ArrivalOf(i == 0 ? 0 : run.recordEnd[i - 1]) - run.loaded);
        double lastMs = Ms(run.reader.ArrivalOf(run.recordEnd[i] - 1) - run.loaded);
        ++i;
        while (i < records.size() && run.recordEnd[i] <= receivedBytes) {
            const double atMs = Ms(run.reader.ArrivalOf(run.recordEnd[i] - 1) - run.loaded);
            if (atMs > lastMs + sameTickMs)
                break;
            lastMs = atMs;
            ++i;
        }
        // The very first records may have waited for the port to open rather than for a tick.
        const bool usable = !first && i < records.size() && run.recordEnd[i] <= receivedBytes;
        first = false;
        const double dueMs = records[i - 1].hundredths * 10.0;
        if (!usable || records[begin].hundredths * 10.0 < fromMs || dueMs >= toMs)
            continue;
        out.high = std::min(out.high, startMs - dueMs);
        out.lows.push_back(startMs - records[i].hundredths * 10.0);
        ++out.ticks;
    }
    // Arrivals are only ever delayed, never early: the upper bounds hold as they are, but a tick
    // whose bytes were held up a few ms would push the lower bound up. The 90th percentile of the
    // lower bounds leaves such ticks out.
    if (!out.lows.empty())
        out.low = Percentile(out.lows, 90);
}

} // namespace

int main(int argc, char** argv)
{
    std::string exe = VELORIN_EXECUTABLE;
    double seconds = 60.0;
    unsigned seed = 20261212;
    int niceValue = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--exe") == 0)
            exe = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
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
    std::printf(
        "playback_timing: %zu records, %zu bytes, %.2f s recording, 50 ms tick, real program, nice %d\n",
        records.size(),
        [&] {
            size_t n = 0;
            for (const PlannedRecord& r : records)
                n += r.data.size();
            return n;
        }(),
        endHundredths / 100.0, ::getpriority(PRIO_PROCESS, 0));
    std::fflush(stdout);

    PlaybackRun run;
    RunPlayback(run, exe, folder, records, endHundredths, 115200, seconds + 60.0);
    RemoveTree(folder);

    const std::string& got = run.reader.Data();
    const size_t same = FirstDifference(run.expected, got);
    const bool intact = same == run.expected.size() && got.size() == run.expected.size();
    std::printf("bytes: %zu expected, %zu received, %s\n", run.expected.size(), got.size(),
        intact ? "all in order" : ("first difference at byte " + std::to_string(same)).c_str());
    if (!run.error.empty())
        std::printf("problem: %s\n", run.error.c_str());
    if (got.empty())
        return 1;

    std::printf("port opened %.1f ms after the start, %.2f ms after the program's last loading line; "
                "program ended %.1f ms after the time of the end marker (exit code %d)\n",
        Ms(run.portOpened - run.started), Ms(run.portOpened - run.loaded),
        Ms(run.ended - run.loaded) - endHundredths * 10.0, run.exitCode);

    // Position 0 lies between the end of loading and the port's open; measured from the earlier
    // one the lateness is never understated, measured from the later one never overstated.
    bool met = intact;
    const struct {
        const char* name;
        Clock::time_point origin;
    } origins[] = { { "from end of loading (upper bound)", run.loaded },
        { "from port open (lower bound)", run.portOpened } };
    for (const auto& o : origins) {
        std::vector<double> lateness;
        for (size_t i = 0; i < records.size() && run.recordEnd[i] <= same; ++i) {
            const double arrivedMs = Ms(run.reader.ArrivalOf(run.recordEnd[i] - 1) - o.origin);
            lateness.push_back(arrivedMs - records[i].hundredths * 10.0);
        }
        const double p50 = Percentile(lateness, 50);
        const double p99 = Percentile(lateness, 99);
        const double worst = *std::max_element(lateness.begin(), lateness.end());
        const double least = *std::min_element(lateness.begin(), lateness.end());
        std::printf("lateness %s, %zu records: min %.2f ms, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", o.name,
            lateness.size(), least, p50, p99, worst);
        if (&o == &origins[0]) {
            met = met && p99 <= 53.0 && worst <= 60.0;
            std::printf(
                "first record %.2f ms, last record %.2f ms late\n", lateness.front(), lateness.back());
        }
    }
    // Drift, from the ticks: every record that goes out at a tick is due by the position the
    // program computed there, and the first record of the next tick was not yet due. So each
    // tick bounds the offset between the program's position and the peer's clock from both
    // sides; the ticks of the first and of the last 20 s each narrow it to an interval, and the
    // drift is how far the interval moved. (Single records cannot show it: the tick spreads them
    // over 0..50 ms.)
    OffsetInterval early, late;
    const double endMs = endHundredths * 10.0;
    OffsetBounds(records, run, same, 0.0, std::min(20000.0, endMs / 3), early);
    OffsetBounds(records, run, same, std::max(endMs - 20000.0, endMs * 2 / 3), endMs, late);
    const double drift = late.Middle() - early.Middle();
    const double uncertainty = (std::fabs(late.Width()) + std::fabs(early.Width())) / 2;
    std::printf(
        "offset of the program's position from the peer's clock: first 20 s %.2f..%.2f ms (%zu ticks), "
        "last 20 s %.2f..%.2f ms (%zu ticks)\n",
        early.low, early.high, early.ticks, late.low, late.high, late.ticks);
    std::printf("drift from first to last: %+.2f ms (within about %.2f ms)\n", drift, uncertainty);
    met = met && std::fabs(drift) < 1.0;
    std::printf("goals (no byte lost, p99 <= 53 ms, max <= 60 ms by the upper bound, |drift| < 1 ms): %s\n",
        met ? "met" : "NOT met");
    return run.ok && met ? 0 : 1;
}
