// Fidelity of a recording under real use: the real main window (offscreen, in-process, with its
// own serial worker, steady clock and 50 ms timer) records from one end of a pseudo-terminal pair
// while a peer writes a known stream with known gaps into the other end. Record, Stop and Save as
// go through the window's own actions. Then the working data and the saved .ser file are compared
// with what was written: every byte present and in order, and each record's time against the
// moment the peer wrote its last byte (one 50 ms tick at most, and what a tick may come late; the
// file stores hundredths, truncated, so its times may read up to 10 ms earlier still).
//
//   velorin_bench_record_fidelity [--seconds S] [--seed N]
#include "benchgui.h"
#include "velorindlg.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace bench;

namespace {

// Bursts of chunks 2..40 ms apart, of 1..300 bytes (so that some fill more than one record),
// with gaps of 0.15..1.5 s between the bursts.
std::vector<PlannedWrite> PlanStream(double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<PlannedWrite> plan;
    double at = 0;
    unsigned long long offset = 0;
    while (at < seconds * 1000.0) {
        const int burst = std::uniform_int_distribution<int>(1, 25)(random);
        for (int i = 0; i < burst; ++i) {
            PlannedWrite w;
            w.atMs = at;
            const int size = std::uniform_int_distribution<int>(0, 5)(random) == 0
                ? std::uniform_int_distribution<int>(101, 300)(random)
                : std::uniform_int_distribution<int>(1, 60)(random);
            for (int k = 0; k < size; ++k)
                w.bytes.push_back(static_cast<char>(PatternByte(offset++)));
            plan.push_back(std::move(w));
            at += std::uniform_int_distribution<int>(2, 40)(random);
        }
        at += std::uniform_int_distribution<int>(150, 1500)(random);
    }
    return plan;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 20.0;
    unsigned seed = 1212;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    const std::string folder = MakeTempDir("fidelity");
    if (folder.empty())
        return 1;
    PrepareGuiEnvironment(folder + "/config");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const std::vector<PlannedWrite> plan = PlanStream(seconds, seed);
    PtyWindow window;
    if (!window.Open())
        return 1;

    RecordSession session;
    RecordWithPeer(*window.dlg, window.pty, plan, 300.0, session);
    std::printf("record_fidelity: %zu writes, %zu bytes over %.2f s, real main window, 50 ms tick\n",
        plan.size(), session.written.size(), session.writingSeconds);
    if (!session.ok) {
        std::printf("problem: %s\n", session.error.c_str());
        RemoveTree(folder);
        return 1;
    }
    std::printf("Record action to port open: %.2f ms; position 0 known within %.3f ms\n",
        Ms(session.portOpened - session.beforeRecord), Ms(session.afterRecord - session.beforeRecord));

    const RecordingCheck working
        = CheckRecording(session, ReadWorkingData(*window.dlg), session.beforeRecord, 50.0);
    PrintCheck("working data", working, session.written.size());

    const std::string saved = folder + "/recorded.ser";
    window.prompts.m_savePath = QString::fromStdString(saved);
    const bool savedOk = TriggerCommand(*window.dlg, ID_FILE_SAVE_AS);
    const RecordingCheck file = CheckRecording(session, ReadSerFile(saved), session.beforeRecord, 60.0);
    if (!savedOk)
        std::printf("problem: Save as is not enabled\n");
    PrintCheck("saved .ser", file, session.written.size());

    window.dlg.reset();
    RemoveTree(folder);
    const bool lossless = working.inOrder == session.written.size() && working.bytes == session.written.size()
        && file.inOrder == session.written.size() && file.bytes == session.written.size();
    const bool timely = working.beyondTolerance == 0 && file.beyondTolerance == 0;
    std::printf("goals (every byte present and in order, each record within one tick of its write, with 5 ms "
                "for a late tick, 10 ms more in the file): %s\n",
        lossless && timely ? "met" : "NOT met");
    return lossless && timely ? 0 : 1;
}
