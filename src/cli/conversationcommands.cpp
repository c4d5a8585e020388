/*
 * Records a conversation of two or more ports into one recording (tap and monitor), gives
 * per-channel figures for info, and plays one channel of a recording. Tap and monitor block the
 * stop signals into a descriptor, open the sides through CConversation feeding a
 * CConversationRecorder, build a header naming each channel by its index, and share Record's loop.
 * That loop wakes at the earliest of the duration's end, the idle end and the progress tick.
 * RunPlayOfChannel copies the chosen channel into a temporary recording as channel 0 and hands
 * that to RunPlay.
 */
#include "conversationcommands.h"

#include "cli.h"
#include "cliargs.h"
#include "clock.h"
#include "conversation.h"
#include "conversationrecorder.h"
#include "filenames.h"
#include "portsession.h"
#include "recordingformat.h"
#include "recordstatistics.h"
#include "velorincommands.h"
#include "velorinreader.h"
#include "velorintempfile.h"
#include "velorinwriter.h"
#include "virtualport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
// The progress line is refreshed every half second.
constexpr int64_t PROGRESS_NS = 500000000;

// Rounds to the nearest nanosecond: 1.5 s gives 1500000000.
int64_t SecondsToNs(double seconds)
{
    return static_cast<int64_t>(std::llround(seconds * NS_PER_SECOND));
}

// Ctrl+C, SIGTERM and SIGHUP as a descriptor that polls readable, for as long as this lives.
class CStopSignals {
public:
    // While this lives, the three signals are blocked in this thread and queue on the descriptor
    // instead of acting. If signalfd fails, m_fd stays negative, which the callers check through
    // Fd().
    CStopSignals()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        ::pthread_sigmask(SIG_BLOCK, &stops, &m_oldMask);
        m_fd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~CStopSignals()
    {
        // A stop already seen must not strike again once the signals are let through.
        if (m_fd >= 0) {
            signalfd_siginfo info;
            // The descriptor is non-blocking, so this reads pending signals until none is left.
            while (::read(m_fd, &info, sizeof info) > 0) { }
            ::close(m_fd);
        }
        ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    sigset_t m_oldMask;
};

VelorinLineSettings LineOf(const CliOptions& options)
{
    return options.line.ToRecorded();
}

// The ports of a conversation with their channel names: --name in order, else the defaults.
std::vector<ConversationPort> Named(std::vector<ConversationPort> ports, const CliOptions& options)
{
    // Surplus names are ignored; ports beyond the last name keep the name they came with.
    for (size_t i = 0; i < ports.size() && i < options.names.size(); ++i)
        ports[i].name = options.names[i];
    return ports;
}

// What the recording of a conversation says of itself.
VelorinHeader ConversationHeader(
    const CliOptions& options, const std::vector<ConversationPort>& ports, size_t mainPort)
{
    // mainPort picks whose path fills the header's port: tap passes 1 (the device), monitor 0 (the
    // first port).
    VelorinHeader header = RecordingHeader(options, PortPath(ports[mainPort].path), WallClockNs());
    header.lineSettings.flowControl = options.line.flowControl;
    for (size_t i = 0; i < ports.size(); ++i) {
        const uint16_t channel = static_cast<uint16_t>(i);
        header.channelNames.emplace_back(channel, ports[i].name);
        // A port that came with a descriptor (the virtual port) keeps its path as given; the
        // others are written as PortPath gives them.
        header.channelPorts.emplace_back(channel, ports[i].fd >= 0 ? ports[i].path : PortPath(ports[i].path));
    }
    return header;
}

// A zero or negative field means that limit does not apply.
struct RunLimits {
    int64_t end = 0; // the --duration's end on the monotonic clock, 0: none
    int64_t idle = 0; // --idle-timeout in ns, 0: none
    bool failIfEmpty = false;
    // A side that goes away ends the recording as expected (the software on a virtual port
    // closing it) rather than as a failure.
    int expectedGone = -1;
};

// Runs an opened conversation into `path` until a stop, the limits or a side going away; saves
// what it has. The exit status.
int Record(CConversation& conversation, CConversationRecorder& recorder, const std::string& path,
    const VelorinHeader& header, const RunLimits& limits, int stopFd, const CliOptions& options,
    std::FILE* err)
{
    CSteadyClock clock;
    const int64_t start = clock.GetCount();
    // Recorded times are offsets from `start`, which is why LastTime is added to `start` below.
    std::string error = recorder.Begin(path, header, start);
    if (!error.empty())
        return Failure(err, error);
    if (!options.quiet) {
        std::string sides;
        for (size_t i = 0; i < conversation.Sides(); ++i)
            sides += (i == 0 ? "" : ", ") + conversation.SideText(i);
        std::fprintf(err, "velorin-cli: recording %s into %s\n", sides.c_str(), path.c_str());
    }
    // On a terminal a line shows what each side said so far, refreshed twice a second.
    const bool progress = !options.quiet && ::isatty(::fileno(err));
    const auto byteCounts = [&] {
        std::string counts;
        for (size_t i = 0; i < conversation.Sides(); ++i)
            counts += (i == 0 ? "" : ", ") + header.ChannelName(static_cast<uint16_t>(i)) + " "
                + std::to_string(conversation.BytesRead(i)) + " bytes";
        return counts;
    };
    CConversation::Result result;
    int64_t stopAt = 0;
    for (;;) {
        // The idle end moves with each recorded byte: with data last at 2 s after start and
        // --idle-timeout 5, it is start + 7 s.
        const int64_t idleEnd = limits.idle != 0 ? start + recorder.LastTime() + limits.idle : 0;
        const int64_t showAt = progress ? clock.GetCount() + PROGRESS_NS : 0;
        int64_t deadline = 0;
        // The earliest non-zero of the three; it stays 0 when no limit and no progress line apply.
        for (const int64_t at : { limits.end, idleEnd, showAt }) {
            if (at != 0 && (deadline == 0 || at < deadline))
                deadline = at;
        }
        result = conversation.Run(stopFd, deadline);
        stopAt = clock.GetCount();
        if (result != CConversation::Result::DEADLINE)
            break;
        // A wake past the --duration's end is clamped to it, so the recording lasts exactly the
        // duration.
        if (limits.end != 0 && stopAt >= limits.end) {
            stopAt = limits.end;
            break;
        }
        // A DEADLINE may have been the progress tick or an idle end that new data has since moved,
        // so the idle end is measured again from the latest LastTime.
        if (limits.idle != 0 && stopAt >= start + recorder.LastTime() + limits.idle)
            break;
        // "\r" rewrites the same line; the trailing spaces cover any longer text left from the
        // previous refresh.
        if (progress) {
            std::fprintf(err, "\r%s, %.1f s   ", byteCounts().c_str(),
                static_cast<double>(stopAt - start) / NS_PER_SECOND);
            std::fflush(err);
        }
    }
    if (progress)
        std::fputc('\n', err);
    const bool interrupted = result == CConversation::Result::STOPPED;
    // A failed conversation leaves no file: the recorder is abandoned before the error is given.
    if (result == CConversation::Result::FAILED) {
        recorder.Abandon();
        return Failure(err, conversation.ErrorText());
    }
    // An empty recording is dropped only when stopped by a signal or under --fail-if-empty; one
    // ended by the duration, the idle limit or a side leaving is still saved.
    if (recorder.Bytes() == 0 && (interrupted || limits.failIfEmpty)) {
        recorder.Abandon();
        return Failure(err,
            (interrupted ? "stopped before anything was recorded; " : "nothing was recorded; ") + path
                + " was not written");
    }
    // The recording ends at the stop time, and the byte counts are shown even when saving failed.
    error = recorder.Finish(stopAt);
    if (!options.quiet)
        std::fprintf(err, "velorin-cli: %s\n", byteCounts().c_str());
    if (!error.empty())
        return Failure(err, error);
    // The recording is already saved; only the side named by expectedGone leaving is taken as a
    // normal end, and any other side makes the run fail.
    if (result == CConversation::Result::SIDE_GONE) {
        const std::string text = conversation.ErrorText() + "; the recording ends there";
        if (conversation.GoneSide() != limits.expectedGone)
            return Failure(err, text);
        if (!options.quiet)
            std::fprintf(err, "velorin-cli: %s\n", text.c_str());
    }
    return 0;
}

// Zero when there is no --duration; from 10 s with --duration 2.5 the end is 12.5 s.
int64_t DurationEnd(const CliOptions& options, int64_t from)
{
    return options.duration > 0 ? from + SecondsToNs(options.duration) : 0;
}

} // namespace

int RunTap(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    CStopSignals stop;
    if (stop.Fd() < 0)
        return Failure(err, std::string("cannot wait for signals: ") + std::strerror(errno));
    // The output is checked before any port is opened, so a refused path costs no waiting.
    if (const int refused = CSafeSave::Check(options.output); refused != 0)
        return Failure(err, options.output + ": " + CPosixFile::ErrorText(refused));
    // The --duration counts from here, so time spent waiting for the host software to open the
    // virtual port uses it up.
    const int64_t offered = MonotonicNs();
    CVirtualPort virtualPort;
    ConversationPort host { "Host", options.hostPort, -1 };
    if (options.virtualPort) {
        if (const int error = virtualPort.Create(
                options.line.baud, options.line.dataBits, options.line.parity, options.line.stopBits))
            return Failure(err, std::string("cannot create a virtual port: ") + std::strerror(error));
        host.path = virtualPort.SlavePath();
        host.fd = virtualPort.MasterFd();
        // The first line of the output is the path a script hands to the host software.
        std::fprintf(out, "%s\n", host.path.c_str());
        std::fflush(out);
    }
    const std::vector<ConversationPort> ports
        = Named({ host, ConversationPort { "Device", options.port, -1 } }, options);
    CSteadyClock clock;
    CConversationRecorder recorder;
    CConversation conversation(clock, recorder);
    // The device's port is opened before the host software is waited for, so that a port that
    // cannot be opened is said at once.
    if (!conversation.Open(CConversation::Mode::TAP, ports, LineOf(options)))
        return Failure(err, conversation.ErrorText());
    RunLimits limits;
    limits.end = DurationEnd(options, offered);
    if (options.virtualPort) {
        // With a virtual port, the host software closing it (side 0) is how a tap normally ends.
        limits.expectedGone = 0;
        const bool interactive = !options.quiet && ::isatty(::fileno(err));
        if (interactive)
            std::fprintf(err, "Virtual port %s%s%s; waiting for the host software to open it...\n",
                host.path.c_str(), virtualPort.LinkPath().empty() ? "" : ", also at ",
                virtualPort.LinkPath().c_str());
        double limit = options.openTimeout;
        // The wait uses the smaller of --open-timeout and --duration that is set: with 30 and 10
        // it waits 10 s and names the --duration in the message.
        const bool durationFirst = options.duration > 0 && (limit <= 0 || options.duration < limit);
        if (durationFirst)
            limit = options.duration;
        // Rounded up to whole milliseconds, so 2.0001 s waits 2001 ms; -1 when neither limit is
        // set.
        const int64_t limitMs = limit > 0 ? static_cast<int64_t>(std::ceil(limit * 1000.0)) : -1;
        switch (virtualPort.WaitForPeer(stop.Fd(), limitMs)) {
        case CVirtualPort::WaitResult::PEER_OPENED:
            break;
        case CVirtualPort::WaitResult::STOPPED:
            return Failure(
                err, "stopped before anything was recorded; " + options.output + " was not written");
        case CVirtualPort::WaitResult::TIMED_OUT: {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", limit);
            return Failure(err,
                "nobody opened the virtual port " + host.path + " within " + seconds + " s"
                    + (durationFirst ? " (the --duration)" : " (the --open-timeout)"));
        }
        case CVirtualPort::WaitResult::FAILED:
            return Failure(err, "the virtual port went away");
        }
    }
    return Record(conversation, recorder, options.output, ConversationHeader(options, ports, 1), limits,
        stop.Fd(), options, err);
}

// Each --port becomes a side named after its path unless --name renames it. Here the --duration
// counts from after the ports were opened, and the idle limit and --fail-if-empty apply.
int RunMonitor(const CliOptions& options, std::FILE*, std::FILE* err)
{
    CStopSignals stop;
    if (stop.Fd() < 0)
        return Failure(err, std::string("cannot wait for signals: ") + std::strerror(errno));
    if (const int refused = CSafeSave::Check(options.output); refused != 0)
        return Failure(err, options.output + ": " + CPosixFile::ErrorText(refused));
    std::vector<ConversationPort> ports;
    for (const std::string& port : options.ports)
        ports.push_back(ConversationPort { port, port, -1 });
    ports = Named(ports, options);
    CSteadyClock clock;
    CConversationRecorder recorder;
    CConversation conversation(clock, recorder);
    if (!conversation.Open(CConversation::Mode::MONITOR, ports, LineOf(options)))
        return Failure(err, conversation.ErrorText());
    RunLimits limits;
    limits.end = DurationEnd(options, clock.GetCount());
    limits.idle = options.idleTimeout > 0 ? SecondsToNs(options.idleTimeout) : 0;
    limits.failIfEmpty = options.failIfEmpty;
    return Record(conversation, recorder, options.output, ConversationHeader(options, ports, 0), limits,
        stop.Fd(), options, err);
}

namespace {

// The channels a recording's header names or its records use.
std::string ChannelLabel(const VelorinHeader& header, uint16_t channel)
{
    const std::string name = header.ChannelName(channel);
    // Unnamed channels are shown by their number.
    return name.empty() ? std::to_string(channel) : name;
}

std::string Seconds(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

// Reads every data record, giving the figures of each channel with times in seconds. Standard
// input, other formats and unreadable files give an empty string.
std::string ChannelInfo(const std::string& path, bool json)
{
    if (path == "-" || DetectRecordingFormat(path) != RecordingFormat::VELORIN)
        return std::string();
    CVelorinReader reader;
    if (!reader.Open(path))
        return std::string();
    CChannelStatistics statistics;
    VelorinRecordView v;
    while (reader.Next(v)) {
        if (v.kind == velorin::KIND_DATA)
            statistics.Add(VelorinNsToSeconds(v.timeNs), v.channel, static_cast<unsigned>(v.size));
    }
    const std::vector<ChannelStatistics> channels = statistics.Get();
    const VelorinHeader& header = reader.Header();
    // One channel with data and no names in the header adds nothing to info's output.
    if (channels.size() < 2 && header.channelNames.empty())
        return std::string();
    // The JSON starts with ", " so that it can follow the other members of info's object.
    std::string text = json ? ", \"channels\": [" : "";
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelStatistics& c = channels[i];
        const RecordStatistics& f = c.figures;
        const std::string name = ChannelLabel(header, c.channel);
        if (json) {
            text += (i == 0 ? "{" : ", {") + std::string("\"channel\": ") + std::to_string(c.channel)
                + ", \"name\": " + JsonText(name) + ", \"records\": " + std::to_string(f.records)
                + ", \"bytes\": " + std::to_string(f.bytes) + ", \"mean_rate\": " + Seconds(f.meanRate, 3)
                + ", \"peak_rate\": " + std::to_string(f.peakRate) + ", \"longest_gap\": "
                + Seconds(f.longestGap, 6) + ", \"answers\": " + std::to_string(c.answers)
                + ", \"answer_median\": " + Seconds(c.answerMedian, 9)
                + ", \"answer_max\": " + Seconds(c.answerMax, 9) + "}";
            continue;
        }
        text += "  channel " + std::to_string(c.channel) + " " + PrintableName(name) + ": "
            + std::to_string(f.records) + " records, " + std::to_string(f.bytes) + " bytes, mean "
            + Seconds(f.meanRate, 0) + " bytes/s, peak " + std::to_string(f.peakRate)
            + " bytes/s, longest gap " + Seconds(f.longestGap, 2) + " s";
        // Answer times are shown only when any were measured, and are converted from seconds to
        // milliseconds.
        if (c.answers > 0)
            text += ", " + std::to_string(c.answers) + " answers: median "
                + Seconds(c.answerMedian * 1000.0, 3) + " ms, max " + Seconds(c.answerMax * 1000.0, 3)
                + " ms";
        text += "\n";
    }
    return json ? text + "]" : text;
}

int RunPlayOfChannel(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    const std::string& path = options.files[0];
    // Standard input and other formats have one channel, so --channel is refused for them.
    const bool native = path != "-" && DetectRecordingFormat(path) == RecordingFormat::VELORIN;
    if (!native) {
        if (!options.channel.empty())
            return Failure(err, "--channel: " + path + " is no .velorin recording; it has one channel");
        return RunPlay(options, out, err);
    }
    CVelorinReader reader;
    if (!reader.Open(path))
        return RunPlay(options, out, err); // which says why it cannot be read
    // Only channels with non-empty data records are candidates, sorted by number.
    std::vector<uint16_t> used;
    VelorinRecordView v;
    while (reader.Next(v)) {
        if (v.kind == velorin::KIND_DATA && v.size > 0
            && std::find(used.begin(), used.end(), v.channel) == used.end())
            used.push_back(v.channel);
    }
    std::sort(used.begin(), used.end());
    const VelorinHeader& header = reader.Header();
    int channel = -1;
    for (const uint16_t c : used) {
        const std::string name = header.ChannelName(c);
        // Without --channel the channel named "Device" is chosen; with it, a match by name or by
        // number ("1" matches channel 1 or a channel named "1"). The last match wins.
        if (options.channel.empty() ? name == "Device"
                                    : name == options.channel || std::to_string(c) == options.channel)
            channel = c;
    }
    if (channel < 0 && !options.channel.empty()) {
        std::string names;
        for (const uint16_t c : used)
            names += (names.empty() ? "" : ", ") + ChannelLabel(header, c);
        return Failure(err,
            "--channel: " + path + " has no channel " + options.channel
                + (names.empty() ? std::string(" (it holds no data)") : "; it has " + names));
    }
    // With no match, several channels are played merged; a single channel is played from the
    // original file.
    if (channel < 0 || used.size() < 2) {
        if (channel < 0 && used.size() > 1 && !options.quiet)
            std::fprintf(
                err, "velorin-cli: playing the %zu channels merged (--channel chooses one)\n", used.size());
        return RunPlay(options, out, err);
    }
    if (!options.quiet && options.channel.empty())
        std::fprintf(err, "velorin-cli: playing channel %s (--channel chooses another)\n",
            ChannelLabel(header, static_cast<uint16_t>(channel)).c_str());

    // The one channel goes into a private recording of its own, which is played as any other.
    const std::string copy = CVelorinTempFile::NewTempName();
    // A name without a directory is how NewTempName reports that it found no place for the file.
    if (copy.find('/') == std::string::npos)
        return Failure(err, "cannot create a working file in $TMPDIR or /tmp");
    // The copy keeps the header but names only channel 0, taking the chosen channel's name; the
    // port list is dropped.
    VelorinHeader single = header;
    single.channelNames.clear();
    single.channelPorts.clear();
    single.channelNames.emplace_back(0, header.ChannelName(static_cast<uint16_t>(channel)));
    CVelorinWriter writer;
    // Rewind is needed because the scan above read the recording to its end.
    bool written = writer.Open(copy, single) && reader.Rewind();
    // The chosen channel's records and every zero-size data record are written as channel 0.
    while (written && reader.Next(v)) {
        // The end marker keeps the recording's length whichever channel carries it.
        if (v.channel == channel || (v.kind == velorin::KIND_DATA && v.size == 0))
            written = writer.Write(v.timeNs, 0, v.kind, v.data, v.size, v.flags);
    }
    // Close is called even after a failed write, so the writer is always shut before the file is
    // removed.
    written = writer.Close() && written && reader.GetError() == 0;
    // Stays 1 when the copy could not be written; the writer's error is reported before the
    // reader's.
    int result = 1;
    if (!written) {
        Failure(err,
            copy + ": "
                + CPosixFile::ErrorText(writer.GetError() != 0 ? writer.GetError() : reader.GetError()));
    } else {
        // The same options are played with the copy in place of the recording; the copy is
        // unlinked on both paths.
        CliOptions one = options;
        one.files[0] = copy;
        result = RunPlay(one, out, err);
    }
    ::unlink(copy.c_str());
    return result;
}
