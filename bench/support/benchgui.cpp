/*
 * Drives the real main window inside the benchmark process and measures what it records.
 * PrepareGuiEnvironment sets up the environment, then MakeWindow or PtyWindow::Open builds the
 * window with its services running and its port pointed at a device path. RecordWithPeer triggers
 * Record and Stop through the window's own actions. Between them, a second thread writes a timed
 * plan into the pseudo-terminal master while the Qt event loop keeps turning so the window can
 * read. ReadWorkingData or ReadSerFile reads the result back, CheckRecording compares it byte for
 * byte and stamp for stamp with the session, and PrintCheck reports the figures.
 */
#include "benchgui.h"

#include "serialwnd.h"
#include "velorin1file.h"
#include "velorindlg.h"
#include "velorintempfile.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bench {

void PrepareGuiEnvironment(const std::string& configHome)
{
    // The platform is filled in only when the environment names none, so a real display can still
    // be chosen from outside.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    // The runtime folder sits beside the config folder with a "-runtime" suffix and is owner-only;
    // a failing mkdir, for instance because the folder already exists, is ignored.
    const std::string runtime = configHome + "-runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

IUserPrompts::Answer BenchPrompts::Ask(const QString&, bool)
{
    // Each question is counted so a benchmark can check how many the window asked; every one is
    // declined.
    ++m_questions;
    return Answer::No;
}

void RunEventsFor(int ms)
{
    // A nested loop lets the window's timers, port notifiers and queued calls run while the caller
    // waits; the precise single-shot timer ends it after about ms milliseconds.
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any events run, so one that is already true returns at once;
    // otherwise events run in 5 ms slices, so the timeout can be overshot by about one slice.
    while (!done()) {
        if (timer.elapsed() >= timeoutMs)
            return false;
        RunEventsFor(5);
    }
    return true;
}

bool TriggerCommand(CVelorinDlg& dlg, int id)
{
    // The enabled states are refreshed first, so the check below sees the window's present state
    // rather than the one from its last refresh.
    dlg.UpdateCommandStates();
    QAction* action = dlg.Action(id);
    // A missing or disabled action gives false without triggering anything, as a greyed-out menu
    // item would.
    if (action == nullptr || !action->isEnabled())
        return false;
    action->trigger();
    return true;
}

std::unique_ptr<CVelorinDlg> MakeWindow(BenchPrompts& prompts, const std::string& port)
{
    // The window is given the address of prompts, so prompts must outlive the returned window.
    auto dlg = std::make_unique<CVelorinDlg>(&prompts);
    dlg->StartServices();
    dlg->Documents().NewDocument();
    dlg->Transport().SetDeviceSettings(QString::fromStdString(port), 115200, 8, 0, 0);
    dlg->show();
    dlg->UpdateCommandStates();
    return dlg;
}

bool PtyWindow::Open()
{
    if (!pty.IsOpen()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return false;
    }
    // Closing the benchmark's own slave descriptor leaves the window as the only holder once it
    // opens the path, which is what lets the master reveal that open.
    pty.ReleaseSlave();
    dlg = MakeWindow(prompts, pty.SlavePath());
    return true;
}

void RecordWithPeer(
    CVelorinDlg& dlg, Pty& pty, const std::vector<PlannedWrite>& plan, double leadMs, RecordSession& out)
{
    // Position 0 of the recording lies between these two stamps.
    out.beforeRecord = Clock::now();
    const bool triggered = TriggerCommand(dlg, ID_RECORD);
    out.afterRecord = Clock::now();
    if (!triggered) {
        out.error = "Record is not enabled";
        return;
    }
    // The port is opened by events handled after the trigger, so the loop runs for up to 10 s
    // until it is open.
    if (!RunEventsUntil([&] { return dlg.Serial().IsOpen(); }, 10000)) {
        out.error = "the port did not open";
        return;
    }
    out.portOpened = Clock::now();

    // The vectors get one slot per planned write before the peer starts; the thread only fills
    // existing slots, and the main thread reads them after join.
    out.writeBegan.resize(plan.size());
    out.writeEnded.resize(plan.size());
    out.writeEnd.resize(plan.size());
    out.written.clear();
    for (const PlannedWrite& w : plan)
        out.written += w.bytes;
    bool writeFailed = false;
    std::atomic<bool> writing { true };
    // Each write is due at portOpened plus leadMs plus its atMs; for example, leadMs 200 and atMs
    // 50 put the write 250 ms after the port opened.
    const Clock::time_point start
        = out.portOpened + std::chrono::microseconds(static_cast<long long>(leadMs * 1000));
    std::thread peer([&] {
        size_t offset = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<long long>(plan[i].atMs * 1000)));
            out.writeBegan[i] = Clock::now();
            const char* data = plan[i].bytes.data();
            size_t left = plan[i].bytes.size();
            // A write may take only part of the chunk, so the loop advances through it; EINTR
            // retries, while an error or a zero-byte write marks the peer as failed and ends the
            // plan once this chunk's stamps are stored.
            while (left > 0) {
                const ssize_t n = ::write(pty.Master(), data, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    writeFailed = true;
                    break;
                }
                data += n;
                left -= static_cast<size_t>(n);
            }
            out.writeEnded[i] = Clock::now();
            offset += plan[i].bytes.size();
            // writeEnd holds cumulative offsets: chunks of 4 and 6 bytes give 4 and 10, the sorted
            // boundaries CheckRecording searches.
            out.writeEnd[i] = offset;
            if (writeFailed)
                break;
        }
        writing = false;
    });
    // The event loop must keep running while the peer writes, or the window would never read the
    // port; the 24-hour timeout makes the wait practically unbounded.
    RunEventsUntil([&] { return !writing; }, 24 * 3600 * 1000);
    peer.join();
    // Measured from the start of the first write to the end of the last, so the lead time is
    // excluded.
    out.writingSeconds = plan.empty()
        ? 0
        : std::chrono::duration<double>(out.writeEnded.back() - out.writeBegan.front()).count();
    // Time for the last bytes to reach the window before the stop.
    RunEventsFor(500);
    if (!TriggerCommand(dlg, ID_STOP)) {
        out.error = "Stop is not enabled";
        return;
    }
    // Waiting for the port to close, and 100 ms more, lets the stop's remaining events run before
    // anything is read back.
    RunEventsUntil([&] { return !dlg.Serial().IsOpen(); }, 10000);
    RunEventsFor(100);
    // A failed peer write is reported only after Stop, so the window is still left stopped.
    if (writeFailed) {
        out.error = "the peer could not write";
        return;
    }
    out.ok = true;
}

std::vector<ReadRecord> ReadWorkingData(CVelorinDlg& dlg)
{
    std::vector<ReadRecord> records;
    CVelorinTempFile* working = dlg.Transport().GetWorkingFile();
    if (working == nullptr)
        return records;
    // The file is read from its start and rewound again afterwards, leaving it at its start for
    // the window; each record becomes its time in seconds and its stored count of raw bytes.
    working->Rewind();
    CSerialRecord r;
    while (working->Read(&r))
        records.push_back(
            { r.record.time, std::string(reinterpret_cast<const char*>(r.record.data), r.record.count) });
    working->Rewind();
    return records;
}

std::vector<ReadRecord> ReadSerFile(const std::string& path)
{
    std::vector<ReadRecord> records;
    CVelorin1File file(true);
    // A file that cannot be opened yields an empty list, just like an empty file.
    if (!file.Open(path))
        return records;
    CSerialRecord r;
    while (file.Read(&r))
        records.push_back(
            { r.record.time, std::string(reinterpret_cast<const char*>(r.record.data), r.record.count) });
    file.Close();
    return records;
}

RecordingCheck CheckRecording(const RecordSession& session, const std::vector<ReadRecord>& records,
    Clock::time_point origin, double toleranceMs)
{
    RecordingCheck check;
    check.toleranceMs = toleranceMs;
    std::string got;
    for (const ReadRecord& r : records) {
        // Empty records are end markers, counted on their own and kept out of the byte stream and
        // the timing.
        if (r.data.empty()) {
            ++check.endMarkers;
            continue;
        }
        ++check.records;
        got += r.data;
        check.largestRecord = std::max(check.largestRecord, r.data.size());
        // The chunk that held this record's last byte.
        const size_t last = got.size() - 1;
        // upper_bound finds the first cumulative offset above the last byte's index, which is the
        // chunk containing it. With writeEnd 4 and 10, index 3 maps to chunk 0 and index 5 to
        // chunk 1. Index 10 or above lies past anything written, so it gets no offset.
        const auto it = std::upper_bound(session.writeEnd.begin(), session.writeEnd.end(), last);
        if (it == session.writeEnd.end())
            continue;
        const size_t chunk = static_cast<size_t>(it - session.writeEnd.begin());
        // The record time in seconds becomes ms, minus the chunk's write start measured from
        // origin; a positive d means the stamp came after the write began.
        const double d = r.time * 1000.0 - Ms(session.writeBegan[chunk] - origin);
        check.offsetMs.push_back(d);
        // With toleranceMs 50, a d of 52 counts only in beyondTick, while 56 also exceeds 50 + 5
        // and counts in beyondTolerance.
        if (d > toleranceMs || d < -toleranceMs)
            ++check.beyondTick;
        if (d > toleranceMs + TIMER_DELAY_MS || d < -toleranceMs - TIMER_DELAY_MS)
            ++check.beyondTolerance;
    }
    check.bytes = got.size();
    // inOrder is the length of the leading run of recorded bytes that match the planned stream;
    // PrintCheck counts everything after it as lost.
    check.inOrder = FirstDifference(session.written, got);
    return check;
}

void PrintCheck(const char* what, const RecordingCheck& c, size_t written)
{
    const std::vector<double>& d = c.offsetMs;
    std::printf(
        "%s: %zu records (largest %zu bytes) + %zu end marker(s), %zu of %zu bytes, %zu in order, lost %zu\n",
        what, c.records, c.largestRecord, c.endMarkers, c.bytes, written, c.inOrder,
        written > c.inOrder ? written - c.inOrder : 0);
    // Without any timed record there is no distribution to print.
    if (d.empty())
        return;
    std::printf(
        "  record time minus write time: min %.2f ms, p1 %.2f ms, p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
        "%zu records more than %.0f ms away, %zu more than %.0f ms\n",
        *std::min_element(d.begin(), d.end()), Percentile(d, 1), Percentile(d, 50), Percentile(d, 99),
        *std::max_element(d.begin(), d.end()), c.beyondTick, c.toleranceMs, c.beyondTolerance,
        c.toleranceMs + TIMER_DELAY_MS);
}

} // namespace bench
