// How long the playback takes to go on from a new position while playing: the engine takes back
// what it handed ahead, reads the working file up to the new position and hands the first
// records again. Recordings of 10,000 to 1,000,000 records of 20 bytes, 10 ms apart, in a real
// working file; the port is a sink that only keeps what it is handed. Each move is timed on
// the steady clock, for targets at 10 %, 50 % and 90 % of the recording, in both timing modes,
// next to the start of a playback at the same position (which reads the same records) as the
// reference. The playback itself runs on a clock moved by hand, so only the work is timed.
#include "benchsupport.h"
#include "clock.h"
#include "serialwnd.h"
#include "timedsink.h"
#include "transport.h"
#include "userprompts.h"
#include "velorintempfile.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class NullPort final : public ITransportPort, public ITimedSink {
public:
    explicit NullPort(IClock& clock)
        : m_clock(clock)
    {
    }
    bool RequestOpen(const QString&, int, int, int, int) override { return true; }
    void RequestClose() override { }
    size_t Write(const unsigned char*, size_t length) override { return length; }
    bool Read(unsigned char*, size_t, size_t& got) override
    {
        got = 0;
        return false;
    }
    QString GetErrorText() override { return QString(); }
    ITimedSink* GetTimedSink() override { return m_timed ? this : nullptr; }
    bool ScheduleWrite(int64_t, const unsigned char*, unsigned) override { return true; }
    int64_t CancelScheduled() override { return m_clock.GetCount(); }

    bool m_timed = true;

private:
    IClock& m_clock;
};

class NullView final : public ITransportView {
public:
    void SetLcdTime(double) override { }
    void SetLcdPercent(unsigned) override { }
    void SetLcdText(const QString&) override { }
    void SetStatusText(const QString&) override { }
    void SetStatusTempText(const QString&) override { }
    void SetSliderRange(int) override { }
    void SetSliderPosition(int) override { }
    void SetSliderScale(int, int, int) override { }
    bool IsModified() const override { return false; }
    void SetModified(bool) override { }
    void EndProgram() override { }
};

class NoPrompts final : public IUserPrompts {
public:
    Answer Ask(const QString&, bool) override { return Answer::No; }
    QString GetOpenFileName() override { return QString(); }
    QString GetSaveFileName(const QString&) override { return QString(); }
};

double MedianMs(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string dir = bench::MakeTempDir("seek");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    constexpr int ROUNDS = 5;
    std::printf(
        "%-9s %-8s %6s %12s %12s %7s\n", "records", "timing", "target", "seek ms", "play ms", "ratio");
    for (const int count : { 10000, 100000, 1000000 }) {
        for (const bool precise : { true, false }) {
            CManualClock clock;
            NullPort port(clock);
            port.m_timed = precise;
            NullView view;
            NoPrompts prompts;
            CTransport engine(port, view, prompts, &clock);
            engine.SetPreciseTiming(precise);
            auto file = std::make_unique<CVelorinTempFile>();
            if (!file->Open(dir + "/work.dat")) {
                std::perror("open");
                return 1;
            }
            const unsigned char data[20] = {};
            for (int i = 0; i < count; ++i) {
                CSerialRecord record(i * 0.01, data, sizeof data);
                file->Write(&record);
            }
            const double length = count * 0.01;
            CSerialRecord marker(length, nullptr, 0);
            file->Write(&marker);
            file->Commit();
            engine.SetWorkingFile(std::move(file));
            engine.ReplaceData(length);

            for (const double fraction : { 0.1, 0.5, 0.9 }) {
                std::vector<double> seeks;
                std::vector<double> plays;
                for (int round = 0; round < ROUNDS; ++round) {
                    // The reference: Play from the target, up to the first records handed.
                    engine.Stop();
                    engine.SetPosition(length * fraction);
                    auto start = bench::Clock::now();
                    engine.OnPlay();
                    engine.OnSerialEvent(SERIAL_EVENT_OPENED);
                    plays.push_back(bench::Ms(bench::Clock::now() - start));
                    // A move while playing, from the start to the target.
                    engine.SeekTo(0.0);
                    clock.AdvanceMs(50);
                    engine.OnTimer();
                    start = bench::Clock::now();
                    engine.SeekTo(length * fraction);
                    seeks.push_back(bench::Ms(bench::Clock::now() - start));
                    clock.AdvanceMs(50);
                    engine.OnTimer();
                }
                const double seek = MedianMs(seeks);
                const double play = MedianMs(plays);
                std::printf("%-9d %-8s %5.0f%% %12.3f %12.3f %7.2f\n", count, precise ? "precise" : "tick",
                    fraction * 100, seek, play, seek / play);
            }
            engine.Stop();
            engine.SetWorkingFile(nullptr);
        }
    }
    bench::RemoveTree(dir);
    return 0;
}
