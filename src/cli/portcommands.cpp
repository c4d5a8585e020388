#include "cli.h"

#include "cliargs.h"
#include "clock.h"
#include "drainrule.h"
#include "playbackscheduler.h"
#include "portsession.h"
#include "recordformats.h"
#include "tickplayer.h"
#include "velorincommands.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
// Bytes the transmit queue could not take are offered again after this.
constexpr int64_t RETRY_NS = 2000000;
// How often it looks whether the other side of a virtual port has read everything; an empty
// line counts once it was seen empty this many times in a row (the kernel moves bytes into the
// line's buffer a moment after the other side made room).
constexpr int64_t PEER_CHECK_NS = 10000000;
constexpr int PEER_EMPTY_LOOKS = 3;
// At most this long for the worker to answer a close.
constexpr int64_t DRAIN_LIMIT_NS = 10 * NS_PER_SECOND;
constexpr int64_t PROGRESS_NS = 500000000;

int64_t SecondsToNs(double seconds)
{
    return static_cast<int64_t>(std::llround(seconds * NS_PER_SECOND));
}

// Bytes, rate and time on one line of a terminal, refreshed twice a second; nothing when the
// standard error is not a terminal or -q was given.
class CProgressLine {
public:
    CProgressLine(const CliOptions& options, std::FILE* err, const char* verb)
        : m_err(err)
        , m_verb(verb)
        , m_shown(!options.quiet && ::isatty(::fileno(err)))
    {
    }

    // When the line wants to be refreshed next; 0 when it is not shown.
    int64_t NextNs() const { return m_shown ? m_next : 0; }

    // `position` is the place in the recording; a recording also shows the bytes so far.
    void Show(double position, int64_t startNs, uint64_t bytes = 0)
    {
        const int64_t now = MonotonicNs();
        if (!m_shown || now < m_next)
            return;
        m_next = now + PROGRESS_NS;
        const double seconds = static_cast<double>(now - startNs) / NS_PER_SECOND;
        if (m_withBytes) {
            std::fprintf(m_err, "\r%s: %llu bytes, %.0f bytes/s, %.1f s   ", m_verb,
                static_cast<unsigned long long>(bytes),
                seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0, position);
        } else {
            std::fprintf(m_err, "\r%s: %.1f s   ", m_verb, position);
        }
        std::fflush(m_err);
        m_used = true;
    }

    void CountBytes() { m_withBytes = true; }

    void End()
    {
        if (m_used)
            std::fputc('\n', m_err);
        m_used = false;
    }

private:
    std::FILE* m_err;
    const char* m_verb;
    bool m_shown;
    bool m_used = false;
    bool m_withBytes = false;
    int64_t m_next = 0;
};

int64_t Earliest(int64_t a, int64_t b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return std::min(a, b);
}

// Waits for the worker's answer to the open. 0 when the port is open, 1 after a failure was
// reported, -1 when Ctrl+C came first.
int WaitForOpen(CPortSession& session, std::FILE* err)
{
    for (;;) {
        switch (session.Wait(0)) {
        case CPortSession::Event::OPENED:
            return 0;
        case CPortSession::Event::OPEN_FAILED:
            return Failure(err, "cannot open " + PortErrorText(session.PortName(), session.ErrorText()));
        case CPortSession::Event::STOP_SIGNAL:
            return -1;
        default:
            break;
        }
    }
}

std::string LostText(CPortSession& session)
{
    if (session.IsVirtual()) {
        // What was written to it and not read is gone with the other side: say how much.
        const long unread = session.Virtual().TakeUnread();
        return "the other side closed the virtual port " + session.PortName()
            + (unread > 0 ? " without reading the last " + std::to_string(unread) + " bytes" : std::string());
    }
    return "port " + session.PortName() + " lost: " + session.ErrorText();
}

// "" when a file can be saved at `path`, else why not. The save makes a new file in the folder
// and renames it over the old one, so the folder must be writable; a device or pipe is written
// as it is.
std::string OutputProblem(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return path + ": " + std::strerror(EISDIR);
        if (!S_ISREG(st.st_mode))
            return std::string();
    }
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return path + ": " + std::strerror(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return path + ": " + std::strerror(errno);
    return std::string();
}

// A recording that could not be saved where asked stays where the user finds it: as a .ser file
// beside the program's working folder, or, where not even that can be written (a full disk), as
// a second name of the working file itself, which takes no room. Its path, or empty.
std::string KeepRecording(CRecordFormats& formats, CVelorinTempFile& working)
{
    const std::string file = working.GetFileName();
    std::string folder = file.substr(0, file.rfind('/'));
    folder = folder.substr(0, folder.rfind('/'));
    if (folder.empty())
        folder = "/tmp";
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string name = folder + "/velorin-unsaved-" + stamp + "-" + std::to_string(::getpid());
    RecordFormat ser;
    std::string error;
    working.Rewind();
    if (formats.Find(name + ".ser", CRecordFormats::SER_NAME, PLUGIN_CAN_EXPORT, ser, error)
        && formats.Save(ser, working, name + ".ser").empty())
        return name + ".ser";
    if (::link(file.c_str(), (name + ".dat").c_str()) == 0)
        return name + ".dat";
    return std::string();
}

// Waits at the end of a playback on a virtual port until the other side has read everything;
// it gives up once the other side has read nothing for --drain-timeout. 0 when everything was
// read (or a stop came), else 1 after the failure was reported with the count of bytes left
// unread.
int AwaitPeerReading(CPortSession& session, const CliOptions& options, std::FILE* err)
{
    const int64_t patience = SecondsToNs(options.drainTimeout);
    int64_t giveUp = MonotonicNs() + patience;
    long before = -1;
    int emptyLooks = 0;
    for (;;) {
        const long unread = session.Virtual().UnreadByPeer();
        if (unread < 0) {
            std::fprintf(err,
                "velorin-cli: cannot tell whether the other side read everything: it holds %s "
                "exclusively\n",
                session.PortName().c_str());
            return 0;
        }
        const bool empty = unread == 0 && session.Serial().IsTransmitDone();
        emptyLooks = empty ? emptyLooks + 1 : 0;
        if (emptyLooks >= PEER_EMPTY_LOOKS)
            return 0;
        // A reader that takes its time is waited for as long as it goes on reading.
        if (unread != before)
            giveUp = MonotonicNs() + patience;
        before = unread;
        if (MonotonicNs() >= giveUp)
            break;
        const CPortSession::Event event = session.Wait(std::min(MonotonicNs() + PEER_CHECK_NS, giveUp));
        if (event == CPortSession::Event::STOP_SIGNAL)
            return 0;
        if (event == CPortSession::Event::LOST) {
            const long left = session.Virtual().TakeUnread();
            if (left <= 0)
                return 0;
            return Failure(err,
                "the other side closed the virtual port " + session.PortName() + " without reading the last "
                    + std::to_string(left) + " bytes");
        }
    }
    const long left = session.Virtual().TakeUnread();
    if (left <= 0)
        return 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.drainTimeout);
    return Failure(err,
        "the other side did not read the last " + std::to_string(left) + " bytes from " + session.PortName()
            + " (nothing read for " + seconds + " s, the --drain-timeout)");
}

// What the port lost on its way in, as far as the driver can tell; empty when nothing.
std::string LossText(const CSerialWnd::PortLoss& loss)
{
    std::string text;
    const auto add = [&text](long count, const std::string& what) {
        if (count <= 0)
            return;
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    add(loss.line.overruns, "receiver overrun(s), each losing at least one byte");
    add(loss.line.droppedBytes, "byte(s) the driver had no room for");
    add(loss.leftInDriver, "byte(s) left in the driver when the port went away");
    return text.empty() ? text : "bytes went missing on the port: " + text;
}

// Asks the worker to close the port and waits until it did.
void ClosePort(CPortSession& session)
{
    session.Serial().RequestClose();
    for (;;) {
        const CPortSession::Event event = session.Wait(MonotonicNs() + DRAIN_LIMIT_NS);
        if (event == CPortSession::Event::CLOSED || event == CPortSession::Event::DEADLINE)
            return;
    }
}

enum { PLAY_DONE, PLAY_STOPPED, PLAY_LOST, PLAY_STALLED };

// Each record leaves at its own time: the shared scheduler hands the records to the worker a
// little ahead, and the worker writes each at its due time.
int PlayPrecise(CPortSession& session, CVelorinTempFile& working, const CliOptions& options,
    CProgressLine& progress, int64_t started)
{
    CSteadyClock clock;
    CPlaybackScheduler scheduler(session.Serial(), clock);
    if (!scheduler.Start(working, 0.0, options.speed, options.loop))
        return PLAY_DONE;
    while (!scheduler.IsFinished()) {
        scheduler.Refill();
        progress.Show(scheduler.GetPosition(), started);
        const CPortSession::Event event
            = session.Wait(Earliest(scheduler.GetNextRefill(), progress.NextNs()));
        if (event == CPortSession::Event::STOP_SIGNAL || event == CPortSession::Event::LOST) {
            // Stop means stop: what was handed ahead is taken back and never sent.
            scheduler.Stop();
            return event == CPortSession::Event::LOST ? PLAY_LOST : PLAY_STOPPED;
        }
    }
    scheduler.Stop();
    return PLAY_DONE;
}

// The tick timing's bytes go to the worker's transmit queue.
class CWorkerWriter final : public ITickWriter {
public:
    explicit CWorkerWriter(CSerialWnd& serial)
        : m_serial(serial)
    {
    }
    size_t Write(const unsigned char* data, size_t length) override
    {
        unsigned queued = 0;
        m_serial.Write(data, static_cast<unsigned>(std::min<size_t>(length, UINT_MAX)), &queued);
        return queued;
    }

private:
    CSerialWnd& m_serial;
};

// The window program's tick timing, by the same player: every 50 ms from the start, whatever
// became due goes out in one burst.
// A virtual port whose other side stops reading takes nothing more; after --drain-timeout
// without progress the playback gives up, with the bytes it could not hand over in `unsent`.
int PlayOnTicks(CPortSession& session, CVelorinTempFile& working, const CliOptions& options,
    CProgressLine& progress, int64_t started, uint64_t& unsent)
{
    CSteadyClock clock;
    CWorkerWriter writer(session.Serial());
    CTickPlayer player(writer, clock);
    if (!player.Seek(working, 0.0))
        return PLAY_DONE;
    player.SetLoop(options.loop);
    player.SetWritable(true);
    player.StartClock(0.0, options.speed);
    int64_t lastProgress = started;
    uint64_t written = 0;
    bool ended = false;
    for (;;) {
        if (player.IsTickDue())
            ended = player.Tick() != CTickPlayer::Step::PLAYING || ended;
        const bool waiting = player.Flush();
        const int64_t now = MonotonicNs();
        if (!waiting || player.GetBytesWritten() != written) {
            lastProgress = now;
            written = player.GetBytesWritten();
        } else if (session.IsVirtual() && now - lastProgress > SecondsToNs(options.drainTimeout)) {
            unsent = player.CountUnsent();
            return PLAY_STALLED;
        }
        progress.Show(player.GetPosition(), started);
        if (ended && !waiting)
            return PLAY_DONE;
        const int64_t wake = waiting ? now + RETRY_NS : player.GetNextTick();
        const CPortSession::Event event = session.Wait(Earliest(wake, progress.NextNs()));
        if (event == CPortSession::Event::STOP_SIGNAL)
            return PLAY_STOPPED;
        if (event == CPortSession::Event::LOST)
            return PLAY_LOST;
    }
}

} // namespace

int RunPlay(const CliOptions& given, std::FILE* out, std::FILE* err)
{
    CliOptions options = given;
    CRecordFormats formats(CPluginList::DefaultFolders());
    CInput input;
    if (input.Open(formats, options.files[0], options, err) != 0)
        return 1;
    CVelorinTempFile working;
    std::string error = OpenWorkingFile(working);
    if (!error.empty())
        return Failure(err, error);
    const double length = CopyRecords(input.Reader(), working, true);
    UseRecordedLine(input.Reader(), options, err);
    if (input.Close(err) != 0 || CheckPlayback(options, length, err) != 0)
        return 1;

    CPortSession session(options, out, err);
    bool stopped = false;
    error = session.Start(false, stopped);
    if (!error.empty())
        return Failure(err, error);
    if (stopped)
        return 0;
    if (const int result = WaitForOpen(session, err))
        return result < 0 ? 0 : result;

    CProgressLine progress(options, err, "Playing");
    const int64_t started = session.OpenedAtNs();
    uint64_t unsent = 0;
    const int played = options.preciseTiming
        ? PlayPrecise(session, working, options, progress, started)
        : PlayOnTicks(session, working, options, progress, started, unsent);
    if (played == PLAY_STOPPED) {
        progress.End();
        return 0;
    }
    if (played == PLAY_LOST) {
        progress.End();
        return Failure(err, LostText(session));
    }
    if (played == PLAY_STALLED) {
        progress.End();
        const long unread = std::max(0L, session.Virtual().TakeUnread());
        ClosePort(session);
        return Failure(err,
            "the other side stopped reading " + session.PortName() + ": "
                + std::to_string(unsent + static_cast<uint64_t>(unread)) + " bytes were not delivered");
    }

    // Letting go of a virtual port destroys what the other side has not read yet: it is waited
    // for. A real port lets go once it has sent everything.
    if (session.IsVirtual()) {
        progress.End();
        const int result = AwaitPeerReading(session, options, err);
        ClosePort(session);
        return result;
    }
    CDrainRule drain;
    drain.Start(MonotonicNs(), NS_PER_SECOND, options.line.baud);
    while (!drain.IsOver(
        MonotonicNs(), session.Serial().IsTransmitDone(), session.Serial().GetTransmitBacklog())) {
        const CPortSession::Event event
            = session.Wait(MonotonicNs() + SecondsToNs(CDrainRule::CHECK_SECONDS));
        if (event == CPortSession::Event::STOP_SIGNAL)
            break;
        if (event == CPortSession::Event::LOST) {
            progress.End();
            return Failure(err, LostText(session));
        }
    }
    progress.End();
    ClosePort(session);
    return 0;
}

namespace {

// What a recording run took in.
struct RecordOutcome {
    double length = 0.0;
    uint64_t received = 0;
    // The port went away.
    bool lost = false;
    // Ctrl+C (or SIGTERM) ended the run, rather than the duration or the port.
    bool interrupted = false;
};

// Writes the chunks received since the last call into the working file, a record of at most
// 255 bytes each at the chunk's stamp.
void StoreChunks(CPortSession& session, CVelorinTempFile& working, int64_t start, RecordOutcome& outcome,
    int64_t& lastData)
{
    for (const CPortSession::Chunk& chunk : session.TakeChunks()) {
        const double time = RecordTimeOf(chunk.stampNs, start, NS_PER_SECOND);
        for (size_t offset = 0; offset < chunk.bytes.size(); offset += 255) {
            const size_t count = std::min<size_t>(255, chunk.bytes.size() - offset);
            CSerialRecord record(time, chunk.bytes.data() + offset, static_cast<unsigned char>(count));
            working.Write(&record);
        }
        outcome.received += chunk.bytes.size();
        outcome.length = std::max(outcome.length, time);
        lastData = std::max(lastData, chunk.stampNs);
    }
    // On the disk at once: a run killed now leaves every byte it received, and a full disk
    // shows now.
    working.Commit();
}

// Records until the duration, the idle time, Ctrl+C, a full disk or the port ends it; the port
// is then closed and what it still delivered is kept.
void ReceiveUntilStopped(CPortSession& session, CVelorinTempFile& working, const CliOptions& options,
    std::FILE* err, RecordOutcome& outcome)
{
    CProgressLine progress(options, err, "Recording");
    progress.CountBytes();
    const int64_t start = session.OpenedAtNs();
    // The duration takes in the wait for the other side of a virtual port.
    const int64_t end = options.duration > 0
        ? std::max(start, session.DurationStartNs() + SecondsToNs(options.duration))
        : 0;
    const int64_t idle = options.idleTimeout > 0 ? SecondsToNs(options.idleTimeout) : 0;
    int64_t lastData = start;
    int64_t stopAt = 0;
    for (;;) {
        const int64_t idleEnd = idle != 0 ? lastData + idle : 0;
        const CPortSession::Event event
            = session.Wait(Earliest(stopAt == 0 ? Earliest(end, idleEnd) : 0, progress.NextNs()));
        StoreChunks(session, working, start, outcome, lastData);
        progress.Show(static_cast<double>(MonotonicNs() - start) / NS_PER_SECOND, start, outcome.received);
        if (event == CPortSession::Event::CLOSED)
            break;
        if (stopAt != 0)
            continue;
        const bool deadline = event == CPortSession::Event::DEADLINE;
        const bool timeUp = deadline && end != 0 && MonotonicNs() >= end;
        const bool idleUp = deadline && idle != 0 && MonotonicNs() >= lastData + idle;
        // A full disk ends the recording at once, and says so now rather than at the end.
        const bool full = working.GetWriteError() != 0;
        if (full) {
            progress.End();
            std::fprintf(err, "velorin-cli: cannot write recording data: %s; recording stopped\n",
                CPosixFile::ErrorText(working.GetWriteError()).c_str());
        }
        const bool signalled = event == CPortSession::Event::STOP_SIGNAL;
        const bool lost = event == CPortSession::Event::LOST;
        if (timeUp || full || idleUp || signalled || lost) {
            outcome.lost = lost;
            outcome.interrupted = signalled;
            stopAt = timeUp ? end : MonotonicNs();
            // Bytes read before the close still arrive as chunks, and are kept.
            session.Serial().RequestClose();
        }
    }
    progress.End();
    outcome.length = std::max(outcome.length, static_cast<double>(stopAt - start) / NS_PER_SECOND);
}

// Saves the recording as asked, or keeps it where the user finds it. The run's exit code.
int SaveRecording(CRecordFormats& formats, const RecordFormat& target, CVelorinTempFile& working,
    CPortSession& session, const CliOptions& options, int64_t startUtcNs, const RecordOutcome& outcome,
    std::FILE* err)
{
    // After a failed write the end marker still goes in when it fits.
    working.AppendEndMarker(outcome.length);
    // A working file that could not take every record (a full disk) still gives up what it
    // holds, but the run is a failure.
    const int workingError = working.GetError();
    working.Rewind();
    const std::string saveError = formats.Save(
        target, working, options.output, RecordingHeader(options, session.PortName(), startUtcNs));
    if (!saveError.empty()) {
        const std::string kept = KeepRecording(formats, working);
        if (!kept.empty()) {
            CWorkFolder::ForProcess().SetUnsaved(false);
            return Failure(err, saveError + "; the recording is kept in " + kept);
        }
        // Nowhere else to put it: the working file stays where it is, for velorin-cli recover.
        const std::string file = working.GetFileName();
        working.Close();
        working.SetFileName(std::string());
        CWorkFolder::ForProcess().Keep();
        return Failure(err,
            saveError + "; the recording stays in " + file + " (velorin-cli recover " + file
                + " -o FILE saves it)");
    }
    CWorkFolder::ForProcess().SetUnsaved(false);
    const std::string loss = LossText(session.Serial().GetLoss());
    if (!loss.empty())
        return Failure(err, loss);
    if (workingError != 0)
        return Failure(err, "the working file lost records: " + CPosixFile::ErrorText(workingError));
    // The other side closing a virtual port is the end of what it had to say; a real port that
    // goes away is a failure, though every byte received until then is saved.
    if (outcome.lost && !session.IsVirtual())
        return Failure(err, LostText(session));
    return 0;
}

// Finds out before anything is recorded whether the output could be written. 0, or the exit
// code after the reason was reported.
int CheckRecordOutput(
    CRecordFormats& formats, const CliOptions& options, RecordFormat& target, std::FILE* err)
{
    std::string error;
    if (!formats.Find(options.output, options.format, PLUGIN_CAN_EXPORT, target, error))
        return Failure(err, error);
    if (const int refused = CSafeSave::Check(options.output); refused != 0)
        return Failure(err, options.output + ": " + CPosixFile::ErrorText(refused));
    // A folder that is missing or cannot be written.
    error = OutputProblem(options.output);
    if (!error.empty())
        return Failure(err, error);
    return 0;
}

} // namespace

int RunRecord(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    CRecordFormats formats(CPluginList::DefaultFolders());
    RecordFormat target;
    if (const int refused = CheckRecordOutput(formats, options, target, err))
        return refused;
    CVelorinTempFile working;
    std::string error = OpenWorkingFile(working);
    if (!error.empty())
        return Failure(err, error);
    // Until the output is saved the recording exists only here: a run that is killed leaves it
    // marked for the window program's next start and for `velorin-cli recover`.
    CWorkFolder::ForProcess().SetUnsaved(true);
    if (!options.quiet)
        std::fprintf(err,
            "velorin-cli: recording into %s (if this run is killed, velorin-cli recover saves it)\n",
            working.GetFileName().c_str());

    CPortSession session(options, out, err);
    bool stopped = false;
    error = session.Start(true, stopped);
    if (!error.empty())
        return Failure(err, error);
    RecordOutcome outcome;
    outcome.interrupted = stopped;
    if (!stopped) {
        const int result = WaitForOpen(session, err);
        if (result > 0)
            return result;
        outcome.interrupted = stopped = result < 0;
    }
    // The wall clock at the start, for the recording's header.
    const int64_t startUtcNs = WallClockNs();
    if (!stopped)
        ReceiveUntilStopped(session, working, options, err, outcome);

    // A stop before the first byte leaves nothing worth a file: an empty recording must not
    // take the place of one the user already has.
    if (outcome.interrupted && outcome.received == 0) {
        CWorkFolder::ForProcess().SetUnsaved(false);
        return Failure(err, "stopped before anything was recorded; " + options.output + " was not written");
    }
    if (options.failIfEmpty && outcome.received == 0) {
        CWorkFolder::ForProcess().SetUnsaved(false);
        return Failure(
            err, "nothing was recorded on " + session.PortName() + "; " + options.output + " is not written");
    }
    return SaveRecording(formats, target, working, session, options, startUtcNs, outcome, err);
}
