// The fastest recording each program plays in real time. A recording of records of 250 bytes,
// as many per hundredth as the rate needs, is played into one end of a pseudo-terminal pair by
// the window program (`velorin -platform offscreen FILE /p /q`) and by the companion
// (`velorin-cli play FILE --port PTY`), one after the other at each rate, while a reader on the
// other end notes when the bytes arrive. The rate goes up until both programs stretch the
// recording by more than 10% (the span from first to last byte against the recording's), or
// the top rate is reached. Prints per rate and program the span, the stretch, whether every
// byte arrived in order, and the CPU time; then the ratio of the two programs' spans.
//
//   velorin_bench_playback_rate [--exe PATH] [--cli PATH] [--seconds S] [--rates MB,MB,...]
#include "benchsupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace bench;

namespace {

constexpr size_t RECORD_BYTES = 250;
constexpr double ALLOWED_STRETCH = 1.10;

struct Figures {
    bool ok = false;
    bool intact = false;
    double span = 0.0; // seconds from the first byte to the last
    double cpu = 0.0;
    std::string problem;
};

// `seconds` of recording at `bytesPerSecond`, every record a run of the offset pattern.
std::vector<PlannedRecord> Plan(double bytesPerSecond, double seconds, uint32_t& lastHundredths)
{
    const auto perHundredth
        = static_cast<size_t>(std::max(1.0, std::round(bytesPerSecond / 100.0 / RECORD_BYTES)));
    const auto hundredths = static_cast<uint32_t>(seconds * 100.0);
    std::vector<PlannedRecord> records;
    unsigned long long offset = 0;
    for (uint32_t t = 0; t < hundredths; ++t) {
        for (size_t i = 0; i < perHundredth; ++i) {
            PlannedRecord r;
            r.hundredths = t;
            r.data.resize(RECORD_BYTES);
            for (char& c : r.data)
                c = static_cast<char>(PatternByte(offset++));
            records.push_back(std::move(r));
        }
    }
    lastHundredths = hundredths - 1;
    return records;
}

void Measure(const MasterReader& reader, const std::string& expected, Figures& f)
{
    f.intact = reader.Data() == expected;
    if (!f.intact) {
        f.problem = "bytes differ from offset " + std::to_string(FirstDifference(expected, reader.Data()))
            + " (" + std::to_string(reader.Data().size()) + " of " + std::to_string(expected.size()) + ")";
    }
    if (!reader.Pieces().empty())
        f.span = Ms(reader.Pieces().back().when - reader.Pieces().front().when) / 1000.0;
}

void PlayWindow(const std::string& exe, const std::string& folder, const std::vector<PlannedRecord>& records,
    uint32_t end, Figures& f)
{
    PlaybackRun run;
    RunPlayback(run, exe, folder, records, end, 4000000, end / 100.0 * 20 + 30.0);
    f.ok = run.ok;
    f.cpu = run.cpuSeconds;
    if (!run.ok)
        f.problem = run.error;
    Measure(run.reader, run.expected, f);
}

void PlayCli(const std::string& cli, const std::string& folder, const std::vector<PlannedRecord>& records,
    uint32_t end, Figures& f)
{
    const std::string file = folder + "/cli.ser";
    std::string expected;
    for (const PlannedRecord& r : records)
        expected += r.data;
    if (!WriteSerFile(file, records, end)) {
        f.problem = "cannot write " + file;
        return;
    }
    Pty pty;
    pty.ReleaseSlave();
    const double cpuBefore = ChildrenCpuSeconds();
    const pid_t pid
        = StartProgram(cli, { "play", file, "--port", pty.SlavePath(), "--baud", "4000000", "-q" },
            { "XDG_RUNTIME_DIR=" + folder });
    Clock::time_point opened;
    if (pid < 0 || !WaitForSlaveOpen(pty.Master(), 30.0, opened)) {
        f.problem = "velorin-cli never opened the port";
        if (pid >= 0)
            WaitProgram(pid, 0.0);
        return;
    }
    MasterReader reader;
    reader.Start(pty.Master(), expected.size(), end / 100.0 * 20 + 30.0);
    reader.Join();
    const int code = WaitProgram(pid, 30.0);
    f.cpu = ChildrenCpuSeconds() - cpuBefore;
    f.ok = code == 0;
    if (!f.ok)
        f.problem = "velorin-cli play ended with " + std::to_string(code);
    Measure(reader, expected, f);
}

void Print(const char* name, const Figures& f, double recorded)
{
    std::printf("  %-7s span %7.3f s  stretch %5.2fx  %s  CPU %.2f s%s%s\n", name, f.span,
        recorded > 0 ? f.span / recorded : 0.0, f.intact ? "intact" : "BROKEN", f.cpu,
        f.problem.empty() ? "" : "  problem: ", f.problem.c_str());
}

bool Stretched(const Figures& f, double recorded)
{
    return !f.ok || !f.intact || f.span > recorded * ALLOWED_STRETCH;
}

} // namespace

int main(int argc, char** argv)
{
    std::string exe = VELORIN_EXECUTABLE;
    std::string cli = VELORIN_CLI;
    double seconds = 5.0;
    std::vector<double> rates = { 0.5, 1, 2, 3, 4, 6, 8, 12 };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--exe")
            exe = argv[i + 1];
        else if (option == "--cli")
            cli = argv[i + 1];
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--rates") {
            rates.clear();
            std::stringstream list(argv[i + 1]);
            std::string item;
            while (std::getline(list, item, ','))
                rates.push_back(std::atof(item.c_str()));
        }
    }
    std::printf("playback rate: %.0f s recordings of %zu-byte records; window and velorin-cli in turn\n",
        seconds, RECORD_BYTES);
    bool windowDone = false;
    bool cliDone = false;
    double windowBest = 0.0;
    double cliBest = 0.0;
    for (double rate : rates) {
        uint32_t last = 0;
        const std::vector<PlannedRecord> records = Plan(rate * 1e6, seconds, last);
        const double recorded = last / 100.0;
        std::printf("%.1f MB/s (%zu records, %.2f s from first to last):\n", rate, records.size(), recorded);
        const std::string folder = MakeTempDir("rate");
        Figures window;
        Figures companion;
        if (!windowDone) {
            PlayWindow(exe, folder, records, last + 1, window);
            Print("window", window, recorded);
        }
        if (!cliDone) {
            PlayCli(cli, folder, records, last + 1, companion);
            Print("cli", companion, recorded);
        }
        RemoveTree(folder);
        if (!windowDone && !cliDone && companion.span > 0)
            std::printf("  ratio window/cli span %.2f, CPU %.2f\n", window.span / companion.span,
                companion.cpu > 0 ? window.cpu / companion.cpu : 0.0);
        if (!windowDone) {
            windowDone = Stretched(window, recorded);
            if (!windowDone)
                windowBest = rate;
        }
        if (!cliDone) {
            cliDone = Stretched(companion, recorded);
            if (!cliDone)
                cliBest = rate;
        }
        if (windowDone && cliDone)
            break;
    }
    std::printf("fastest in real time (stretch <= %.0f%%): window %.1f MB/s, velorin-cli %.1f MB/s\n",
        (ALLOWED_STRETCH - 1.0) * 100.0, windowBest, cliBest);
    return 0;
}
