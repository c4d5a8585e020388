#include "cli.h"

#include "cliargs.h"
#include "emulation.h"
#include "portsession.h"

#include <algorithm>

namespace {

// How often the end of an emulation looks whether everything was sent and read.
constexpr int64_t END_CHECK_NS = 10000000;
constexpr int EMPTY_LOOKS = 3;
// At most this long for the worker to answer a close.
constexpr int64_t CLOSE_LIMIT_NS = 10000000000;

// The line settings a recording was taken with, unless the command line gave any.
void UseHeaderLine(const VelorinHeader& header, CliOptions& options)
{
    if (options.lineGiven || !header.hasLineSettings || header.lineSettings.baud == 0)
        return;
    LineSettings::FromRecorded(header.lineSettings, options.line);
}

} // namespace

int RunEmulate(const CliOptions& given, std::FILE* out, std::FILE* err)
{
    CliOptions options = given;
    CEmulation emulation(options, err);
    if (const int loaded = emulation.Load(options.files[0], true))
        return loaded;
    UseHeaderLine(emulation.Header(), options);

    CPortSession session(options, out, err);
    bool stopped = false;
    const std::string error = session.Start(true, stopped);
    if (!error.empty())
        return Failure(err, error);
    if (stopped)
        return 0;

    CSteadyClock clock;
    bool opened = false;
    int status = 0;
    int64_t giveUp = 0;
    int emptyLooks = 0;
    for (bool running = true; running;) {
        int64_t wake = opened ? emulation.NextWake() : 0;
        if (giveUp != 0)
            wake = wake == 0 ? MonotonicNs() + END_CHECK_NS : std::min(wake, MonotonicNs() + END_CHECK_NS);
        switch (session.Wait(wake)) {
        case CPortSession::Event::OPENED:
            opened = true;
            emulation.Begin(session.Serial(), clock);
            break;
        case CPortSession::Event::OPEN_FAILED:
            return Failure(err, "cannot open " + session.PortName() + ": " + session.ErrorText());
        case CPortSession::Event::LOST:
            // The software closing the virtual port is the end of its run.
            if (!session.IsVirtual())
                status = Failure(err, "port " + session.PortName() + " lost: " + session.ErrorText());
            running = false;
            break;
        case CPortSession::Event::STOP_SIGNAL:
        case CPortSession::Event::CLOSED:
            running = false;
            break;
        default:
            break;
        }
        for (const CPortSession::Chunk& chunk : session.TakeChunks())
            emulation.Feed(chunk.stampNs, chunk.bytes);
        emulation.Tick();
        if (emulation.IsStopped())
            break;
        if (running && emulation.IsFinished()) {
            // Every output is with the worker: the end is once it was sent and, on a virtual
            // port, read (or the other side stopped reading for --drain-timeout).
            // The kernel moves bytes into the other side's buffer a moment after the worker wrote
            // them: the line counts as read once it was seen empty a few times in a row.
            const long unread = session.IsVirtual() ? session.Virtual().UnreadByPeer() : 0;
            emptyLooks = session.Serial().IsTransmitDone() && unread <= 0 ? emptyLooks + 1 : 0;
            if (emptyLooks >= EMPTY_LOOKS)
                break;
            if (giveUp == 0)
                giveUp = MonotonicNs() + static_cast<int64_t>(options.drainTimeout * 1e9);
            if (MonotonicNs() >= giveUp) {
                status = Failure(err,
                    "the other side did not read the last " + std::to_string(unread) + " bytes from "
                        + session.PortName());
                break;
            }
        }
    }
    session.Serial().RequestClose();
    for (const int64_t limit = MonotonicNs() + CLOSE_LIMIT_NS;;) {
        const CPortSession::Event event = session.Wait(limit);
        if (event == CPortSession::Event::CLOSED || event == CPortSession::Event::DEADLINE)
            break;
    }
    if (!options.quiet && opened)
        std::fprintf(err, "velorin-cli: %s\n", emulation.SummaryLine().c_str());
    if (emulation.WriteReport(out) != 0)
        return 1;
    return status != 0 ? status : emulation.Status();
}
