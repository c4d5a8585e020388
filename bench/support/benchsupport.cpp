/*
 * Supplies process-level helpers for benchmarks that run the program as a separate process.
 * SerWriter and WriteSerFile produce recording files, one header, data and trailing byte per
 * record. Pty gives a pseudo-terminal pair whose slave path the program opens. RunPlayback ties
 * these together: it writes a recording and settings, starts the program with StartProgram and
 * spots the port opening with WaitForSlaveOpen. MasterReader collects what the program sends,
 * LineWatcher collects its trace output and WaitProgram reaps it. The remaining functions measure
 * child CPU time, nearest-rank percentiles, resident memory sampled from /proc by RssSampler, and
 * the first byte where two streams differ.
 */
#include "benchsupport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

SerWriter::~SerWriter()
{
    // Closing in the destructor flushes buffered records when the caller never called Close.
    Close();
}

bool SerWriter::Open(const std::string& path)
{
    // Reopening closes any earlier file first and resets the failure flag and the byte count.
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    m_failed = m_file == nullptr;
    m_bytes = 0;
    // A 1 MiB fully buffered stream turns many small record writes into few system writes.
    if (m_file != nullptr)
        std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    return m_file != nullptr;
}

void SerWriter::Add(uint32_t hundredths, const void* data, size_t count)
{
    if (m_file == nullptr)
        return;
    // The count is stored in one byte, so data beyond 255 bytes is cut off rather than wrapped.
    count = std::min<size_t>(count, 255);
    // The seven-byte header holds two fixed bytes, the time in hundredths split into four bytes
    // lowest first, and the count; for example, 300 hundredths gives time bytes 0x2C, 0x01, 0, 0.
    unsigned char head[7] = { 0x53, 0x01, static_cast<unsigned char>(hundredths & 0xFF),
        static_cast<unsigned char>((hundredths >> 8) & 0xFF),
        static_cast<unsigned char>((hundredths >> 16) & 0xFF),
        static_cast<unsigned char>((hundredths >> 24) & 0xFF), static_cast<unsigned char>(count) };
    const unsigned char tail = 0x0A;
    // Any short write sets the sticky failure flag; Add returns nothing, so failures surface only
    // from Close.
    if (std::fwrite(head, 1, sizeof head, m_file) != sizeof head
        || (count > 0 && std::fwrite(data, 1, count, m_file) != count)
        || std::fwrite(&tail, 1, 1, m_file) != 1)
        m_failed = true;
    // Each record takes the header, the data and one tail byte, eight bytes plus the data.
    m_bytes += 8 + count;
}

bool SerWriter::Close()
{
    // A second Close, or one on a writer that never opened, only reports the stored failure state.
    if (m_file == nullptr)
        return !m_failed;
    if (std::fclose(m_file) != 0)
        m_failed = true;
    m_file = nullptr;
    return !m_failed;
}

bool WriteSerFile(const std::string& path, const std::vector<PlannedRecord>& records, uint32_t endHundredths)
{
    SerWriter writer;
    if (!writer.Open(path))
        return false;
    for (const PlannedRecord& r : records)
        writer.Add(r.hundredths, r.data.data(), r.data.size());
    // An empty record stamped endHundredths ends the file; CheckRecording counts such a record as
    // an end marker.
    writer.Add(endHundredths, nullptr, 0);
    return writer.Close();
}

std::string MakeTempDir(const std::string& tag)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern
        = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velorin-bench-" + tag + "-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // Failure gives an empty string, which RemoveTree treats as nothing to remove.
    if (::mkdtemp(buffer.data()) == nullptr)
        return std::string();
    return buffer.data();
}

long long FileSize(const std::string& path)
{
    struct stat st;
    // -1 marks a missing or unreadable path, distinct from an empty file's 0.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void RemoveTree(const std::string& dir)
{
    // The walk is depth-first so files go before their folder; it does not follow symbolic links
    // and stops at the first entry that cannot be removed.
    if (dir.empty())
        return;
    ::nftw(
        dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
}

bool WriteProgramSettings(const std::string& configHome, const std::string& port, int baud)
{
    // mkdir results are ignored, so existing folders are accepted and a real failure shows as
    // fopen failing below.
    const std::string folder = configHome + "/Orvane";
    ::mkdir(configHome.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    std::FILE* f = std::fopen((folder + "/velorin.conf").c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf(f, "[Device]\nPort=%s\nBaud=%d\n", port.c_str(), baud);
    return std::fclose(f) == 0;
}

Pty::Pty()
{
    char name[256] = {};
    // On failure both descriptors become -1 and no slave path is stored.
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    // Both ends are then made close-on-exec, so a program started with StartProgram inherits
    // neither and reaches the slave only by opening its path.
    m_slavePath = name;
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty()
{
    ReleaseSlave();
    if (m_master >= 0)
        ::close(m_master);
}

void Pty::ReleaseSlave()
{
    // After the first call the descriptor is -1, so later calls, including the destructor's, do
    // nothing.
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}

bool WaitForSlaveOpen(int master, double timeoutSeconds, Clock::time_point& openedAt)
{
    const Clock::time_point deadline = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    const timespec nap { 0, 100000 }; // 0.1 ms: the open is seen within that
    // While nothing holds the slave, poll reports POLLHUP on the master; the first zero-timeout
    // poll without it, readable or quiet, is taken as the program's open. openedAt is left
    // untouched on timeout.
    while (Clock::now() < deadline) {
        pollfd p { master, POLLIN, 0 };
        const int n = ::poll(&p, 1, 0);
        const Clock::time_point now = Clock::now();
        if (n == 0 || (n > 0 && (p.revents & POLLHUP) == 0)) {
            openedAt = now;
            return true;
        }
        ::nanosleep(&nap, nullptr);
    }
    return false;
}

void MasterReader::Start(int master, size_t expected, double timeoutSeconds)
{
    // The buffers are reset before the thread starts, which then writes them alone; they are meant
    // to be read after Join, and the reader must outlive its thread.
    m_data.clear();
    m_pieces.clear();
    m_data.reserve(expected);
    m_thread
        = std::thread([this, master, expected, timeoutSeconds] { Run(master, expected, timeoutSeconds); });
}

void MasterReader::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void MasterReader::Run(int master, size_t expected, double timeoutSeconds)
{
    const Clock::time_point deadline = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    std::vector<char> buffer(1 << 16);
    // The 50 ms poll timeout keeps the deadline checked even when nothing arrives.
    while (m_data.size() < expected && Clock::now() < deadline) {
        pollfd p { master, POLLIN, 0 };
        const int ready = ::poll(&p, 1, 50);
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(master, buffer.data(), buffer.size());
        const Clock::time_point now = Clock::now();
        if (n > 0) {
            m_data.append(buffer.data(), static_cast<size_t>(n));
            // Each piece stores its arrival time and the cumulative byte count, so reads of 100
            // and 150 bytes store ends 100 and 250.
            m_pieces.push_back({ now, m_data.size() });
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // The slave is closed (EIO): the program let go of the port. Before it ever opened,
        // keep waiting; afterwards nothing more will come.
        if (!m_data.empty())
            break;
        // The 1 ms pause keeps the loop from spinning on the repeated error before the port is
        // first opened.
        const timespec nap { 0, 1000000 };
        ::nanosleep(&nap, nullptr);
    }
}

Clock::time_point MasterReader::ArrivalOf(size_t offset) const
{
    // This finds the first piece whose end lies above offset, the piece that delivered that byte.
    // With ends 100 and 250, offset 99 maps to the first piece and 100 to the second. An offset of
    // 250 or more gives time_point::max(), meaning the byte never arrived.
    const auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
        [](size_t value, const Piece& piece) { return value < piece.end; });
    return it == m_pieces.end() ? Clock::time_point::max() : it->when;
}

pid_t StartProgram(const std::string& exe, const std::vector<std::string>& args,
    const std::vector<std::string>& env, int* stderrFd)
{
    int pipeFds[2] = { -1, -1 };
    // The pipe is close-on-exec; the child's dup2 copy on standard error lacks that flag, so only
    // it survives exec.
    if (stderrFd != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid != 0) {
        // The parent closes the write end so the reader sees end of file once the child exits.
        if (stderrFd != nullptr) {
            ::close(pipeFds[1]);
            *stderrFd = pipeFds[0];
            if (pid < 0)
                ::close(pipeFds[0]);
        }
        return pid;
    }
    if (stderrFd != nullptr)
        ::dup2(pipeFds[1], STDERR_FILENO);
    // An entry with '=' sets a variable in the child only; a bare name removes it, so a bare
    // "QT_QPA_PLATFORM" leaves the platform to the command line.
    for (const std::string& entry : env) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos)
            ::unsetenv(entry.c_str());
        else
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0)
        ::dup2(devnull, STDOUT_FILENO);
    ::execv(exe.c_str(), argv.data());
    // This is reached only when execv fails; _Exit skips atexit handlers and stdio flushing in the
    // child, and 127 becomes the exit code WaitProgram returns.
    std::_Exit(127);
}

LineWatcher::~LineWatcher()
{
    Join();
}

void LineWatcher::Start(int fd)
{
    // The thread owns fd and closes it on end of file or a read error.
    m_thread = std::thread([this, fd] {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Lines completed by one read share its stamp; text after the last newline waits in
            // partial, and a final line without a newline is dropped.
            const Clock::time_point now = Clock::now();
            partial.append(buffer, static_cast<size_t>(n));
            size_t eol;
            while ((eol = partial.find('\n')) != std::string::npos) {
                // Lines are appended under the mutex so FirstLine can search while the thread
                // still runs.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back({ now, partial.substr(0, eol) });
                partial.erase(0, eol + 1);
            }
        }
        ::close(fd);
    });
}

void LineWatcher::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool LineWatcher::FirstLine(const std::string& text, Clock::time_point& when) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Line& line : m_lines) {
        if (line.text.find(text) != std::string::npos) {
            when = line.when;
            return true;
        }
    }
    return false;
}

int WaitProgram(pid_t pid, double timeoutSeconds)
{
    const Clock::time_point deadline = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // A signal death gives 128 plus its number, for example 137 for SIGKILL (9).
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (r < 0)
            return -1;
        // At the deadline the child is killed and reaped; a timeout of 0 checks once, then kills.
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        const timespec nap { 0, 5000000 };
        ::nanosleep(&nap, nullptr);
    }
}

void RunPlayback(PlaybackRun& run, const std::string& exe, const std::string& folder,
    const std::vector<PlannedRecord>& records, uint32_t endHundredths, int baud, double timeoutSeconds)
{
    run.expected.clear();
    run.recordEnd.clear();
    // Records "ab" and "cde" give expected "abcde" and recordEnd 2 and 5.
    for (const PlannedRecord& r : records) {
        run.expected += r.data;
        run.recordEnd.push_back(run.expected.size());
    }
    const std::string serPath = folder + "/recording.ser";
    const std::string config = folder + "/config";
    const std::string runtime = folder + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    if (!WriteSerFile(serPath, records, endHundredths)) {
        run.error = "cannot write " + serPath;
        return;
    }
    Pty pty;
    if (!pty.IsOpen() || !WriteProgramSettings(config, pty.SlavePath(), baud)) {
        run.error = "no pseudo-terminal or settings";
        return;
    }
    // Releasing the slave before the start lets WaitForSlaveOpen see the program's own open.
    pty.ReleaseSlave();

    run.started = Clock::now();
    int traceFd = -1;
    std::vector<std::string> args = { "-platform", "offscreen", serPath, "/p", "/q" };
    args.insert(args.end(), run.args.begin(), run.args.end());
    // RUSAGE_CHILDREN counts only reaped children, so the difference is taken after WaitProgram.
    const double cpuBefore = ChildrenCpuSeconds();
    const pid_t pid = StartProgram(exe, args,
        { "XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM", "VELORIN_TRACE=1" },
        &traceFd);
    // The watcher starts at once so the pipe is drained while the program runs.
    LineWatcher trace;
    if (pid >= 0)
        trace.Start(traceFd);
    if (pid < 0) {
        run.error = "cannot start " + exe;
        return;
    }
    if (!WaitForSlaveOpen(pty.Master(), 30.0, run.portOpened)) {
        run.error = "the program never opened the port";
        // A zero timeout kills a still-running program, which closes the pipe so the trace thread
        // can be joined.
        WaitProgram(pid, 0.0);
        trace.Join();
        return;
    }
    run.reader.Start(pty.Master(), run.expected.size(), timeoutSeconds);
    run.reader.Join();
    run.exitCode = WaitProgram(pid, 30.0);
    run.ended = Clock::now();
    run.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
    trace.Join();
    // Without that trace line, loaded is set to portOpened.
    if (!trace.FirstLine("read end of buf file", run.loaded))
        run.loaded = run.portOpened;
    if (run.exitCode != 0) {
        run.error = run.exitCode < 0 ? "the program did not end by itself"
                                     : "the program ended with " + std::to_string(run.exitCode);
        return;
    }
    run.ok = true;
}

double ChildrenCpuSeconds()
{
    rusage usage {};
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return 0.0;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank, 1-based: with ten values, p 1 gives the smallest, 50 the fifth, 99 the tenth,
    // and p 0 still the smallest; the copy keeps the caller's order.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const size_t index = rank < 1.0 ? 0 : std::min(values.size() - 1, static_cast<size_t>(rank) - 1);
    return values[index];
}

long StatusKb(pid_t pid, const char* field)
{
    // A pid of 0 reads the calling process's own status.
    const std::string path
        = pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // A colon must follow the name directly, so a longer field sharing the prefix does not
        // match; strtol skips the spaces before the number.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

RssSampler::~RssSampler()
{
    Stop();
}

void RssSampler::Start(pid_t pid, int periodMs)
{
    m_stop = false;
    m_started = Clock::now();
    m_thread = std::thread([this, pid, periodMs] {
        while (!m_stop) {
            // A failed reading is stored as -1, which Range skips.
            const long kb = StatusKb(pid, "VmRSS");
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_samples.push_back({ Now(), kb });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
    });
}

void RssSampler::Stop()
{
    // The loop sees m_stop only after its sleep, so Stop may wait up to one period.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<RssSampler::Sample> RssSampler::Samples() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

void RssSampler::Range(double from, double to, long& minKb, long& maxKb) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    minKb = -1;
    maxKb = -1;
    for (const Sample& s : m_samples) {
        // The window is half-open, from inclusive and to exclusive; both results stay -1 when no
        // valid sample falls inside.
        if (s.seconds < from || s.seconds >= to || s.rssKb < 0)
            continue;
        minKb = minKb < 0 ? s.rssKb : std::min(minKb, s.rssKb);
        maxKb = std::max(maxKb, s.rssKb);
    }
}

size_t FirstDifference(const std::string& want, const std::string& got)
{
    // Gives the first differing index, or the shorter length when one is a prefix, so equal
    // streams give their full length.
    const size_t n = std::min(want.size(), got.size());
    for (size_t i = 0; i < n; ++i)
        if (want[i] != got[i])
            return i;
    return n;
}

} // namespace bench
