// Arrival stamps of a recording under real use: the real main window (offscreen, in-process,
// precise timing) records from one end of a pseudo-terminal pair while a peer writes packets at
// known monotonic times into the other end: first single packets 2 to 40 ms apart, then a
// stream of 1 MB/s. Each record's time is compared with the moment the peer wrote its packet,
// after placing position 0 where the best-stamped record says (position 0 lies inside the Record
// action, which takes a moment of its own). No byte may be lost.
//
//   velorin_bench_record_stamps [--packets N] [--stream-seconds S] [--seed N]
#include "benchgui.h"
#include "velorindlg.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace bench;

namespace {

std::vector<PlannedWrite> PlanWrites(int packets, double streamSeconds, unsigned seed, size_t& packetBytes)
{
    std::mt19937 random(seed);
    std::vector<PlannedWrite> plan;
    double at = 0;
    unsigned long long offset = 0;
    for (int i = 0; i < packets; ++i) {
        PlannedWrite w;
        w.atMs = at;
        const int size = std::uniform_int_distribution<int>(1, 90)(random);
        for (int k = 0; k < size; ++k)
            w.bytes.push_back(static_cast<char>(PatternByte(offset++)));
        plan.push_back(std::move(w));
        at += std::uniform_int_distribution<int>(2, 40)(random);
    }
    packetBytes = offset;
    // 1 MB/s: 5,000 bytes every 5 ms.
    at += 200;
    for (double t = 0; t < streamSeconds * 1000.0; t += 5.0) {
        PlannedWrite w;
        w.atMs = at + t;
        for (int k = 0; k < 5000; ++k)
            w.bytes.push_back(static_cast<char>(PatternByte(offset++)));
        plan.push_back(std::move(w));
    }
    return plan;
}

} // namespace

int main(int argc, char** argv)
{
    int packets = 500;
    double streamSeconds = 5.0;
    unsigned seed = 1313;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--packets") == 0)
            packets = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--stream-seconds") == 0)
            streamSeconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    const std::string folder = MakeTempDir("stamps");
    if (folder.empty())
        return 1;
    PrepareGuiEnvironment(folder + "/config");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    size_t packetBytes = 0;
    const std::vector<PlannedWrite> plan = PlanWrites(packets, streamSeconds, seed, packetBytes);
    PtyWindow window;
    if (!window.Open())
        return 1;

    RecordSession session;
    RecordWithPeer(*window.dlg, window.pty, plan, 300.0, session);
    std::printf(
        "record_stamps: %d packets (%zu bytes) 2-40 ms apart, then %.1f s at 1 MB/s; %zu bytes in all, "
        "real main window, precise timing %s\n",
        packets, packetBytes, streamSeconds, session.written.size(),
        window.dlg->Transport().GetPreciseTiming() ? "on" : "off");
    if (!session.ok) {
        std::printf("problem: %s\n", session.error.c_str());
        RemoveTree(folder);
        return 1;
    }
    std::printf("position 0 lies within %.3f ms (the Record action)\n",
        Ms(session.afterRecord - session.beforeRecord));
    const RecordingCheck check
        = CheckRecording(session, ReadWorkingData(*window.dlg), session.beforeRecord, 1.0);
    PrintCheck("working data", check, session.written.size());

    // The stamps of the packet phase, each against its write, position 0 placed by the best.
    std::vector<double> packetOffsets;
    size_t seen = 0;
    for (const ReadRecord& r : ReadWorkingData(*window.dlg)) {
        if (r.data.empty())
            continue;
        seen += r.data.size();
        if (seen > packetBytes)
            break;
        const size_t index = packetOffsets.size();
        if (index < check.offsetMs.size())
            packetOffsets.push_back(check.offsetMs[index]);
    }
    bool timely = false;
    if (!packetOffsets.empty()) {
        const double best = *std::min_element(packetOffsets.begin(), packetOffsets.end());
        std::vector<double> late;
        for (double d : packetOffsets)
            late.push_back(d - best);
        const double p99 = Percentile(late, 99);
        std::printf("packet stamps after their writes, %zu records: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
            late.size(), Percentile(late, 50), p99, *std::max_element(late.begin(), late.end()));
        timely = p99 <= 1.0;
    }
    window.dlg.reset();
    RemoveTree(folder);
    const bool lossless = check.inOrder == session.written.size() && check.bytes == session.written.size();
    std::printf("goals (packet stamps within 1 ms of their writes at p99, no byte lost at 1 MB/s): %s\n",
        lossless && timely ? "met" : "NOT met");
    return lossless && timely ? 0 : 1;
}
