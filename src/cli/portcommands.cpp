#include "cli.h"

#include "cliargs.h"
#include "clock.h"
#include "playbackscheduler.h"
#include "portsession.h"
#include "recordformats.h"
#include "velorincommands.h"
#include "velorintempfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
// The tick of the window program's timing mode.
constexpr int64_t TICK_NS = 50000000;
// Bytes the transmit queue could not take are offered again after this.
constexpr int64_t RETRY_NS = 2000000;
// How often the end of a playback looks whether the port has sent everything.
constexpr int64_t DRAIN_CHECK_NS = 5000000;
// At most this long for the worker to answer a close.
constexpr int64_t DRAIN_LIMIT_NS = 10 * NS_PER_SECOND;
// What may still wait to be sent at the end of a playback, at most: the worker's queues and the
// driver's buffer. A slow line takes its time over it (10 bits a byte).
constexpr int64_t BYTES_IN_FLIGHT = 65536;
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
            return Failure(err, "cannot open " + session.PortName() + ": " + session.ErrorText());
        case CPortSession::Event::STOP_SIGNAL:
            return -1;
        default:
            break;
        }
    }
}

std::string LostText(CPortSession& session)
{
    if (session.IsVirtual())
        return "the other side closed the virtual port " + session.PortName();
    return "port " + session.PortName() + " lost: " + session.ErrorText();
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

enum { PLAY_DONE, PLAY_STOPPED, PLAY_LOST };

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

// The window program's tick timing: a record leaves at the first 50 ms tick at or after its
// time, with whatever else fell due in that tick.
int PlayOnTicks(CPortSession& session, CVelorinTempFile& working, double length, const CliOptions& options,
    CProgressLine& progress, int64_t started)
{
    int64_t roundStart = started;
    std::string pending;
    const auto dueOf = [&](const SerialRecord& record) {
        const int64_t offset = SecondsToNs(std::max(0.0, record.time) / options.speed);
        return roundStart + (offset + TICK_NS - 1) / TICK_NS * TICK_NS;
    };
    for (;;) {
        working.Rewind();
        CSerialRecord next;
        bool have = working.Read(&next);
        const int64_t roundEnd = roundStart + SecondsToNs(length / options.speed);
        for (;;) {
            const int64_t now = MonotonicNs();
            while (have && dueOf(next.record) <= now) {
                pending.append(reinterpret_cast<const char*>(next.record.data), next.record.count);
                have = working.Read(&next);
            }
            if (!pending.empty()) {
                unsigned queued = 0;
                session.Serial().Write(pending.data(), static_cast<unsigned>(pending.size()), &queued);
                pending.erase(0, queued);
            }
            progress.Show(static_cast<double>(now - roundStart) / NS_PER_SECOND * options.speed, started);
            if (!have && pending.empty() && now >= roundEnd)
                break;
            const int64_t wake = !pending.empty() ? now + RETRY_NS : have ? dueOf(next.record) : roundEnd;
            const CPortSession::Event event = session.Wait(Earliest(wake, progress.NextNs()));
            if (event == CPortSession::Event::STOP_SIGNAL)
                return PLAY_STOPPED;
            if (event == CPortSession::Event::LOST)
                return PLAY_LOST;
        }
        if (!options.loop)
            return PLAY_DONE;
        roundStart = roundEnd;
    }
}

} // namespace

int RunPlay(const CliOptions& given, std::FILE* out, std::FILE* err)
{
    CliOptions options = given;
    CRecordFormats formats(CPluginList::DefaultFolders());
    CRecordReader reader;
    if (OpenInput(formats, options.files[0], std::string(), reader, err) != 0)
        return 1;
    CVelorinTempFile working;
    std::string error = OpenWorkingFile(working);
    if (!error.empty())
        return Failure(err, error);
    const double length = CopyRecords(reader, working, true);
    UseRecordedLine(reader, options, err);
    error = reader.Close();
    if (!error.empty())
        return Failure(err, error);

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
    const int played = options.preciseTiming
        ? PlayPrecise(session, working, options, progress, started)
        : PlayOnTicks(session, working, length, options, progress, started);
    if (played == PLAY_STOPPED) {
        progress.End();
        return 0;
    }
    if (played == PLAY_LOST) {
        progress.End();
        return Failure(err, LostText(session));
    }

    // The end: the port lets go once it has sent everything.
    const int64_t giveUp = MonotonicNs() + DRAIN_LIMIT_NS
        + BYTES_IN_FLIGHT * 10 * NS_PER_SECOND / std::max<int64_t>(options.baud, 1);
    while (!session.Serial().IsTransmitDone() && MonotonicNs() < giveUp) {
        const CPortSession::Event event = session.Wait(MonotonicNs() + DRAIN_CHECK_NS);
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

int RunRecord(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    CRecordFormats formats(CPluginList::DefaultFolders());
    RecordFormat target;
    std::string error;
    // A file that could not be written is found out before anything is recorded.
    if (!formats.Find(options.output, std::string(), PLUGIN_CAN_EXPORT, target, error))
        return Failure(err, error);
    CVelorinTempFile working;
    error = OpenWorkingFile(working);
    if (!error.empty())
        return Failure(err, error);

    CPortSession session(options, out, err);
    bool stopped = false;
    error = session.Start(true, stopped);
    if (!error.empty())
        return Failure(err, error);
    double length = 0.0;
    bool lost = false;
    uint64_t received = 0;
    if (!stopped) {
        if (const int result = WaitForOpen(session, err); result > 0)
            return result;
        else
            stopped = result < 0;
    }
    // The wall clock at the start, for the recording's header.
    const int64_t startUtcNs = WallClockNs();
    if (!stopped) {
        CProgressLine progress(options, err, "Recording");
        progress.CountBytes();
        const int64_t start = session.OpenedAtNs();
        const int64_t end = options.duration > 0 ? start + SecondsToNs(options.duration) : 0;
        int64_t stopAt = 0;
        for (;;) {
            const CPortSession::Event event
                = session.Wait(Earliest(stopAt == 0 ? end : 0, progress.NextNs()));
            for (const CPortSession::Chunk& chunk : session.TakeChunks()) {
                const double time = RecordTimeOf(chunk.stampNs, start, NS_PER_SECOND);
                // A record holds at most 255 bytes; a longer chunk becomes several at its stamp.
                for (size_t offset = 0; offset < chunk.bytes.size(); offset += 255) {
                    const size_t count = std::min<size_t>(255, chunk.bytes.size() - offset);
                    CSerialRecord record(
                        time, chunk.bytes.data() + offset, static_cast<unsigned char>(count));
                    working.Write(&record);
                }
                received += chunk.bytes.size();
                length = std::max(length, time);
            }
            progress.Show(static_cast<double>(MonotonicNs() - start) / NS_PER_SECOND, start, received);
            if (event == CPortSession::Event::CLOSED)
                break;
            const bool timeUp = event == CPortSession::Event::DEADLINE && end != 0 && MonotonicNs() >= end;
            if (stopAt == 0
                && (timeUp || event == CPortSession::Event::STOP_SIGNAL
                    || event == CPortSession::Event::LOST)) {
                lost = event == CPortSession::Event::LOST;
                stopAt = timeUp ? end : MonotonicNs();
                // Bytes read before the close still arrive as chunks, and are kept.
                session.Serial().RequestClose();
            }
        }
        progress.End();
        length = std::max(length, static_cast<double>(stopAt - start) / NS_PER_SECOND);
    }

    CSerialRecord marker(length, nullptr, 0);
    working.Write(&marker);
    // A working file that could not take every record (a full disk) still gives up what it
    // holds, but the run is a failure.
    const int workingError = working.GetError();
    working.Rewind();
    const SaveResult saved = formats.Save(
        target, working, options.output, RecordingHeader(options, session.PortName(), startUtcNs));
    if (!saved.Ok())
        return Failure(err, options.output + ": " + CPosixFile::ErrorText(saved.error));
    if (workingError != 0)
        return Failure(err, "the working file lost records: " + CPosixFile::ErrorText(workingError));
    // The other side closing a virtual port is the end of what it had to say; a real port that
    // goes away is a failure, though every byte received until then is saved.
    if (lost && !session.IsVirtual())
        return Failure(err, LostText(session));
    return 0;
}
