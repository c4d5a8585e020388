#include "cli.h"

#include "cliargs.h"
#include "emulation.h"
#include "portsession.h"
#include "recordformats.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
// How often the wait for the program to open its ports looks.
constexpr int PEER_LOOK_MS = 10;
// At the end of the play: how often it looks whether the program read everything, and how many
// empty looks in a row count (the kernel moves bytes into the program's buffer a moment late).
constexpr int64_t RELEASE_LOOK_NS = 10000000;
constexpr int EMPTY_LOOKS = 3;
// How long the worker may take to open or close a port.
constexpr int64_t WORKER_LIMIT_NS = 10 * NS_PER_SECOND;

// One virtual port of a run and the worker on this program's end of it. What the worker reads
// is kept with its arrival stamp; every report rings the run's doorbell.
class CRunPort {
public:
    explicit CRunPort(int doorbell)
        : m_doorbell(doorbell)
    {
    }
    ~CRunPort() { m_worker.Shutdown(); }

    int Create(const CliOptions& o)
    {
        return m_port.Create(o.line.baud, o.line.dataBits, o.line.parity, o.line.stopBits);
    }
    bool Open(const CliOptions& o)
    {
        if (!m_worker.Start([this](SerialEvent event, CSerialWnd*) { OnEvent(event); }))
            return false;
        LineSettings line = o.line;
        line.port = m_port.SlavePath();
        return m_worker.RequestOpenDescriptor(m_port.MasterFd(), line);
    }
    CVirtualPort& Port() { return m_port; }
    CSerialWnd& Worker() { return m_worker; }
    std::vector<CEmulation::Chunk> TakeChunks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_chunks, {});
    }
    std::vector<SerialEvent> TakeEvents()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    void OnEvent(SerialEvent code)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            char buffer[1024];
            unsigned got = 0;
            int64_t stamp = 0;
            while (m_worker.ReadStamped(buffer, sizeof buffer, &got, &stamp) && got > 0)
                m_chunks.push_back(CEmulation::Chunk { stamp, std::string(buffer, got) });
            m_events.push_back(code);
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t rung = ::write(m_doorbell, &one, sizeof one);
    }

    int m_doorbell;
    CVirtualPort m_port;
    CSerialWnd m_worker;
    std::mutex m_mutex;
    std::vector<CEmulation::Chunk> m_chunks;
    std::vector<SerialEvent> m_events;
};

std::string Replace(std::string text, const std::string& name, const std::string& value)
{
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

// The program's status as one number: its exit status, or 128 + the signal that ended it.
int StatusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : 1;
}

// Everything of one run: the ports, the program, the signals, and the one wait for all of them.
class CRun {
public:
    CRun(const CliOptions& options, std::FILE* err)
        : m_options(options)
        , m_err(err)
        , m_emulation(options, err)
    {
        m_signals = BlockStopSignals(m_oldMask);
        m_doorbell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~CRun()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_answer.reset();
        m_device.reset();
        for (int fd : { m_pidfd, m_signals, m_doorbell }) {
            if (fd >= 0)
                ::close(fd);
        }
        ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    }

    int Run(std::FILE* out);

private:
    int StartProgram();
    int WaitForPorts();
    int Wait(int64_t deadlineNs);
    void Collect();
    bool ProgramEnded();
    int Finish(std::FILE* out);
    void ReleaseWhenPlayed();
    int SaveAnswer(const std::string& path);

    const CliOptions& m_options;
    std::FILE* m_err;
    CEmulation m_emulation;
    sigset_t m_oldMask;
    int m_signals = -1;
    int m_doorbell = -1;
    int m_pidfd = -1;
    pid_t m_pid = -1;
    int m_programStatus = -1;
    bool m_stopped = false;
    bool m_lost = false;
    bool m_released = false;
    int m_emptyLooks = 0;
    std::string m_playFailure;
    std::unique_ptr<CRunPort> m_device;
    std::unique_ptr<CRunPort> m_answer;
    std::vector<CEmulation::Chunk> m_received;
};

int CRun::StartProgram()
{
    std::vector<std::string> words(m_options.files.begin() + 1, m_options.files.end());
    for (std::string& word : words) {
        word = Replace(word, "{port}", m_device->Port().SlavePath());
        if (m_answer)
            word = Replace(word, "{answer-port}", m_answer->Port().SlavePath());
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return Failure(m_err, std::string("cannot start the program: ") + std::strerror(errno));
    m_pid = ::fork();
    if (m_pid == 0) {
        // The words go to the program as they are: no shell reads them, so a port's path
        // cannot change what runs.
        ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
        ::execvp(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t told = ::write(ready[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(ready[1]);
    int error = 0;
    const bool failed = m_pid > 0 && ::read(ready[0], &error, sizeof error) == sizeof error;
    ::close(ready[0]);
    if (m_pid < 0)
        return Failure(m_err, std::string("cannot start the program: ") + std::strerror(errno));
    if (failed) {
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return Failure(m_err, "cannot run " + words[0] + ": " + std::strerror(error));
    }
    // Readable once the program has ended; without it (an old kernel) the end is seen at the
    // next wake.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    return 0;
}

bool CRun::ProgramEnded()
{
    if (m_pid <= 0)
        return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    m_programStatus = StatusOf(status);
    m_pid = -1;
    return true;
}

int CRun::WaitForPorts()
{
    const int64_t limit = m_options.openTimeout > 0
        ? MonotonicNs() + static_cast<int64_t>(std::llround(m_options.openTimeout * NS_PER_SECOND))
        : 0;
    for (;;) {
        if (m_device->Port().PeerIsOpen() && (!m_answer || m_answer->Port().PeerIsOpen()))
            return 0;
        if (ProgramEnded()) {
            Failure(m_err,
                "the program ended (exit status " + std::to_string(m_programStatus) + ") before it opened "
                    + m_device->Port().SlavePath());
            return m_programStatus != 0 ? m_programStatus : 1;
        }
        if (limit != 0 && MonotonicNs() >= limit) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", m_options.openTimeout);
            return Failure(m_err,
                std::string("the program did not open its port") + (m_answer ? "s" : "") + " within "
                    + seconds + " s (the --open-timeout)");
        }
        pollfd fds[2] = { { m_signals, POLLIN, 0 }, { m_pidfd, POLLIN, 0 } };
        if (::poll(fds, m_pidfd >= 0 ? 2 : 1, PEER_LOOK_MS) > 0 && (fds[0].revents & POLLIN)) {
            m_stopped = true;
            return 0;
        }
    }
}

// Waits for a worker's report, the program's end, a stop signal, or the deadline (0: none).
int CRun::Wait(int64_t deadlineNs)
{
    int timeoutMs = -1;
    if (deadlineNs > 0)
        timeoutMs
            = static_cast<int>(std::clamp<int64_t>((deadlineNs - MonotonicNs() + 999999) / 1000000, 0, 1000));
    pollfd fds[3] = { { m_doorbell, POLLIN, 0 }, { m_signals, POLLIN, 0 }, { m_pidfd, POLLIN, 0 } };
    const int ready = ::poll(fds, m_pid > 0 && m_pidfd >= 0 ? 3 : 2, timeoutMs);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        [[maybe_unused]] const ssize_t got = ::read(m_doorbell, &count, sizeof count);
    }
    if (ready > 0 && (fds[1].revents & POLLIN)) {
        signalfd_siginfo info;
        while (::read(m_signals, &info, sizeof info) > 0) { }
        m_stopped = true;
    }
    return ready;
}

void CRun::Collect()
{
    for (CRunPort* port : { m_device.get(), m_answer.get() }) {
        if (port == nullptr)
            continue;
        for (const CEmulation::Chunk& chunk : port->TakeChunks()) {
            if (port == m_device.get())
                m_emulation.Feed(chunk.stampNs, chunk.bytes);
            m_received.push_back(chunk);
        }
        // A port that cannot be opened fails the run. The program closing its port is its own
        // business, except that a capture it left unread is a playback that failed.
        for (SerialEvent event : port->TakeEvents()) {
            m_lost = m_lost || event == SERIAL_EVENT_OPEN_FAILED;
            if (event == SERIAL_EVENT_ERROR && port == m_device.get() && !m_released && !m_options.emulate
                && m_playFailure.empty()) {
                const long unread = std::max(0L, port->Port().TakeUnread());
                if (unread > 0 || !m_emulation.IsFinished())
                    m_playFailure = "the program closed " + port->Port().SlavePath()
                        + " before it read the whole " + "capture (" + std::to_string(unread)
                        + " bytes it had not read)";
            }
        }
    }
    m_emulation.Tick();
}

int CRun::Run(std::FILE* out)
{
    if (m_signals < 0 || m_doorbell < 0)
        return Failure(m_err, std::string("cannot wait for events: ") + std::strerror(errno));
    if (const int loaded = m_emulation.Load(m_options.files[0], m_options.emulate))
        return loaded;
    m_device = std::make_unique<CRunPort>(m_doorbell);
    bool twoPorts = false;
    for (size_t i = 1; i < m_options.files.size(); ++i)
        twoPorts = twoPorts || m_options.files[i].find("{answer-port}") != std::string::npos;
    if (twoPorts)
        m_answer = std::make_unique<CRunPort>(m_doorbell);
    for (CRunPort* port : { m_device.get(), m_answer.get() }) {
        if (port != nullptr && port->Create(m_options) != 0)
            return Failure(m_err, std::string("cannot create a virtual port: ") + std::strerror(errno));
    }
    if (const int started = StartProgram())
        return started;
    if (const int opened = WaitForPorts())
        return opened;
    for (CRunPort* port : { m_device.get(), m_answer.get() }) {
        if (port != nullptr && !port->Open(m_options))
            return Failure(m_err, "cannot start the serial worker");
    }
    // Both ends open before the first byte is played, so the program's answer and what was
    // played share one clock from the start.
    for (const int64_t limit = MonotonicNs() + WORKER_LIMIT_NS; !m_stopped && MonotonicNs() < limit;) {
        bool open = m_device->Worker().IsOpen() && (!m_answer || m_answer->Worker().IsOpen());
        if (open)
            break;
        Wait(limit);
    }
    CSteadyClock clock;
    m_emulation.Begin(m_device->Worker(), clock);
    int64_t lingerEnd = 0;
    while (!m_stopped) {
        int64_t wake = m_emulation.NextWake();
        if (!m_released && m_emulation.IsFinished())
            wake = MonotonicNs() + RELEASE_LOOK_NS;
        if (lingerEnd != 0)
            wake = wake == 0 ? lingerEnd : std::min(wake, lingerEnd);
        Wait(wake);
        Collect();
        ReleaseWhenPlayed();
        if (lingerEnd == 0 && ProgramEnded())
            lingerEnd
                = MonotonicNs() + static_cast<int64_t>(std::llround(m_options.linger * NS_PER_SECOND)) + 1;
        if (lingerEnd != 0 && MonotonicNs() >= lingerEnd)
            break;
    }
    return Finish(out);
}

// Once everything was played and the program has read it, the port is let go: the program sees
// it hang up, as at the end of a play, and software that reads until then can end.
void CRun::ReleaseWhenPlayed()
{
    if (m_released || !m_emulation.IsFinished() || m_pid <= 0)
        return;
    const bool read = m_device->Worker().IsTransmitDone() && m_device->Port().UnreadByPeer() <= 0;
    m_emptyLooks = read ? m_emptyLooks + 1 : 0;
    if (m_emptyLooks < EMPTY_LOOKS)
        return;
    m_released = true;
    m_device->Worker().RequestClose();
    for (const int64_t limit = MonotonicNs() + WORKER_LIMIT_NS;
         m_device->Worker().IsOpen() && MonotonicNs() < limit;)
        Wait(limit);
    m_device->Port().Destroy();
}

int CRun::Finish(std::FILE* out)
{
    Collect();
    for (CRunPort* port : { m_device.get(), m_answer.get() }) {
        if (port != nullptr)
            port->Worker().RequestClose();
    }
    if (m_pid > 0) {
        // Stopped: the program goes too, and its status is not the run's.
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return 0;
    }
    Collect();
    if (!m_options.quiet && m_options.emulate)
        std::fprintf(m_err, "velorin-cli: %s\n", m_emulation.SummaryLine().c_str());
    if (m_emulation.WriteReport(out) != 0)
        return 1;
    std::string answer = m_options.answer;
    if (answer.empty() && !m_options.expect.empty()) {
        if (!CWorkFolder::ForProcess().Ensure())
            return Failure(m_err, CWorkFolder::ForProcess().DescribeFailure());
        answer = CWorkFolder::ForProcess().GetPath() + "/answer.velorin";
    }
    if (!answer.empty() && SaveAnswer(answer) != 0)
        return 1;
    if (m_programStatus != 0) {
        Failure(m_err, "the program failed with exit status " + std::to_string(m_programStatus));
        return m_programStatus;
    }
    if (m_lost)
        return Failure(m_err, "a virtual port could not be opened");
    if (!m_playFailure.empty())
        return Failure(m_err, m_playFailure);
    if (m_options.emulate && m_emulation.Status() != 0)
        return 1;
    if (m_options.failIfEmpty && m_received.empty())
        return Failure(m_err, "the program sent nothing");
    if (!m_options.expect.empty())
        return CompareAnswer(m_options.expect, answer, m_options.timeTolerance, out, m_err);
    return 0;
}

// What the program sent, as record saves a recording: in the format the name says, times on
// the clock of the play (0 is its start).
int CRun::SaveAnswer(const std::string& path)
{
    CRecordFormats formats(CPluginList::DefaultFolders());
    RecordFormat target;
    std::string error;
    if (!formats.Find(path, std::string(), PLUGIN_CAN_EXPORT, target, error))
        return Failure(m_err, error);
    CVelorinTempFile working;
    error = OpenWorkingFile(working);
    if (!error.empty())
        return Failure(m_err, error);
    double length = 0.0;
    for (const CEmulation::Chunk& chunk : m_received) {
        const double time = RecordTimeOf(chunk.stampNs, m_emulation.StartNs(), NS_PER_SECOND);
        for (size_t offset = 0; offset < chunk.bytes.size(); offset += 255) {
            const size_t count = std::min<size_t>(255, chunk.bytes.size() - offset);
            CSerialRecord record(time, chunk.bytes.data() + offset, static_cast<unsigned char>(count));
            working.Write(&record);
        }
        length = std::max(length, time);
    }
    working.AppendEndMarker(length);
    working.Rewind();
    VelorinHeader header;
    header.channelNames = { { 0, "Host" } };
    if (m_emulation.Header().hasLineSettings) {
        header.hasLineSettings = true;
        header.lineSettings = m_emulation.Header().lineSettings;
    }
    error = formats.Save(target, working, path, header);
    return error.empty() ? 0 : Failure(m_err, error);
}

} // namespace

int RunUnderTest(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    CRun run(options, err);
    return run.Run(out);
}
