// No byte lost at high rates, both ways.
//
// Playback: a recording with 64 KB due in one tick (257 full records and one more, all at 1.00 s,
// with small records before and after) is played by the real program
// (`velorin -platform offscreen recording.ser /p /q`) into a pseudo-terminal; the peer counts
// what arrives and how long the burst takes to come through.
//
// Recording: the real main window (offscreen, in-process) records while a peer writes 1 MB/s
// into the other end for 30 s (10 KB every 10 ms); Record, Stop and Save as through the window's
// actions, then the working data and the saved file are compared with what was written.
//
//   velorin_bench_high_rate [--exe PATH] [--burst-kb K] [--mb-per-s R] [--seconds S] [--part
//   play|record|both]
#include "benchgui.h"
#include "velorindlg.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace bench;

namespace {

bool PlayBurst(const std::string& exe, size_t burstBytes)
{
    std::vector<PlannedRecord> records;
    unsigned long long offset = 0;
    auto add = [&](uint32_t hundredths, size_t count) {
        PlannedRecord r;
        r.hundredths = hundredths;
        for (size_t k = 0; k < count; ++k)
            r.data.push_back(static_cast<char>(PatternByte(offset++)));
        records.push_back(std::move(r));
    };
    for (uint32_t t = 20; t < 100; t += 10)
        add(t, 10);
    const size_t burstFirst = records.size();
    for (size_t left = burstBytes; left > 0;) {
        const size_t n = std::min<size_t>(left, 255);
        add(100, n);
        left -= n;
    }
    const size_t burstLast = records.size() - 1;
    for (uint32_t t = 105; t < 200; t += 5)
        add(t, 10);
    const uint32_t endHundredths = 220;

    const std::string folder = MakeTempDir("burst");
    PlaybackRun run;
    RunPlayback(run, exe, folder, records, endHundredths, 115200, 120.0);
    RemoveTree(folder);

    const std::string& got = run.reader.Data();
    const size_t inOrder = FirstDifference(run.expected, got);
    std::printf("playback: %zu bytes in %zu records, %zu bytes (%zu records) due at 1.00 s\n",
        run.expected.size(), records.size(), burstBytes, burstLast - burstFirst + 1);
    std::printf(
        "  received %zu bytes, %zu in order, lost %zu\n", got.size(), inOrder, run.expected.size() - inOrder);
    if (!run.error.empty())
        std::printf("  problem: %s\n", run.error.c_str());
    if (inOrder == run.expected.size()) {
        const size_t burstBegin = burstFirst == 0 ? 0 : run.recordEnd[burstFirst - 1];
        const Clock::time_point first = run.reader.ArrivalOf(burstBegin);
        const Clock::time_point last = run.reader.ArrivalOf(run.recordEnd[burstLast] - 1);
        std::printf(
            "  burst: first byte %.1f ms, last byte %.1f ms after 1.00 s (%.2f MB/s through the pair); "
            "next record (1.05 s) %.1f ms late\n",
            Ms(first - run.loaded) - 1000.0, Ms(last - run.loaded) - 1000.0,
            double(burstBytes) / 1e6 / std::max(1e-6, Ms(last - first) / 1000.0),
            Ms(run.reader.ArrivalOf(run.recordEnd[burstLast + 1] - 1) - run.loaded) - 1050.0);
    }
    return run.ok && inOrder == run.expected.size() && got.size() == run.expected.size();
}

bool RecordFast(double bytesPerSecond, double seconds, const std::string& folder)
{
    const double periodMs = 10.0;
    const size_t chunk = static_cast<size_t>(bytesPerSecond * periodMs / 1000.0);
    const size_t writes = static_cast<size_t>(seconds * 1000.0 / periodMs);
    std::vector<PlannedWrite> plan(writes);
    unsigned long long offset = 0;
    for (size_t i = 0; i < writes; ++i) {
        plan[i].atMs = static_cast<double>(i) * periodMs;
        plan[i].bytes.resize(chunk);
        for (size_t k = 0; k < chunk; ++k)
            plan[i].bytes[k] = static_cast<char>(PatternByte(offset++));
    }

    PtyWindow window;
    if (!window.Open())
        return false;
    RecordSession session;
    RecordWithPeer(*window.dlg, window.pty, plan, 200.0, session);
    std::printf("recording: %zu bytes written in %.2f s (%.3f MB/s asked, %.3f MB/s achieved)\n",
        session.written.size(), session.writingSeconds, bytesPerSecond / 1e6,
        session.writingSeconds > 0 ? double(session.written.size()) / 1e6 / session.writingSeconds : 0.0);
    if (!session.ok) {
        std::printf("  problem: %s\n", session.error.c_str());
        return false;
    }
    double slowest = 0;
    for (size_t i = 0; i < writes; ++i)
        slowest = std::max(slowest, Ms(session.writeEnded[i] - session.writeBegan[i]));
    std::printf(
        "  longest single write of %zu bytes: %.1f ms (the pair holds about 20 KB)\n", chunk, slowest);

    const RecordingCheck working
        = CheckRecording(session, ReadWorkingData(*window.dlg), session.beforeRecord, 50.0);
    PrintCheck("  working data", working, session.written.size());
    const std::string saved = folder + "/fast.ser";
    window.prompts.m_savePath = QString::fromStdString(saved);
    TriggerCommand(*window.dlg, ID_FILE_SAVE_AS);
    const RecordingCheck file = CheckRecording(session, ReadSerFile(saved), session.beforeRecord, 60.0);
    PrintCheck("  saved .ser", file, session.written.size());
    ::unlink(saved.c_str());
    return working.inOrder == session.written.size() && working.bytes == session.written.size()
        && file.inOrder == session.written.size() && file.bytes == session.written.size();
}

} // namespace

int main(int argc, char** argv)
{
    std::string exe = VELORIN_EXECUTABLE;
    size_t burstKb = 64;
    double mbPerSecond = 1.0;
    double seconds = 30.0;
    std::string part = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--exe") == 0)
            exe = argv[i + 1];
        else if (std::strcmp(argv[i], "--burst-kb") == 0)
            burstKb = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--mb-per-s") == 0)
            mbPerSecond = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--part") == 0)
            part = argv[i + 1];
    }
    bool met = true;
    std::printf("high_rate\n");
    // The program is started before this process has threads of its own.
    if (part != "record")
        met = PlayBurst(exe, burstKb * 1024) && met;

    if (part != "play") {
        const std::string folder = MakeTempDir("highrate");
        PrepareGuiEnvironment(folder + "/config");
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        met = RecordFast(mbPerSecond * 1e6, seconds, folder) && met;
        RemoveTree(folder);
    }
    std::printf("goal (0 bytes lost either way): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
