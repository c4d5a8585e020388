#pragma once

// What the benchmarks share: .ser files written byte by byte, a pseudo-terminal pair with a peer
// that timestamps what arrives, the real program started as a user starts it, figures, and the
// resident memory of a process sampled over time. No Qt here.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The size of a file in bytes, -1 when it cannot be asked.
long long FileSize(const std::string& path);

// Streams .ser records to a file. Stamps are given in hundredths, as the file stores them, so
// no conversion from seconds can shift a record by a hundredth.
class SerWriter {
public:
    SerWriter() = default;
    ~SerWriter();
    SerWriter(const SerWriter&) = delete;
    SerWriter& operator=(const SerWriter&) = delete;

    bool Open(const std::string& path);
    void Add(uint32_t hundredths, const void* data, size_t count); // count <= 255
    // False when any write failed.
    bool Close();
    unsigned long long BytesWritten() const { return m_bytes; }

private:
    std::FILE* m_file = nullptr;
    bool m_failed = false;
    unsigned long long m_bytes = 0;
};

// One record of a recording as a benchmark plans it.
struct PlannedRecord {
    uint32_t hundredths = 0;
    std::string data;
};

// Writes the records and then an end marker at `endHundredths`.
bool WriteSerFile(const std::string& path, const std::vector<PlannedRecord>& records, uint32_t endHundredths);

// A fresh folder under $TMPDIR (else /tmp); RemoveTree deletes it with everything in it.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& dir);

// The program's settings file under XDG_CONFIG_HOME=`configHome`, with the serial port set.
bool WriteProgramSettings(const std::string& configHome, const std::string& port, int baud);

// A pseudo-terminal pair: the program opens SlavePath(), the benchmark uses the master.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool IsOpen() const { return m_master >= 0; }
    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }
    // Lets go of our slave descriptor: from then on the master reports a hang-up until the
    // program opens the slave.
    void ReleaseSlave();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// Waits until someone opens the slave of a released pair: the master's hang-up clears at the
// moment the program's open() returns. Returns false on time-out.
bool WaitForSlaveOpen(int master, double timeoutSeconds, Clock::time_point& openedAt);

// Reads the master on its own thread and notes when each piece arrived.
class MasterReader {
public:
    struct Piece {
        Clock::time_point when;
        size_t end; // bytes received so far, this piece included
    };

    // Reads until `expected` bytes arrived, the slave was closed after something arrived,
    // or `timeoutSeconds` passed.
    void Start(int master, size_t expected, double timeoutSeconds);
    void Join();

    const std::string& Data() const { return m_data; }
    const std::vector<Piece>& Pieces() const { return m_pieces; }
    // When byte `offset` arrived.
    Clock::time_point ArrivalOf(size_t offset) const;

private:
    void Run(int master, size_t expected, double timeoutSeconds);

    std::thread m_thread;
    std::string m_data;
    std::vector<Piece> m_pieces;
};

// The real program, started with `args` and these extra environment entries ("NAME=value"; a
// bare NAME removes it). With `stderrFd` its standard error comes through a pipe read there.
pid_t StartProgram(const std::string& exe, const std::vector<std::string>& args,
    const std::vector<std::string>& env, int* stderrFd = nullptr);

// Collects the lines a program writes to a pipe, each with the moment it arrived.
class LineWatcher {
public:
    struct Line {
        Clock::time_point when;
        std::string text;
    };
    ~LineWatcher();
    // Reads `fd` (and closes it) until its writer closes it.
    void Start(int fd);
    void Join();
    // The moment the first line containing `text` arrived; false if none did.
    bool FirstLine(const std::string& text, Clock::time_point& when) const;

private:
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};
// Waits for the program to end; -1 on time-out (the program is then killed), else its exit
// code, or 128 + signal.
int WaitProgram(pid_t pid, double timeoutSeconds);

// One playback of a recording by the real program: `velorin -platform offscreen file.ser /p /q`
// with its port set to the slave of a pseudo-terminal pair, and a peer on the master.
struct PlaybackRun {
    bool ok = false; // the program started, opened the port and ended by itself
    std::string error;
    std::string expected; // every data byte of the recording, in order
    std::vector<size_t> recordEnd; // offset after each record's last byte in `expected`
    Clock::time_point started; // the program was started
    // Position 0 of the playback lies between these two: the program's trace line at the end of
    // loading the file, written just before it starts playing, and the moment its worker thread
    // opened the port, just after.
    Clock::time_point loaded;
    Clock::time_point portOpened;
    Clock::time_point ended; // the program had ended
    int exitCode = -1;
    MasterReader reader;
    // Options added to the program's command line (set before RunPlayback).
    std::vector<std::string> args;
    // User and system CPU time the program used, in seconds.
    double cpuSeconds = -1;
};

// User and system CPU time of the ended children waited for so far, in seconds.
double ChildrenCpuSeconds();

// Writes the recording into `folder`, plays it and collects what arrived. `baud` is stored in
// the program's settings (the pair ignores it, but the program waits for its queue to drain at
// that speed before it quits).
void RunPlayback(PlaybackRun& run, const std::string& exe, const std::string& folder,
    const std::vector<PlannedRecord>& records, uint32_t endHundredths, int baud, double timeoutSeconds);

// Percentile p (0..100) by the nearest-rank rule; 0 for no values.
double Percentile(std::vector<double> values, double p);

// A value in kB from /proc/<pid>/status ("VmRSS", "VmHWM"); pid 0 is this process. -1 if absent.
long StatusKb(pid_t pid, const char* field);

// Samples the resident memory of a process every `periodMs` on its own thread.
class RssSampler {
public:
    struct Sample {
        double seconds; // since Start
        long rssKb;
    };
    ~RssSampler();
    void Start(pid_t pid, int periodMs);
    void Stop();
    // The samples taken so far; safe to call while sampling.
    std::vector<Sample> Samples() const;
    // Marks a phase boundary: Range(from, to) gives min/max over samples in [from, to) seconds.
    double Now() const { return std::chrono::duration<double>(Clock::now() - m_started).count(); }
    void Range(double from, double to, long& minKb, long& maxKb) const;

private:
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    std::vector<Sample> m_samples;
    Clock::time_point m_started;
};

// A byte of a generated stream that depends on its offset, so that a byte lost, doubled or out of
// place shows wherever it happens.
inline unsigned char PatternByte(unsigned long long i)
{
    return static_cast<unsigned char>((i * 131u + (i >> 9) * 7u + (i >> 17)) & 0xFFu);
}

// The offset of the first byte where `got` differs from `want`, or the shorter length.
size_t FirstDifference(const std::string& want, const std::string& got);

} // namespace bench
