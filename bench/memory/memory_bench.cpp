// Memory under a large recording: the real main window (offscreen, in-process) opens a 1 GiB
// .ser file through its Open action, plays it for a while into a pseudo-terminal, moves the
// slider to 80 % and plays again (the start is sought through the whole data before it), then
// saves it through Save as. The resident memory of this process is sampled every 100 ms; the
// recording lives in the working data file, never in memory, so the figures stay flat.
//
//   velorin_bench_memory [--mib N] [--play-seconds S]
//
// Needs about three times the recording's size free in $TMPDIR (else /tmp): the recording, the
// working data file and the saved copy. Everything is deleted afterwards.
#include "benchgui.h"
#include "velorindlg.h"

#include <QApplication>
#include <QSlider>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

// Records of 100..255 bytes, 10 ms apart, up to `bytes` of file.
unsigned long long WriteLargeRecording(
    const std::string& path, unsigned long long bytes, uint32_t& lastHundredths)
{
    SerWriter writer;
    if (!writer.Open(path))
        return 0;
    unsigned char data[255];
    unsigned long long offset = 0;
    uint32_t t = 0;
    while (writer.BytesWritten() + 8 + 255 + 8 <= bytes) {
        const size_t count = 100 + (t * 37u) % 156u;
        for (size_t k = 0; k < count; ++k)
            data[k] = PatternByte(offset++);
        writer.Add(t, data, count);
        ++t;
    }
    lastHundredths = t;
    writer.Add(t, nullptr, 0);
    return writer.Close() ? writer.BytesWritten() : 0;
}

// Reads the master for as long as the benchmark runs; the port is opened and closed meanwhile.
class Drain {
public:
    explicit Drain(int master)
        : m_thread([this, master] {
            char buffer[65536];
            while (!m_stop) {
                pollfd p { master, POLLIN, 0 };
                if (::poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0) {
                    if (p.revents & POLLHUP)
                        ::usleep(10000);
                    continue;
                }
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0)
                    m_bytes += static_cast<unsigned long long>(n);
            }
        })
    {
    }
    ~Drain()
    {
        m_stop = true;
        m_thread.join();
    }
    unsigned long long Bytes() const { return m_bytes; }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<unsigned long long> m_bytes { 0 };
    std::thread m_thread;
};

// Whether the first `length` bytes of two files are the same.
bool SameStart(const std::string& a, const std::string& b, unsigned long long length)
{
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same && length > 0) {
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(length, ba.size()));
        same = std::fread(ba.data(), 1, n, fa) == n && std::fread(bb.data(), 1, n, fb) == n
            && std::memcmp(ba.data(), bb.data(), n) == 0;
        length -= n;
    }
    if (fa != nullptr)
        std::fclose(fa);
    if (fb != nullptr)
        std::fclose(fb);
    return same;
}

struct Phase {
    const char* name;
    double from, to;
};

} // namespace

int main(int argc, char** argv)
{
    unsigned long long mib = 1024;
    int playSeconds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--play-seconds") == 0)
            playSeconds = std::atoi(argv[i + 1]);
    }
    const unsigned long long bytes = mib * 1024 * 1024;
    const std::string folder = MakeTempDir("memory");
    if (folder.empty())
        return 1;
    struct statvfs fs { };
    if (::statvfs(folder.c_str(), &fs) != 0
        || static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < bytes * 3 + (512ull << 20)) {
        std::printf(
            "memory: not enough free space in %s for three copies of %llu MiB\n", folder.c_str(), mib);
        RemoveTree(folder);
        return 1;
    }

    RssSampler rss;
    rss.Start(0, 100);
    const std::string serPath = folder + "/large.ser";
    uint32_t lastHundredths = 0;
    const Clock::time_point genStart = Clock::now();
    const unsigned long long written = WriteLargeRecording(serPath, bytes, lastHundredths);
    std::printf("memory: %.1f MiB recording, %u records, %.1f h long, written in %.1f s\n",
        double(written) / (1 << 20), lastHundredths, lastHundredths / 100.0 / 3600.0,
        Ms(Clock::now() - genStart) / 1000.0);
    if (written == 0) {
        RemoveTree(folder);
        return 1;
    }
    std::fflush(stdout);

    PrepareGuiEnvironment(folder + "/config");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    PtyWindow window;
    if (!window.Open())
        return 1;
    Drain drain(window.pty.Master());
    RunEventsFor(300);

    std::vector<Phase> phases;
    auto begin = [&](const char* name) { phases.push_back({ name, rss.Now(), 0 }); };
    auto end = [&] { phases.back().to = rss.Now(); };
    begin("window up");
    RunEventsFor(500);
    end();

    begin("open");
    window.prompts.m_openPath = QString::fromStdString(serPath);
    const bool opened = TriggerCommand(*window.dlg, ID_FILE_OPEN);
    end();
    std::printf("open: %s in %.1f s, length %.1f s\n", opened ? "done" : "NOT enabled",
        phases.back().to - phases.back().from, window.dlg->Transport().GetLength());

    begin("play from 0");
    const bool played = TriggerCommand(*window.dlg, ID_PLAY);
    RunEventsFor(playSeconds * 1000);
    TriggerCommand(*window.dlg, ID_STOP);
    RunEventsUntil([&] { return !window.dlg->Serial().IsOpen(); }, 5000);
    end();
    const unsigned long long firstPlay = drain.Bytes();
    std::printf("play from 0: %s, %llu bytes sent in %d s\n", played ? "done" : "NOT enabled", firstPlay,
        playSeconds);

    begin("seek to 80% and play");
    window.dlg->Slider().setValue(static_cast<int>(window.dlg->Transport().GetLength() * 0.8));
    const Clock::time_point seekStart = Clock::now();
    const bool replayed = TriggerCommand(*window.dlg, ID_PLAY);
    const double seekSeconds = Ms(Clock::now() - seekStart) / 1000.0;
    RunEventsFor(playSeconds * 1000);
    TriggerCommand(*window.dlg, ID_STOP);
    RunEventsUntil([&] { return !window.dlg->Serial().IsOpen(); }, 5000);
    end();
    std::printf("seek to %.0f s and play: %s, seek %.1f s, %llu bytes sent in %d s\n",
        window.dlg->Transport().GetLength() * 0.8, replayed ? "done" : "NOT enabled", seekSeconds,
        drain.Bytes() - firstPlay, playSeconds);

    begin("save as");
    const std::string savedPath = folder + "/saved.ser";
    window.prompts.m_savePath = QString::fromStdString(savedPath);
    const bool saved = TriggerCommand(*window.dlg, ID_FILE_SAVE_AS);
    end();
    std::printf(
        "save as: %s in %.1f s, %lld bytes (recording %llu bytes + the end marker loading adds: %llu)\n",
        saved ? "done" : "NOT enabled", phases.back().to - phases.back().from, FileSize(savedPath), written,
        written + 8);

    const bool same = saved && SameStart(serPath, savedPath, written);
    std::printf("saved copy holds the recording byte for byte: %s\n", same ? "yes" : "NO");

    RunEventsFor(300);
    rss.Stop();
    const long hwm = StatusKb(0, "VmHWM");
    window.dlg.reset();
    RemoveTree(folder);

    std::printf("resident memory (MiB) by phase, sampled every 100 ms:\n");
    long overallMax = 0;
    for (const Phase& p : phases) {
        long lo = 0, hi = 0;
        rss.Range(p.from, p.to, lo, hi);
        overallMax = std::max(overallMax, hi);
        std::printf(
            "  %-22s %6.1f s  min %6.1f  max %6.1f\n", p.name, p.to - p.from, lo / 1024.0, hi / 1024.0);
    }
    // Flat: the second half of the work holds no more than the first half did.
    const std::vector<RssSampler::Sample> samples = rss.Samples();
    const double openFrom = phases[1].from;
    const double finish = phases.back().to;
    const double middle = (openFrom + finish) / 2;
    long firstLow = 0, firstHalf = 0, secondLow = 0, secondHalf = 0;
    rss.Range(openFrom, middle, firstLow, firstHalf);
    rss.Range(middle, finish, secondLow, secondHalf);
    std::printf(
        "peak resident (VmHWM) %.1f MiB; max sampled %.1f MiB; growth from first to second half of the work "
        "%+.1f MiB; %zu samples\n",
        hwm / 1024.0, overallMax / 1024.0, (secondHalf - firstHalf) / 1024.0, samples.size());
    const bool met
        = opened && played && replayed && saved && hwm < 100 * 1024 && secondHalf - firstHalf < 5 * 1024;
    std::printf("goals (peak resident under 100 MiB, flat within 5 MiB): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
