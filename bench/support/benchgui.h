#pragma once

// The real main window in-process for the benchmarks: offscreen, its own worker and clock, its
// commands triggered through its own actions, and a peer writing into the other end of its port.

#include "benchsupport.h"
#include "userprompts.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CVelorinDlg;

namespace bench {

// Runs offscreen unless told otherwise, and keeps every setting in a folder of its own.
void PrepareGuiEnvironment(const std::string& configHome);

// Answers No to every question and gives the chosen path to the save dialog.
class BenchPrompts : public IUserPrompts {
public:
    Answer Ask(const QString& text, bool withCancel) override;
    QString GetOpenFileName() override { return m_openPath; }
    QString GetSaveFileName(const QString&) override { return m_savePath; }

    QString m_openPath;
    QString m_savePath;
    int m_questions = 0;
};

// Lets the event loop run for `ms`, or until `done` says so (checked every few ms).
void RunEventsFor(int ms);
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs);

// Carries out a command through its action, as the menu and the keys do.
bool TriggerCommand(CVelorinDlg& dlg, int id);

// A window with its worker and timer running, an empty document and the port set to `port`.
std::unique_ptr<CVelorinDlg> MakeWindow(BenchPrompts& prompts, const std::string& port);

// The window with its port set to the slave of a new pseudo-terminal pair, the slave let go of
// so that the master tells when the window opens it.
struct PtyWindow {
    // False, with a line on standard error, when no pair could be opened.
    bool Open();

    Pty pty;
    BenchPrompts prompts;
    std::unique_ptr<CVelorinDlg> dlg;
};

// A chunk the peer writes, `atMs` after the start of the recording.
struct PlannedWrite {
    double atMs = 0;
    std::string bytes;
};

// What a recording session saw.
struct RecordSession {
    bool ok = false;
    std::string error;
    // Position 0 lies between these two (the Record action was triggered in between).
    Clock::time_point beforeRecord, afterRecord;
    Clock::time_point portOpened;
    // For each planned write: when the write call began and ended, and the stream offset after it.
    std::vector<Clock::time_point> writeBegan, writeEnded;
    std::vector<size_t> writeEnd;
    std::string written;
    double writingSeconds = 0;
};

// Record through the window's own action, let the peer write `plan` into the master, Stop through
// the action. The writes start `leadMs` after the port is open.
void RecordWithPeer(
    CVelorinDlg& dlg, Pty& pty, const std::vector<PlannedWrite>& plan, double leadMs, RecordSession& out);

// One record as read back.
struct ReadRecord {
    double time = 0;
    std::string data;
};

// Every record of the window's working data file (the transport stays stopped).
std::vector<ReadRecord> ReadWorkingData(CVelorinDlg& dlg);
// Every record of a .ser file, read with the program's own reader.
std::vector<ReadRecord> ReadSerFile(const std::string& path);

// How a recording compares with what the peer wrote.
struct RecordingCheck {
    size_t records = 0; // with data
    size_t endMarkers = 0; // empty records
    size_t bytes = 0; // data bytes recorded
    size_t inOrder = 0; // leading bytes equal to what was written
    size_t largestRecord = 0;
    // Record time minus the write time of its last byte's chunk, in ms, one value per record.
    std::vector<double> offsetMs;
    double toleranceMs = 50;
    size_t beyondTick = 0; // records more than toleranceMs away from their write
    size_t beyondTolerance = 0; // records more than toleranceMs + TIMER_DELAY_MS away
};

// What a 50 ms tick may come late on a busy machine: the tick is "50 ms plus the platform's timer
// delay", so a stamp may lie that much further from its write.
constexpr double TIMER_DELAY_MS = 5.0;

// `origin` is position 0 of the recording; `toleranceMs` one tick, plus the resolution of the
// file's stamps where they were stored.
RecordingCheck CheckRecording(const RecordSession& session, const std::vector<ReadRecord>& records,
    Clock::time_point origin, double toleranceMs);
// One line of figures.
void PrintCheck(const char* what, const RecordingCheck& check, size_t written);

} // namespace bench
