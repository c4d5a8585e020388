/*
 * Tests the transport engine, which plays timed records from its working file out to a serial port
 * and records incoming bytes as timed records. The fixtures differ in the port they give it:
 * FakePort for rules and slider arithmetic, a pseudo-terminal pair through the real CSerialWnd
 * worker for byte-level behaviour, and FakeTimedPort for precise timing. In most tests a
 * CManualClock moved by TickAt supplies time, and each tick is one explicit OnTimer call. The
 * real-time tests use the steady clock and a 50 ms QTimer instead. RecordingView keeps everything
 * the engine shows, and ScriptedPrompts answers its questions.
 */
#include "clock.h"
#include "fakeport.h"
#include "ptypair.h"
#include "serialwnd.h"
#include "serialwndport.h"
#include "tickplayer.h"
#include "transport.h"
#include "userprompts.h"
#include "velorintempfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Keeps every ITransportView call in public fields so a test can check what the engine showed.
// Because SetSliderPosition checks against the last SetSliderRange, the engine must set the range
// before placing the slider in it.
class RecordingView : public ITransportView {
public:
    void SetLcdTime(double seconds) override { lcdTime = seconds; }
    void SetLcdPercent(unsigned level) override { lcdPercent = level; }
    void SetLcdText(const QString& text) override { lcdText = text; }
    // Sets both the permanent text and what the strip shows, so a permanent text replaces any
    // temporary text at once.
    void SetStatusText(const QString& text) override
    {
        status = text;
        shown = text;
    }
    // Logs every temporary text, empty ones included. An empty temporary text falls back to the
    // permanent one in `shown`. That is the rule TheReasonForALostPortOutlastsTheCloseReport
    // relies on.
    void SetStatusTempText(const QString& text) override
    {
        tempTexts.push_back(text);
        shown = text.isEmpty() ? status : text;
    }
    void SetSliderRange(int maximum) override { sliderMax = maximum; }
    // Fails the test if the engine ever places the slider outside the range it last set. For
    // example, SliderScaleFollowsTheLength sets the position 10 s past the length and expects the
    // slider to land exactly on the maximum.
    void SetSliderPosition(int position) override
    {
        EXPECT_GE(position, 0);
        EXPECT_LE(position, sliderMax);
        sliderPos = position;
    }
    // Stored unchanged so the slider-scale table can compare all three values case by case.
    void SetSliderScale(int tickFrequency, int lineSize, int pageSize) override
    {
        tick = tickFrequency;
        line = lineSize;
        page = pageSize;
    }
    bool IsModified() const override { return modified; }
    // Counts every call, including ones that set the flag to the value it already had.
    void SetModified(bool flag) override
    {
        modified = flag;
        ++modifiedCalls;
    }
    void EndProgram() override { ++endProgramCalls; }
    // Counts as an ending just like EndProgram, so endProgramCalls rises for both normal and
    // failed play-and-quit. A test tells them apart by `failure`.
    void EndProgramFailed(const QString& reason) override
    {
        failure = reason;
        ++endProgramCalls;
    }
    // RecordWithAPortThatCannotOpenKeepsTheRecording expects no call when the open fails and
    // exactly one once a new recording's port has opened.
    void RecordingReplacedDocument() override { ++replacedDocument; }

    // -1 shows that no time has been shown yet. Any time the engine shows replaces it.
    double lcdTime = -1;
    unsigned lcdPercent = 0;
    QString lcdText;
    QString status;
    std::vector<QString> tempTexts;
    // What the status strip shows right now: a permanent text replaces a temporary one at once.
    QString shown;
    int sliderMax = 0;
    int sliderPos = 0;
    int tick = 0, line = 0, page = 0;
    bool modified = false;
    int modifiedCalls = 0;
    int endProgramCalls = 0;
    int replacedDocument = 0;
    // Why play-and-quit ended with an error; empty when it ended normally.
    QString failure;
};

// Answers every Ask with the preset `answer`, counting the questions and keeping the last text so
// tests can check both the number of questions and their wording. The file dialogs return
// QString().
class ScriptedPrompts : public IUserPrompts {
public:
    Answer Ask(const QString& text, bool) override
    {
        ++asked;
        lastText = text;
        return answer;
    }
    QString GetOpenFileName() override { return QString(); }
    QString GetSaveFileName(const QString&) override { return QString(); }

    Answer answer = Answer::No;
    int asked = 0;
    QString lastText;
};

// A time and data pair for Load and ReadBack. It has no operator==, so tests compare the fields
// one by one.
struct Rec {
    double time;
    std::string data;
};

// Polls `done` until it holds or `timeoutMs` passes, then returns whether it held. Each turn pumps
// the Qt event loop for up to 10 ms and sleeps 2 ms. With a predicate that is always false,
// several tests use it as a pause that still lets events through.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Without this the port callback registered in TransportOnPty::SetUp, and the engine's
        // reactions to it, would not get a chance to run on this thread while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The engine with a working data file and a view, on whichever port the test gives.
class EngineFixture : public ::testing::Test {
protected:
    // Without `precise` the engine runs on the 50 ms tick, as the tests written for it expect.
    void MakeEngine(ITransportPort& port, bool realTime = false, bool precise = false)
    {
        // A null clock is what MakeLiveEngine passes for real time; otherwise the engine reads the
        // fixture's manual clock. Calling MakeEngine again replaces the engine, and several
        // table-driven tests do that to start each case fresh.
        engine = std::make_unique<CTransport>(port, view, prompts, realTime ? nullptr : &clock);
        engine->SetPreciseTiming(precise);
        auto file = std::make_unique<CVelorinTempFile>();
        // Each engine gets a new temporary file. Its name is kept so a test can change the file on
        // disk behind the engine, as the loop-truncation test does.
        fileName = CVelorinTempFile::NewTempName();
        file->Open(fileName);
        engine->SetWorkingFile(std::move(file));
    }

    // Valid only after MakeEngine has given the engine a working file.
    CVelorinTempFile& File() { return *engine->GetWorkingFile(); }

    // Fills the working data file and sets the length from its last record, as loading does.
    void Load(const std::vector<Rec>& records)
    {
        // Records are written in the order given, and their times are not checked. A record's
        // count is a single byte, so each record carries at most 255 bytes; that is why the 64 KB
        // test builds 255-byte records.
        for (const Rec& r : records) {
            CSerialRecord record(r.time, r.data.data(), static_cast<unsigned char>(r.data.size()));
            File().Write(&record);
        }
        // The length is the time of the last record, the empty end marker, or 0 with no records.
        // For example, { {1.0,"a"}, {9.0,""} } gives a length of 9.0.
        engine->SetLength(records.empty() ? 0.0 : records.back().time);
        // Rewinds to zero and redoes the slider so the view matches the new length before any verb
        // runs.
        engine->SetPosition(0.0);
        engine->UpdateSlider();
    }

    // Rewinds and reads every record back into plain values. The last one is the end marker the
    // engine writes when a recording stops.
    std::vector<Rec> ReadBack()
    {
        std::vector<Rec> out;
        File().Rewind();
        CSerialRecord record;
        while (File().Read(&record))
            out.push_back({ record.record.time,
                std::string(reinterpret_cast<const char*>(record.record.data), record.record.count) });
        return out;
    }

    // Moves the clock to `seconds` after `origin` and lets the 50 ms timer fire.
    void TickAt(double seconds)
    {
        // Sets an absolute time from `origin`, not a step. For example, with the origin 2 s in the
        // past, TickAt(2.05) is 50 ms from now. llround turns 0.35 into exactly 350000000 ns
        // instead of a value truncated just below it, so record times compare with
        // EXPECT_DOUBLE_EQ.
        clock.SetCount(origin + static_cast<int64_t>(std::llround(seconds * 1e9)));
        engine->OnTimer();
    }

    RecordingView view;
    ScriptedPrompts prompts;
    CManualClock clock;
    int64_t origin = 0;
    std::string fileName;
    std::unique_ptr<CTransport> engine;
};

// The rules and the slider, where no byte moves.
class TransportRules : public EngineFixture {
protected:
    // FakePort moves no bytes. Tests read its `opens` and `closes` counters instead.
    void SetUp() override { MakeEngine(port); }
    FakePort port;
};

// A pseudo-terminal pair as the port, through the real worker.
class TransportOnPty : public EngineFixture {
protected:
    // The port is started with a callback that counts each notification before forwarding it to
    // the engine, so tests can wait for a given count. The settings 8, 0, 0 show as 8,N,1 by the
    // mapping checked in DeviceTextAndSettings.
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsOpen());
        MakeEngine(port);
        ASSERT_TRUE(port.Start(&context, [this](SerialEvent code) {
            ++events[code];
            engine->OnSerialEvent(code);
        }));
        engine->SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 115200, 8, 0, 0);
    }

    void TearDown() override
    {
        // Shuts the worker down first, then handles any notifications left in the queue while the
        // engine, which lives in the base fixture and is destroyed after these members, still
        // exists.
        worker.Shutdown();
        QCoreApplication::processEvents();
    }

    // Starts playback and waits until the worker has opened the port.
    void PlayAndWaitOpen()
    {
        // The count is taken before the verb, so the wait below needs a new open rather than one
        // left over from an earlier playback.
        const int opened = events[SERIAL_EVENT_OPENED];
        engine->OnPlay();
        ASSERT_EQ(engine->GetState(), STATE_PLAYING);
        // The origin is placed so that TickAt(position) is the present. For example, after a stop
        // at 12.3 the origin becomes now minus 12.3 s, and TickAt(12.35) is 50 ms after Play.
        origin = clock.GetCount() - static_cast<int64_t>(engine->GetPosition() * 1e9);
        ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] > opened; }));
        EXPECT_EQ(view.status, "Playing.");
    }

    // The engine on the steady clock, driven by a real 50 ms `timer`, as the window drives it.
    CTransport& MakeLiveEngine(bool precise, QTimer& timer)
    {
        MakeEngine(port, true, precise);
        engine->SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 115200, 8, 0, 0);
        CTransport* live = engine.get();
        // Asks Qt for a precise timer so the 50 ms tick is not coarsened.
        timer.setTimerType(Qt::PreciseTimer);
        // The lambda holds a raw pointer to the engine. The connection ends with the timer, so
        // each test keeps the QTimer alive only while this engine exists.
        QObject::connect(&timer, &QTimer::timeout, [live] { live->OnTimer(); });
        timer.start(TRANSPORT_TICK_MS);
        return *live;
    }

    void StopAndWaitClosed()
    {
        // Takes the count before Stop so the wait needs this close, not an earlier one.
        const int closed = events[SERIAL_EVENT_CLOSED];
        engine->Stop();
        ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_CLOSED] > closed; }));
    }

    // Reads what the peer receives while the worker works.
    std::string PeerRead(size_t count, int timeoutMs = 3000)
    {
        std::string got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < count && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents();
            got += pty.ReadMaster(count - got.size(), 20);
        }
        return got;
    }

    PtyPair pty;
    CSerialWnd worker;
    CSerialWndPort port { worker };
    QObject context;
    // How many notifications of each kind came.
    struct {
        int counts[SERIAL_EVENT_COUNT] = {};
        int& operator[](SerialEvent event) { return counts[static_cast<int>(event)]; }
    } events;
};

// Tick mode: at tick 0.05 neither 0.10 nor 0.11 is due. Tick 0.12 finds both due and sends them as
// "ABCD", while EF at 0.50 waits for tick 0.50. The slider stays at 0 because it shows whole
// seconds.
TEST_F(TransportOnPty, RecordsDueInOneTickGoOutTogetherAndLaterOnesWait)
{
    Load({ { 0.10, "AB" }, { 0.11, "CD" }, { 0.50, "EF" }, { 1.0, "" } });
    PlayAndWaitOpen();
    TickAt(0.05);
    EXPECT_EQ(PeerRead(1, 200), "");
    TickAt(0.12);
    // Activity reads 100 on the tick that sent data; ActivityShowsTrafficForAQuarterSecond checks
    // how it then decays.
    EXPECT_EQ(engine->GetActivity(), 100u);
    EXPECT_EQ(PeerRead(4), "ABCD");
    EXPECT_EQ(PeerRead(1, 200), "");
    TickAt(0.50);
    EXPECT_EQ(PeerRead(2), "EF");
    EXPECT_EQ(view.sliderPos, 0);
    EXPECT_DOUBLE_EQ(view.lcdTime, 0.50);
}

// Stop is a pause: the position stays at 12.3, and the slider shows 12 because the fraction is cut
// off. Play resumes from 12.3, so "b" at 12.2 is not sent again, and "c" at 12.4 waits for a tick
// that reaches 12.4.
TEST_F(TransportOnPty, StopIsAPauseAndPlayResumesAtTheFirstRecordFromThere)
{
    Load({ { 1.0, "a" }, { 12.2, "b" }, { 12.4, "c" }, { 13.0, "d" }, { 14.0, "" } });
    PlayAndWaitOpen();
    TickAt(1.0);
    TickAt(12.3);
    EXPECT_EQ(PeerRead(2), "ab");
    StopAndWaitClosed();
    EXPECT_EQ(view.status, "Stopped.");
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 12.3);
    EXPECT_EQ(view.sliderPos, 12);

    PlayAndWaitOpen();
    TickAt(12.35);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 12.35);
    EXPECT_EQ(PeerRead(1, 200), "");
    TickAt(12.4);
    EXPECT_EQ(PeerRead(2, 500), "c");
}

// With loop on, tick 60.0 reaches the length and wraps the position to 0 without stopping. The
// record at 0.0 then goes out on the next tick, 60.05, which is position 0.05.
TEST_F(TransportOnPty, LoopRestartsAtTheEndAndSendsTheFirstRecordOneTickLater)
{
    Load({ { 0.0, "s" }, { 30.0, "m" }, { 60.0, "" } });
    engine->OnLoop();
    PlayAndWaitOpen();
    TickAt(0.05);
    TickAt(30.0);
    EXPECT_EQ(PeerRead(2), "sm");
    TickAt(59.95);
    EXPECT_EQ(engine->GetState(), STATE_PLAYING);
    TickAt(60.0);
    EXPECT_EQ(engine->GetState(), STATE_PLAYING);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 0.0);
    EXPECT_EQ(PeerRead(1, 200), "");
    TickAt(60.05);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 0.05);
    EXPECT_EQ(PeerRead(1), "s");
}

// Truncating the file on disk while it plays leaves nothing to find after the loop rewinds, so the
// engine stops at position 0 rather than looping on an empty file.
TEST_F(TransportOnPty, LoopStopsWhenTheFileHoldsNothingAfterRewinding)
{
    Load({ { 0.1, "a" }, { 0.2, "" } });
    engine->OnLoop();
    PlayAndWaitOpen();
    TickAt(0.1);
    EXPECT_EQ(PeerRead(1), "a");
    ASSERT_EQ(truncate(fileName.c_str(), 0), 0);
    TickAt(0.2);
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 0.0);
}

// Playback stops at exactly the length, 0.4, not at the tick time 0.45, so fast forward has
// nowhere left to go. The status turns "Stopped." only after the port has drained and closed. The
// next Play starts again from 0.
TEST_F(TransportOnPty, PlaybackEndsAtTheLengthAndTheNextPlayStartsFromZero)
{
    Load({ { 0.0, "a" }, { 0.4, "" } });
    PlayAndWaitOpen();
    TickAt(0.05);
    EXPECT_EQ(PeerRead(1), "a");
    TickAt(0.45);
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 0.4);
    EXPECT_TRUE(engine->CanPlay());
    EXPECT_FALSE(engine->CanFastForward());

    // The port closes once the last bytes are out, after which the end is reported.
    TickAt(2.0);
    ASSERT_TRUE(WaitFor([&] { return view.status == "Stopped."; }));
    EXPECT_FALSE(engine->IsDraining());

    PlayAndWaitOpen();
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 0.0);
    EXPECT_EQ(view.sliderPos, 0);
    TickAt(0.05);
    EXPECT_EQ(PeerRead(1), "a");
}

TEST_F(TransportOnPty, PortClosesOnceTheLastBytesAreOutNotAfterTheSlowestLineCouldSendAQueue)
{
    // At 300 baud a full transmit queue takes about 41 s; the pseudo-terminal takes the byte at once.
    engine->SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 300, 8, 0, 0);
    Load({ { 0.0, "a" }, { 0.1, "" } });
    PlayAndWaitOpen();
    TickAt(0.15);
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_EQ(PeerRead(1), "a");
    double t = 0.15;
    EXPECT_TRUE(WaitFor([&] {
        TickAt(t += 0.05);
        return events[SERIAL_EVENT_CLOSED] == 1;
    }));
    EXPECT_LT(t, 5.0);
    EXPECT_EQ(view.status, "Stopped.");
}

// The manual clock moves to 3.05 before the failure arrives, but the position stays at 3.0.
// Exactly one temporary text is expected, and it carries the system's error text for the missing
// device.
TEST_F(TransportOnPty, UnopenablePortStopsWithTheReasonAndKeepsThePosition)
{
    Load({ { 1.0, "a" }, { 5.0, "b" }, { 9.0, "" } });
    engine->SetDeviceSettings(QStringLiteral("/nonexistent/ttyNone"), 9600, 8, 0, 0);
    engine->SetPosition(3.0);
    origin = clock.GetCount() - 3000000000;
    engine->OnPlay();
    ASSERT_EQ(engine->GetState(), STATE_PLAYING);
    TickAt(3.05);
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPEN_FAILED] == 1; }));
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    // The clock of a playback starts when its port opens: this one never started.
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 3.0);
    ASSERT_EQ(view.tempTexts.size(), 1u);
    EXPECT_TRUE(view.tempTexts[0].contains("No such file or directory")) << view.tempTexts[0].toStdString();
    EXPECT_TRUE(engine->CanPlay());
}

// Chunks that arrive between two ticks all take the last tick's time: "abc", "def" and "ghi" all
// get 0.35. One 250-byte arrival is split into records of 100, 100 and 50 bytes, all at 0.40. The
// end marker takes the last tick before Stop, 0.45, which also becomes the length.
TEST_F(TransportOnPty, ChunksBetweenTwoTicksShareTheTimeAndAreAtMostAHundredBytes)
{
    origin = clock.GetCount();
    engine->OnRecord();
    EXPECT_EQ(prompts.asked, 0);
    ASSERT_EQ(engine->GetState(), STATE_RECORDING);
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    EXPECT_EQ(view.status, "Recording.");
    TickAt(0.35);
    for (const char* chunk : { "abc", "def", "ghi" }) {
        const int before = events[SERIAL_EVENT_DATA];
        ASSERT_TRUE(pty.WriteMaster(chunk));
        ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_DATA] > before; }));
    }
    TickAt(0.40);
    std::string big;
    for (int i = 0; i < 250; ++i)
        big += static_cast<char>('A' + i % 26);
    ASSERT_TRUE(pty.WriteMaster(big));
    // Let all 250 bytes reach the worker's queue before the engine drains it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WaitFor([] { return false; }, 300);
    TickAt(0.45);
    EXPECT_TRUE(view.modified);
    StopAndWaitClosed();

    const std::vector<Rec> records = ReadBack();
    ASSERT_EQ(records.size(), 7u);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(records[i].time, 0.35);
    EXPECT_EQ(records[0].data + records[1].data + records[2].data, "abcdefghi");
    EXPECT_EQ(records[3].data.size(), 100u);
    EXPECT_EQ(records[4].data.size(), 100u);
    EXPECT_EQ(records[5].data.size(), 50u);
    EXPECT_EQ(records[3].data + records[4].data + records[5].data, big);
    for (int i = 3; i < 6; ++i)
        EXPECT_DOUBLE_EQ(records[i].time, 0.40);
    EXPECT_EQ(records[6].data, "");
    EXPECT_DOUBLE_EQ(records[6].time, 0.45);
    EXPECT_DOUBLE_EQ(engine->GetLength(), 0.45);
}

// Ticks run every 50 ms up to 5.0. The bound 5.01 makes sure the accumulating floating-point steps
// still reach the 5.0 tick. While recording, the slider range stays 0; it becomes 5 only when Stop
// sets the length.
TEST_F(TransportOnPty, StoppingAnEmptyRecordingWritesOneEndMarkerAtTheLastTick)
{
    origin = clock.GetCount();
    engine->OnRecord();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    for (double t = 0.05; t < 5.01; t += 0.05)
        TickAt(t);
    EXPECT_EQ(view.sliderMax, 0);
    // The stop comes 30 ms after the last tick, yet the end marker and the length stay at 5.0.
    clock.AdvanceMs(30); // a stop between ticks keeps the last tick's position
    StopAndWaitClosed();
    const std::vector<Rec> records = ReadBack();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, "");
    EXPECT_DOUBLE_EQ(records[0].time, engine->GetLength());
    EXPECT_NEAR(engine->GetLength(), 5.0, 1e-9);
    EXPECT_TRUE(view.modified);
    EXPECT_EQ(view.sliderMax, 5);
}

// Bytes the worker already holds when Stop comes, but whose notification has not been handled, are
// still written at the last tick's time (0.5) ahead of the end marker.
TEST_F(TransportOnPty, BytesWaitingAtStopGoIntoTheRecordingBeforeTheEndMarker)
{
    origin = clock.GetCount();
    engine->OnRecord();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    TickAt(0.5);
    ASSERT_TRUE(pty.WriteMaster("late"));
    // The worker has the bytes, but its notification has not been handled when Stop comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    engine->Stop();
    // Read right after Stop, without pumping events, which shows Stop wrote both records before it
    // returned.
    const std::vector<Rec> records = ReadBack();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data, "late");
    EXPECT_DOUBLE_EQ(records[0].time, 0.5);
    EXPECT_EQ(records[1].data, "");
}

TEST_F(TransportOnPty, SixtyFourKilobytesDueInOneTickAllArriveInOrder)
{
    std::vector<Rec> records;
    std::string expected;
    // 255-byte records 0.1 ms apart until there are at least 65536 bytes: 257 records reach 65535,
    // so 258 records, 65790 bytes, are written. Each record's bytes follow a pattern that shifts
    // with its index, so a misordered or repeated record changes the stream.
    for (int i = 0; expected.size() < 65536; ++i) {
        std::string data(255, '\0');
        for (size_t j = 0; j < data.size(); ++j)
            data[j] = static_cast<char>((i * 7 + j) & 0xff);
        records.push_back({ 0.1 + i * 1e-4, data });
        expected += data;
    }
    // The end marker falls in the same tick: the port must not close on the last bytes.
    records.push_back({ 0.1 + records.size() * 1e-4, "" });
    Load(records);
    PlayAndWaitOpen();
    TickAt(0.2);
    // The engine already counts as stopped at the length while bytes are still pending for the
    // port.
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_GT(engine->GetPendingBytes(), 0u);

    std::string got;
    double t = 0.2;
    QElapsedTimer timer;
    timer.start();
    // Each turn ticks 50 ms further on the manual clock and reads what arrived, so the remaining
    // bytes drain a tick at a time. Sixty seconds of wall time is the limit.
    while (got.size() < expected.size() && timer.elapsed() < 60000) {
        t += 0.05;
        TickAt(t);
        got += PeerRead(expected.size() - got.size(), 20);
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // A late tick after all bytes have arrived lets the drained port close, which brings the
    // "Stopped." status.
    TickAt(t + 5.0);
    ASSERT_TRUE(WaitFor([&] { return view.status == "Stopped."; }));
}

// A line faster than one transmit queue a tick: what the queue could not take at the tick goes
// out between ticks, so playback keeps up with its recording.
TEST_F(TransportOnPty, BytesTheQueueCouldNotTakeGoOutBeforeTheNextTick)
{
    std::string expected;
    std::vector<Rec> records;
    // More than the pseudo-terminal buffers (about 20 KB) and the queue together, so bytes are
    // left over however fast the worker is.
    for (int i = 0; i < 300; ++i) {
        const std::string data(200, static_cast<char>('a' + i % 26));
        records.push_back({ 0.1 + i * 1e-4, data });
        expected += data;
    }
    records.push_back({ 10.0, "" });
    Load(records);
    PlayAndWaitOpen();
    TickAt(0.15);
    ASSERT_GT(engine->GetPendingBytes(), 0u);

    std::string got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < expected.size() && timer.elapsed() < 30000) {
        // RetryTransmit is called without any tick. All bytes arriving this way shows the
        // leftovers are sent between ticks.
        engine->RetryTransmit();
        got += PeerRead(expected.size() - got.size(), 5);
    }
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(engine->GetPendingBytes(), 0u);
    // With nothing pending, RetryTransmit reports that it had nothing to send.
    EXPECT_FALSE(engine->RetryTransmit());
    EXPECT_EQ(engine->GetState(), STATE_PLAYING);
}

// Two OnPlayStop calls in a row: the first stops at 5.0 and the second plays again before the
// close has been reported. The port must still reopen, as the wait for the close and then
// "Playing." shows.
TEST_F(TransportOnPty, StopThenPlayAtOnceStillOpensThePort)
{
    Load({ { 0.0, "x" }, { 10.0, "y" }, { 20.0, "" } });
    PlayAndWaitOpen();
    TickAt(0.05);
    EXPECT_EQ(PeerRead(1), "x");
    TickAt(5.0);
    engine->OnPlayStop();
    // The origin is reset between the two toggles so that TickAt(10.0) is 5 s after the restart at
    // position 5.0.
    origin = clock.GetCount() - 5000000000;
    engine->OnPlayStop();
    ASSERT_EQ(engine->GetState(), STATE_PLAYING);
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_CLOSED] >= 1 && view.status == "Playing."; }));
    TickAt(10.0);
    EXPECT_EQ(PeerRead(1), "y");
}

TEST_F(TransportOnPty, LosingThePortWhileRecordingKeepsTheDataAndEndsTheRecording)
{
    origin = clock.GetCount();
    engine->OnRecord();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    // Releasing the slave and later closing the master takes the port away from the worker's open
    // descriptor.
    pty.ReleaseSlave();
    TickAt(1.0);
    ASSERT_TRUE(pty.WriteMaster("hello"));
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_DATA] >= 1; }));
    // The last tick before the loss, 1.5, becomes the end marker's time, and "hello" keeps the 1.0
    // tick it arrived after.
    TickAt(1.5);
    pty.CloseMaster();
    ASSERT_TRUE(WaitFor([&] { return engine->GetState() == STATE_STOPPED; }));
    ASSERT_FALSE(view.tempTexts.empty());
    EXPECT_FALSE(view.tempTexts.back().isEmpty());
    const std::vector<Rec> records = ReadBack();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data, "hello");
    EXPECT_DOUBLE_EQ(records[0].time, 1.0);
    EXPECT_EQ(records[1].data, "");
    EXPECT_DOUBLE_EQ(records[1].time, 1.5);
    EXPECT_TRUE(WaitFor([&] { return view.status == "Stopped."; }));
}

// After the close report has set "Stopped.", the temporary text with the reason is still what the
// strip shows. This means the reason was set after the permanent text, or survived it.
TEST_F(TransportOnPty, TheReasonForALostPortOutlastsTheCloseReport)
{
    origin = clock.GetCount();
    engine->OnRecord();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    pty.ReleaseSlave();
    TickAt(0.5);
    pty.CloseMaster();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_CLOSED] == 1; }));
    EXPECT_EQ(view.status, "Stopped.");
    ASSERT_FALSE(view.tempTexts.empty());
    EXPECT_FALSE(view.shown.isEmpty());
    EXPECT_EQ(view.shown.toStdString(), view.tempTexts.back().toStdString());
}

// Playback stops when the port is lost, with the position kept at the last tick, 0.05.
TEST_F(TransportOnPty, LosingThePortWhilePlayingStops)
{
    Load({ { 0.0, "a" }, { 10.0, "b" }, { 20.0, "" } });
    PlayAndWaitOpen();
    pty.ReleaseSlave();
    TickAt(0.05);
    EXPECT_EQ(PeerRead(1), "a");
    pty.CloseMaster();
    ASSERT_TRUE(WaitFor([&] { return engine->GetState() == STATE_STOPPED; }));
    EXPECT_FALSE(view.tempTexts.empty());
    EXPECT_NEAR(engine->GetPosition(), 0.05, 1e-9);
}

// With quit-when-closed set, reaching the end at 0.1 does not end the program. EndProgram comes
// only once the drained port is reported closed, after the later tick.
TEST_F(TransportOnPty, PlayAndQuitEndsTheProgramWhenThePortIsReportedClosed)
{
    Load({ { 0.0, "q" }, { 0.1, "" } });
    engine->SetQuitWhenClosed(true);
    PlayAndWaitOpen();
    TickAt(0.1);
    EXPECT_EQ(PeerRead(1), "q");
    EXPECT_EQ(view.endProgramCalls, 0);
    TickAt(3.0);
    ASSERT_TRUE(WaitFor([&] { return view.endProgramCalls == 1; }));
}

// The strip names the port and the device it stands for, and says which setting was refused.
TEST_F(TransportOnPty, PortErrorsNameTheDeviceAndTheRefusedSetting)
{
    const QString slave = QString::fromStdString(pty.SlavePath());
    // A bare port name is shown with the path under /dev it stands for, together with the system's
    // error. The pseudo-terminal with 7 data bits and stop-bit setting 1 (1.5 stop bits by the
    // DeviceTextAndSettings mapping) is refused, and the message names the refused setting.
    const struct {
        QString port;
        int dataBits;
        int stopBits;
        QString shown;
    } cases[] = {
        { "velorin-none", 8, 0, "velorin-none (/dev/velorin-none): No such file or directory" },
        { slave, 7, 1, slave + ": Invalid argument (1.5 stop bits need 5 data bits)" },
    };
    Load({ { 1.0, "a" }, { 2.0, "" } });
    // OPEN_FAILED counts are cumulative over the fixture, so the expected count rises with each
    // case.
    int failures = 0;
    for (const auto& c : cases) {
        // Cleared so each case checks exactly its own single message.
        view.tempTexts.clear();
        engine->SetDeviceSettings(c.port, 9600, c.dataBits, 0, c.stopBits);
        engine->OnPlay();
        ++failures;
        ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPEN_FAILED] == failures; }));
        ASSERT_EQ(view.tempTexts.size(), 1u);
        EXPECT_EQ(view.tempTexts[0].toStdString(), c.shown.toStdString());
    }
}

// A port lost during play-and-quit ends the program through EndProgramFailed, with a reason that
// starts with the slave path and ": " followed by a non-empty reason. A port that never opens ends
// the same way, with an exact message.
TEST_F(TransportOnPty, PlayAndQuitEndsWithAnErrorNamingThePortWhenThePortFails)
{
    Load({ { 0.0, "a" }, { 10.0, "" } });
    engine->SetQuitWhenClosed(true);
    PlayAndWaitOpen();
    pty.ReleaseSlave();
    TickAt(0.05);
    EXPECT_EQ(PeerRead(1), "a");
    pty.CloseMaster();
    ASSERT_TRUE(WaitFor([&] { return view.endProgramCalls == 1; }));
    EXPECT_TRUE(view.failure.startsWith(QString::fromStdString(pty.SlavePath()) + ": "))
        << view.failure.toStdString();
    EXPECT_GT(view.failure.size(), static_cast<int>(pty.SlavePath().size()) + 2);

    // Both are reset so the second scenario's call and message are checked on their own.
    view.endProgramCalls = 0;
    view.failure.clear();
    engine->SetDeviceSettings(QStringLiteral("/nonexistent/ttyNone"), 9600, 8, 0, 0);
    engine->OnPlay();
    ASSERT_TRUE(WaitFor([&] { return view.endProgramCalls == 1; }));
    EXPECT_EQ(view.failure.toStdString(), "/nonexistent/ttyNone: No such file or directory");
}

// Real time, the way a user meets it: the steady clock and a 50 ms timer. Bounds are generous.
TEST_F(TransportOnPty, WhatWasRecordedPlaysBackWithTheSameGaps)
{
    QTimer timer;
    CTransport& live = MakeLiveEngine(false, timer);
    // A pause that keeps processing events, so the live timer keeps ticking and worker
    // notifications keep being handled.
    auto pause = [](int ms) { WaitFor([] { return false; }, ms); };

    live.OnRecord();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    pause(150);
    // Gaps between the written bytes. Playback must reproduce them within the tolerance checked
    // below.
    const int gapsMs[] = { 300, 500 };
    ASSERT_TRUE(pty.WriteMaster("A"));
    pause(gapsMs[0]);
    ASSERT_TRUE(pty.WriteMaster("B"));
    pause(gapsMs[1]);
    ASSERT_TRUE(pty.WriteMaster("C"));
    pause(200);
    live.Stop();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_CLOSED] == 1; }));
    ASSERT_TRUE(live.CanPlay());

    live.OnPlay();
    std::vector<std::pair<char, qint64>> arrivals;
    QElapsedTimer clockMs;
    clockMs.start();
    // Reads one byte at a time with 5 ms waits and stamps each arrival with the elapsed wall time.
    while (arrivals.size() < 3 && clockMs.elapsed() < 5000) {
        QCoreApplication::processEvents();
        for (char c : pty.ReadMaster(1, 5))
            arrivals.push_back({ c, clockMs.elapsed() });
    }
    timer.stop();

    ASSERT_EQ(arrivals.size(), 3u);
    EXPECT_EQ(std::string() + arrivals[0].first + arrivals[1].first + arrivals[2].first, "ABC");
    // Tick mode places records on 50 ms ticks and scheduling adds jitter, so a 150 ms margin is
    // allowed around each gap.
    EXPECT_NEAR(arrivals[1].second - arrivals[0].second, gapsMs[0], 150);
    EXPECT_NEAR(arrivals[2].second - arrivals[1].second, gapsMs[1], 150);
}

// A failed Play leaves nothing behind: the next playback's device gets exactly the playback,
// from its first record, each once. The position sat on a record when the open failed.
TEST_F(TransportOnPty, AFailedPlaySendsNoStrayRecordWithTheNextPlay)
{
    // The same scenario runs in both timing modes, each with a new engine and timer, since
    // MakeLiveEngine replaces the engine.
    for (const bool precise : { true, false }) {
        SCOPED_TRACE(precise ? "precise" : "on the tick");
        QTimer timer;
        CTransport& live = MakeLiveEngine(precise, timer);
        Load({ { 0.0, "A" }, { 0.2, "B" }, { 0.4, "C" }, { 0.6, "" } });
        // Seeking to 0.2 puts the position exactly on record B before the failing Play.
        live.SeekTo(0.2);
        live.SetDeviceSettings(QStringLiteral("/nonexistent/ttyNone"), 115200, 8, 0, 0);
        const int failed = events[SERIAL_EVENT_OPEN_FAILED];
        live.OnPlay();
        ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPEN_FAILED] > failed; }));
        EXPECT_EQ(live.GetState(), STATE_STOPPED);

        live.SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 115200, 8, 0, 0);
        // Rewind before the second Play, so the device must see A, B and C from the start, and no
        // B left over from the failed attempt.
        live.OnRewind();
        live.OnPlay();
        // A reader that stamps every byte: the records in order, each once, none before A.
        std::string got;
        std::vector<int64_t> stamps;
        CSteadyClock steady;
        // Each byte is stamped with the steady clock as it arrives. The wait ends once the engine
        // is stopped, has drained, and at least three bytes have come.
        WaitFor(
            [&] {
                const std::string piece = pty.ReadMaster(8, 2);
                for (char c : piece) {
                    got += c;
                    stamps.push_back(steady.GetCount());
                }
                return live.GetState() == STATE_STOPPED && !live.IsDraining() && got.size() >= 3;
            },
            5000);
        // A further 200 ms read catches any stray byte sent after the playback.
        EXPECT_EQ(got + pty.ReadMaster(8, 200), "ABC");
        if (stamps.size() == 3) {
            // A and C are recorded 0.4 s apart, so their arrivals must be more than 0.3 s apart; C
            // must not come together with A.
            EXPECT_GT(stamps[2] - stamps[0], 300000000) << "C came 0.4 s after A, not with it";
        }
        timer.stop();
        StopAndWaitClosed();
    }
}

// Record over data asks first; the data goes only once the port is there. A port that cannot
// be opened leaves the recording that was there, whole.
TEST_F(TransportOnPty, RecordWithAPortThatCannotOpenKeepsTheRecording)
{
    // There is data and the answer is Yes, so Record asks once. The data is cleared only once the
    // port opens; the open fails here, so data, length and modified flag all stay as they were.
    Load({ { 0.5, "keep" }, { 2.0, "" } });
    engine->SetDeviceSettings(QStringLiteral("/nonexistent/ttyNone"), 9600, 8, 0, 0);
    prompts.answer = IUserPrompts::Answer::Yes;
    engine->OnRecord();
    EXPECT_EQ(prompts.asked, 1);
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPEN_FAILED] == 1; }));
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_DOUBLE_EQ(engine->GetLength(), 2.0);
    const std::vector<Rec> kept = ReadBack();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].data, "keep");
    EXPECT_FALSE(view.modified);
    EXPECT_EQ(view.replacedDocument, 0);

    // The same request with a port that opens clears the data on the open and counts one replaced
    // document. Only one OPENED is expected, because the first attempt never opened.
    engine->SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 9600, 8, 0, 0);
    engine->OnRecord();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    EXPECT_TRUE(ReadBack().empty());
    EXPECT_DOUBLE_EQ(engine->GetLength(), 0.0);
    EXPECT_EQ(view.replacedDocument, 1) << "the new recording is untitled";
    StopAndWaitClosed();
}

// The window's virtual port: Play waits until a program holds the other side open, says so,
// and Stop ends the wait; once a program opens it, the whole playback reaches that program.
TEST_F(TransportOnPty, VirtualPortWaitsForTheOtherSide)
{
    Load({ { 0.0, "first" }, { 0.1, "second" }, { 0.2, "" } });
    engine->SetDeviceSettings(QString::fromLatin1(VIRTUAL_PORT_NAME), 115200, 8, 0, 0);
    engine->OnPlay();
    const QString slave = port.VirtualPortPath();
    ASSERT_FALSE(slave.isEmpty());
    EXPECT_EQ(engine->GetWaitingForPeer(), slave);
    EXPECT_EQ(view.status, "Waiting for a program to open " + slave);
    TickAt(1.0);
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(events[SERIAL_EVENT_OPENED], 0);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 0.0) << "the playback has not begun";

    StopAndWaitClosed();
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_EQ(view.status, "Stopped.");
    EXPECT_TRUE(engine->GetWaitingForPeer().isEmpty());

    engine->OnPlay();
    EXPECT_EQ(engine->GetWaitingForPeer(), slave);
    const int peer = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    origin = clock.GetCount();
    TickAt(0.0);
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    EXPECT_EQ(view.status, "Playing.");
    TickAt(0.25);
    std::string got;
    WaitFor([&] {
        char buffer[64];
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got.size() >= 11;
    });
    EXPECT_EQ(got, "firstsecond");
    ::close(peer);
}

// Record without data asks nothing. With data, answering No leaves the state, length, position and
// records untouched.
TEST_F(TransportRules, RecordAsksOnlyWhenThereIsDataAndNoKeepsEverything)
{
    engine->OnRecord();
    EXPECT_EQ(prompts.asked, 0);
    EXPECT_EQ(engine->GetState(), STATE_RECORDING);
    engine->Stop();

    Load({ { 0.0, "keep" }, { 2.0, "" } });
    engine->SetPosition(1.0);
    prompts.answer = IUserPrompts::Answer::No;
    engine->OnRecord();
    EXPECT_EQ(prompts.asked, 1);
    EXPECT_EQ(prompts.lastText,
        "Starting to record will clear existing data.\r\nAre you sure you want to continue?");
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_DOUBLE_EQ(engine->GetLength(), 2.0);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 1.0);
    const std::vector<Rec> kept = ReadBack();
    // The file may already hold the end marker of the empty recording stopped above, so only the
    // last two records are checked as Load's.
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept[kept.size() - 2].data, "keep");

    // Yes: the data goes once the port has opened, not before.
    prompts.answer = IUserPrompts::Answer::Yes;
    // Yes starts recording at once, but the old data and length remain until the OPENED event,
    // sent here by hand because FakePort reports nothing.
    engine->OnRecord();
    EXPECT_EQ(engine->GetState(), STATE_RECORDING);
    EXPECT_DOUBLE_EQ(engine->GetLength(), 2.0);
    EXPECT_FALSE(ReadBack().empty());
    engine->OnSerialEvent(SERIAL_EVENT_OPENED);
    EXPECT_DOUBLE_EQ(engine->GetLength(), 0.0);
    EXPECT_TRUE(ReadBack().empty());
}

// With no data, Play and PlayStop do nothing and open no port. While playing, play, record and
// device changes are refused. A device accepted during playback is ignored, and the port stays at
// the default COM1.
TEST_F(TransportRules, CommandsFollowTheirRules)
{
    EXPECT_FALSE(engine->CanPlay());
    engine->OnPlayStop();
    engine->OnPlay();
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_EQ(port.opens, 0);
    EXPECT_TRUE(engine->CanRecord());
    EXPECT_FALSE(engine->CanStop());
    EXPECT_FALSE(engine->CanRewind());
    EXPECT_FALSE(engine->CanFastForward());

    Load({ { 0.0, "a" }, { 100.0, "" } });
    EXPECT_TRUE(engine->CanPlay());
    EXPECT_TRUE(engine->CanFastForward());
    engine->OnPlayStop();
    EXPECT_EQ(engine->GetState(), STATE_PLAYING);
    EXPECT_TRUE(engine->CanStop());
    EXPECT_FALSE(engine->CanPlay());
    EXPECT_FALSE(engine->CanRecord());
    EXPECT_FALSE(engine->CanChangeDevice());

    // While playing the position moves (the playback goes on from there); the device stays.
    engine->OnMoveForward();
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 1.0);
    engine->OnPageForward();
    // With a 100 s length a page is a tenth, 10 s, so 1.0 becomes 11.0.
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 11.0);
    engine->OnHScroll(50);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 50.0);
    engine->OnSerialDeviceAccepted(QStringLiteral("COM9"), 300, 7, 1, 2);
    EXPECT_EQ(engine->GetPort(), "COM1");

    engine->OnPlayStop();
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_EQ(port.closes, 1);
    // In the busy state both PlayStop and Record are refused, so the open count stays at the one
    // from the playback above.
    engine->SetState(STATE_BUSY);
    engine->OnPlayStop();
    engine->OnRecord();
    EXPECT_EQ(engine->GetState(), STATE_BUSY);
    EXPECT_EQ(port.opens, 1);
}

// Each row is a length and the slider values it must produce.
TEST_F(TransportRules, SliderScaleFollowsTheLength)
{
    struct Case {
        double length;
        int maximum, tick, line, page;
    };
    // One second a line; a page is a tenth of the recording in whole seconds, at least one.
    const Case cases[] = {
        { 0.0, 0, 1, 1, 1 },
        { 9.9, 9, 1, 1, 1 },
        { 59.9, 59, 1, 1, 5 },
        { 60.0, 60, 60, 1, 6 },
        { 3599.0, 3599, 60, 1, 359 },
        { 3600.0, 3600, 3600, 1, 360 },
        { 1e12, 2147483647, 3600, 1, 2147483647 },
    };
    // The position is set 10 s past the length to check that the slider is clamped to its maximum.
    // For example, 59.9 gives a maximum of 59 and a page of 5, since a tenth is 5.99 cut to whole
    // seconds. A length of 1e12 clamps both the maximum and the page to the int range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        engine->SetLength(c.length);
        engine->SetPosition(c.length + 10.0);
        engine->UpdateSlider();
        EXPECT_EQ(view.sliderMax, c.maximum);
        EXPECT_EQ(view.sliderPos, c.maximum);
        EXPECT_EQ(view.tick, c.tick);
        EXPECT_EQ(view.line, c.line);
        EXPECT_EQ(view.page, c.page);
    }
}

// Each case starts at 0 and applies key steps in order. For 30 s a page is 3 s, so 1 goes to 4 and
// then back to 1. Page back from 1 stops at 0. For 2.5 s a page is at least 1 s, and forward steps
// stop at 2, the last whole second.
TEST_F(TransportRules, MoveAndPageKeysStepTheSliderInsideItsRange)
{
    struct Step {
        void (CTransport::*key)();
        double position;
    };
    struct Case {
        double length;
        std::vector<Step> steps;
    };
    // Arrows step 1 s at any length, pages a tenth of the recording (at least 1 s); forward
    // steps end at the last whole second.
    const Case cases[] = {
        { 30.0,
            { { &CTransport::OnMoveBack, 0 }, { &CTransport::OnMoveForward, 1 },
                { &CTransport::OnPageForward, 4 }, { &CTransport::OnPageBack, 1 },
                { &CTransport::OnPageBack, 0 } } },
        { 7200.0,
            { { &CTransport::OnMoveForward, 1 }, { &CTransport::OnPageForward, 721 },
                { &CTransport::OnPageForward, 1441 }, { &CTransport::OnMoveBack, 1440 } } },
        { 2.5,
            { { &CTransport::OnPageForward, 1 }, { &CTransport::OnMoveForward, 2 },
                { &CTransport::OnMoveForward, 2 } } },
        { 60.0, { { &CTransport::OnPageForward, 6 }, { &CTransport::OnPageForward, 12 } } },
        { 59.85, { { &CTransport::OnPageForward, 5 }, { &CTransport::OnMoveForward, 6 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        engine->SetLength(c.length);
        engine->SetPosition(0.0);
        engine->UpdateSlider();
        for (const Step& s : c.steps) {
            (engine.get()->*s.key)();
            EXPECT_DOUBLE_EQ(engine->GetPosition(), s.position);
            EXPECT_EQ(view.sliderPos, static_cast<int>(s.position));
        }
    }
}

// Fast forward goes to the exact length, 95.7, while the slider shows 95. A drag sets a
// whole-second position, and the timer shows it on the LCD even while stopped.
TEST_F(TransportRules, FastForwardRewindAndSliderDrag)
{
    engine->SetLength(95.7);
    engine->UpdateSlider();
    engine->OnFastForward();
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 95.7);
    EXPECT_EQ(view.sliderPos, 95);
    EXPECT_FALSE(engine->CanFastForward());
    EXPECT_TRUE(engine->CanRewind());
    engine->OnRewind();
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 0.0);
    EXPECT_EQ(view.sliderPos, 0);
    EXPECT_FALSE(engine->CanRewind());

    engine->OnHScroll(42);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 42.0);
    engine->OnTimer();
    EXPECT_DOUBLE_EQ(view.lcdTime, 42.0);
    engine->OnMoveForward();
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 43.0);
}

// Each accepted device setting is formatted as port:baud,data bits,parity,stop bits. Parity 0, 256
// and -1 show N, 1 shows O, 2 E, 3 M and 4 S. Stop-bit setting 0 shows 1, 1 shows 1.5, 2 shows 2,
// and 7 shows nothing. GetParity returns the value as given.
TEST_F(TransportRules, DeviceTextAndSettings)
{
    struct Case {
        const char* port;
        int baud, dataBits, parity, stopBits;
        const char* text;
    };
    const Case cases[] = {
        { "COM1", 9600, 8, 256, 0, "COM1:9600,8,N,1" },
        { "COM3", 19200, 7, 2, 1, "COM3:19200,7,E,1.5" },
        { "ttyUSB0", 115200, 8, 1, 2, "ttyUSB0:115200,8,O,2" },
        { "COM2", 300, 5, 3, 7, "COM2:300,5,M," },
        { "COM2", 300, 6, 4, 0, "COM2:300,6,S,1" },
        { "COM2", 300, 6, -1, 0, "COM2:300,6,N,1" },
        // The line of a raw TCP port is the server's; RFC 2217 carries the settings.
        { "rfc2217://lab:2001", 57600, 8, 0, 0, "lab:2001:57600,8,N,1" },
        { "tcp://lab:2002", 57600, 8, 0, 0, "lab:2002:raw TCP, server's line" },
    };
    EXPECT_EQ(engine->FormatDeviceText(), "COM1:9600,8,N,1");
    for (const Case& c : cases) {
        engine->OnSerialDeviceAccepted(QString::fromLatin1(c.port), c.baud, c.dataBits, c.parity, c.stopBits);
        EXPECT_EQ(view.lcdText, c.text);
        EXPECT_EQ(engine->GetParity(), c.parity);
    }
}

// Esc stops playback at once and asks before it ends a recording; the Stop command does not ask.
TEST_F(TransportRules, TheStopKeyAsksBeforeItEndsARecording)
{
    // Only ending a recording with the stop key asks. Answering No keeps the recording running.
    const struct {
        const char* what;
        bool record;
        IUserPrompts::Answer answer;
        int questions;
        TransportState after;
    } cases[] = {
        { "playing", false, IUserPrompts::Answer::No, 0, STATE_STOPPED },
        { "recording, No", true, IUserPrompts::Answer::No, 1, STATE_RECORDING },
        { "recording, Yes", true, IUserPrompts::Answer::Yes, 1, STATE_STOPPED },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh engine per case, so the states do not carry over between cases.
        MakeEngine(port);
        prompts.asked = 0;
        prompts.answer = c.answer;
        if (c.record) {
            engine->OnRecord();
        } else {
            Load({ { 0.0, "a" }, { 10.0, "" } });
            engine->OnPlay();
        }
        // Sent by hand because FakePort reports no open; the engine is then fully playing or
        // recording.
        engine->OnSerialEvent(SERIAL_EVENT_OPENED);
        if (engine->ConfirmStopKey())
            engine->Stop();
        EXPECT_EQ(prompts.asked, c.questions);
        if (c.questions > 0) {
            EXPECT_EQ(prompts.lastText, "Esc stops the recording.\r\nDo you want to stop recording?");
        }
        EXPECT_EQ(engine->GetState(), c.after);
        // The Stop command always stops, and asks no further question.
        engine->Stop();
        EXPECT_EQ(prompts.asked, c.questions) << "the Stop command asks nothing";
        EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    }
}

// The first tick sends "a" and shows 100. Activity then drops by 20 each 50 ms tick and reaches 0
// after five ticks, a quarter second.
TEST_F(TransportRules, ActivityShowsTrafficForAQuarterSecond)
{
    Load({ { 0.0, "a" }, { 10.0, "" } });
    origin = clock.GetCount();
    engine->OnPlay();
    engine->OnSerialEvent(SERIAL_EVENT_OPENED);
    std::vector<unsigned> levels;
    for (int i = 1; i <= 7; ++i) {
        TickAt(i * 0.05);
        levels.push_back(view.lcdPercent);
    }
    EXPECT_EQ(levels, (std::vector<unsigned> { 100, 80, 60, 40, 20, 0, 0 }));
}

// Precise timing on a hand-moved clock: records go to the port's timed sink with their own due
// times; the tick only refills the look-ahead and shows the position.
class TransportPrecise : public EngineFixture {
protected:
    void SetUp() override { MakeEngine(port, false, true); }

    // The origin is placed so that TickAt(position) is the present. The OPENED event is sent by
    // hand because the fake port reports nothing.
    void PlayFromHere()
    {
        origin = clock.GetCount() - static_cast<int64_t>(std::llround(engine->GetPosition() * 1e9));
        engine->OnPlay();
        ASSERT_EQ(engine->GetState(), STATE_PLAYING);
        engine->OnSerialEvent(SERIAL_EVENT_OPENED);
    }

    FakeTimedPort port { clock };
};

using Sent = std::vector<std::string>;

// Sent(origin) lists what was handed to the timed sink as milliseconds after the origin and the
// bytes. Nothing goes through the plain write in this mode. By tick 0.999 "EF" has been handed
// ahead at its own due time, 500 ms. Tick 1.0 reaches the length and stops exactly at it.
TEST_F(TransportPrecise, EachRecordIsDueAtItsOwnTimeAndTheEndStopsAtTheLength)
{
    Load({ { 0.10, "AB" }, { 0.11, "CD" }, { 0.50, "EF" }, { 1.0, "" } });
    PlayFromHere();
    TickAt(0.05);
    EXPECT_EQ(port.Sent(origin), Sent {});
    TickAt(0.12);
    EXPECT_EQ(port.Sent(origin), (Sent { "100:AB", "110:CD" }));
    EXPECT_EQ(engine->GetActivity(), 100u);
    EXPECT_DOUBLE_EQ(view.lcdTime, 0.12);
    EXPECT_EQ(port.written, "");
    TickAt(0.999);
    EXPECT_EQ(port.Sent(origin), (Sent { "100:AB", "110:CD", "500:EF" }));
    EXPECT_EQ(engine->GetState(), STATE_PLAYING);
    TickAt(1.0);
    EXPECT_EQ(engine->GetState(), STATE_STOPPED);
    EXPECT_DOUBLE_EQ(engine->GetPosition(), 1.0);
}

// The speed changes to 2 at 0.5 s, so at 0.6 s the position is 0.5 + 0.1 × 2 = 0.7. "b" at 1.0 is
// then due at 0.5 + 0.5 / 2 = 0.75 s. The stop at 0.8 s leaves the position at 1.1. "c", due at
// 0.85 s, must never be handed.
TEST_F(TransportPrecise, SpeedChangesWhilePlayingWithoutAJumpAndStopCancelsWhatIsAhead)
{
    Load({ { 0.0, "a" }, { 1.0, "b" }, { 1.2, "c" }, { 4.0, "" } });
    PlayFromHere();
    TickAt(0.5);
    engine->SetSpeed(2.0);
    TickAt(0.6);
    EXPECT_NEAR(engine->GetPosition(), 0.7, 1e-9);
    TickAt(0.75);
    EXPECT_EQ(port.Sent(origin), (Sent { "0:a", "750:b" }));
    TickAt(0.8);
    engine->Stop();
    EXPECT_NEAR(engine->GetPosition(), 1.1, 1e-9);
    EXPECT_EQ(view.sliderPos, 1);
    clock.AdvanceMs(5000);
    EXPECT_EQ(port.Sent(origin), (Sent { "0:a", "750:b" })) << "nothing may follow a stop";

    // Play goes on from the stop with the record after it, at the speed now set.
    origin = clock.GetCount();
    engine->OnPlay();
    engine->OnSerialEvent(SERIAL_EVENT_OPENED);
    clock.AdvanceMs(50);
    engine->OnTimer();
    EXPECT_EQ(port.Sent(origin).back(), "50:c");
}

// Chunks are stamped with their own arrival counts, not with the tick. One that arrived before
// recording began is recorded at 0. Chunks sharing a count share a time, and the end marker takes
// the clock at Stop, 0.301, which also becomes the length.
TEST_F(TransportPrecise, ChunksAreStampedWhenTheyArrivedAndTheEndMarkerWhenStopped)
{
    origin = clock.GetCount();
    engine->OnRecord();
    engine->OnSerialEvent(SERIAL_EVENT_OPENED);
    const int64_t ms = 1000000;
    port.received = { { origin - 5 * ms, "early" }, { origin + 123 * ms + 456000, "x" },
        { origin + 123 * ms + 456000, "y" }, { origin + 200 * ms, "z" } };
    TickAt(0.10);
    engine->OnSerialEvent(SERIAL_EVENT_DATA);
    TickAt(0.25);
    clock.SetCount(origin + 301 * ms);
    engine->Stop();
    const std::vector<Rec> records = ReadBack();
    ASSERT_EQ(records.size(), 5u);
    const double expected[] = { 0.0, 0.123456, 0.123456, 0.2, 0.301 };
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_NEAR(records[i].time, expected[i], 1e-9) << i;
    EXPECT_EQ(records[4].data, "");
    EXPECT_NEAR(engine->GetLength(), 0.301, 1e-9);
}

// Unchecked, Precise timing gives the tick's behaviour: records go out at the tick that finds
// them due, chunks get the time of the latest tick.
TEST_F(TransportPrecise, TickModeSendsAtTheTickAndStampsWithTheTick)
{
    // Switching precise timing off on the same timed port gives tick behaviour: nothing goes
    // ahead, and due bytes are written at the tick.
    engine->SetPreciseTiming(false);
    Load({ { 0.10, "AB" }, { 0.11, "CD" }, { 1.0, "" } });
    PlayFromHere();
    TickAt(0.12);
    EXPECT_TRUE(port.ahead.empty());
    EXPECT_EQ(port.written, "ABCD");
    engine->Stop();

    clock.AdvanceMs(1000);
    // Yes is needed because the working file now holds data, so Record asks before replacing it.
    prompts.answer = IUserPrompts::Answer::Yes;
    origin = clock.GetCount();
    engine->OnRecord();
    engine->OnSerialEvent(SERIAL_EVENT_OPENED);
    TickAt(0.10);
    port.received = { { origin + 123 * 1000000, "x" } };
    engine->OnSerialEvent(SERIAL_EVENT_DATA);
    TickAt(0.15);
    engine->Stop();
    const std::vector<Rec> records = ReadBack();
    ASSERT_EQ(records.size(), 2u);
    // The chunk arrived at 123 ms but is stamped with the latest tick, 0.10.
    EXPECT_DOUBLE_EQ(records[0].time, 0.10);
}

// Moving the position while playing: the playback goes on from there at once, the records
// from the new position on each sent once, none of what was handed ahead sent as well. Records
// 1 s apart (a..f at 0..5 s); the move happens between two ticks at `at` seconds.
TEST_F(TransportPrecise, MovingThePositionWhilePlayingRestartsWithoutAGapOrADuplicate)
{
    // Each case moves the position between ticks at `at` and lists what the device must get. For
    // example, the seek forward at 1.9 to 4.0 drops "c", which was already handed ahead, sends "e"
    // at once at 1900 ms, and sends "f" a second later.
    enum Move { SEEK, REWIND, FAST_FORWARD, RIGHT, PAGE_BACK };
    const struct {
        const char* what;
        Move move;
        double at, target;
        Sent precise; // due times in ms after the start of play
        const char* tick; // bytes in the order the tick mode sent them
        TransportState end;
    } cases[] = {
        { "forward past a handed record", SEEK, 1.9, 4.0, { "0:a", "1000:b", "1900:e", "2900:f" }, "abef",
            STATE_STOPPED },
        { "back", SEEK, 2.5, 1.0,
            { "0:a", "1000:b", "2000:c", "2500:b", "3500:c", "4500:d", "5500:e", "6500:f" }, "abcbcdef",
            STATE_STOPPED },
        { "onto a record", SEEK, 1.5, 3.0, { "0:a", "1000:b", "1500:d", "2500:e", "3500:f" }, "abdef",
            STATE_STOPPED },
        { "rewind", REWIND, 2.5, 0.0,
            { "0:a", "1000:b", "2000:c", "2500:a", "3500:b", "4500:c", "5500:d", "6500:e", "7500:f" },
            "abcabcdef", STATE_STOPPED },
        { "fast forward", FAST_FORWARD, 1.5, 6.0, { "0:a", "1000:b" }, "ab", STATE_STOPPED },
        { "one second on", RIGHT, 1.5, 2.5, { "0:a", "1000:b", "2000:d", "3000:e", "4000:f" }, "abdef",
            STATE_STOPPED },
        { "a page back", PAGE_BACK, 3.5, 2.5,
            { "0:a", "1000:b", "2000:c", "3000:d", "4000:d", "5000:e", "6000:f" }, "abcddef", STATE_STOPPED },
    };
    for (const bool precise : { true, false }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (precise ? ", precise" : ", on the tick"));
            // A fresh engine for each case and mode, while the fake port is reused, so its logs
            // are cleared before each case.
            MakeEngine(port, false, precise);
            port.ahead.clear();
            port.written.clear();
            Load({ { 0, "a" }, { 1, "b" }, { 2, "c" }, { 3, "d" }, { 4, "e" }, { 5, "f" }, { 6, "" } });
            PlayFromHere();
            // Ticks every 50 ms up to just before `at`, and the clock is then set exactly to `at`,
            // so the move falls between two ticks.
            for (double t = 0.0; t < c.at; t += 0.05)
                TickAt(t);
            clock.SetCount(origin + static_cast<int64_t>(std::llround(c.at * 1e9)));
            switch (c.move) {
            case SEEK:
                engine->SeekTo(c.target);
                break;
            case REWIND:
                engine->OnRewind();
                break;
            case FAST_FORWARD:
                engine->OnFastForward();
                break;
            case RIGHT:
                engine->OnMoveForward();
                break;
            case PAGE_BACK:
                engine->OnPageBack();
                break;
            }
            EXPECT_NEAR(engine->GetPosition(), c.target, 1e-9);
            // Ticks run on from the move until playback ends or 8 s pass, enough for the furthest
            // case to reach the end at 6 s.
            for (double t = c.at; t < c.at + 8.0 && engine->GetState() == STATE_PLAYING; t += 0.05)
                TickAt(t);
            EXPECT_EQ(engine->GetState(), c.end);
            if (precise) {
                EXPECT_EQ(port.Sent(origin), c.precise);
            } else {
                EXPECT_EQ(port.written, c.tick);
            }
        }
    }
}

// The tick is needed until the LCD has shown the current position. While stopped it rests once
// that is done, a move while stopped needs one more tick, and playing needs the tick.
TEST_F(TransportRules, TheTickRestsWhileStoppedWithNothingLeftToShow)
{
    EXPECT_TRUE(engine->NeedsTick()) << "the LCD has not shown the position yet";
    engine->OnTimer();
    EXPECT_FALSE(engine->NeedsTick());
    Load({ { 0.0, "a" }, { 90.0, "" } });
    engine->OnFastForward();
    EXPECT_TRUE(engine->NeedsTick());
    engine->OnTimer();
    EXPECT_DOUBLE_EQ(view.lcdTime, 90.0);
    EXPECT_FALSE(engine->NeedsTick());
    engine->OnRewind();
    engine->OnPlay();
    EXPECT_TRUE(engine->NeedsTick());
}

// A port that notes each write with the clock count it came at; the tick player can write to
// it as well.
class StampedPort : public FakePort, public ITickWriter {
public:
    explicit StampedPort(IClock& clock)
        : m_clock(clock)
    {
    }
    // Stamps each write with the clock count at that moment and reports every byte as taken.
    size_t Write(const unsigned char* data, size_t length) override
    {
        bursts.push_back({ m_clock.GetCount(), std::string(reinterpret_cast<const char*>(data), length) });
        return length;
    }
    std::vector<std::pair<int64_t, std::string>> bursts;

private:
    IClock& m_clock;
};

// Each burst as "ms after the first tick:bytes", the writes of one moment joined.
std::vector<std::string> BurstTimes(const std::vector<std::pair<int64_t, std::string>>& writes, int64_t start)
{
    // Skips empty writes and joins writes with the same count into one burst. Milliseconds are
    // whole, cut off by integer division. For example, "b" and then "ce" both at start + 50000000
    // ns give "50:bce".
    std::vector<std::string> out;
    int64_t last = -1;
    for (const auto& [count, bytes] : writes) {
        if (bytes.empty())
            continue;
        if (count == last)
            out.back() += bytes;
        else
            out.push_back(std::to_string((count - start) / 1000000) + ":" + bytes);
        last = count;
    }
    return out;
}

// The tick timing of the window, woken as the window wakes it while its display tick runs at a
// phase of its own, and the tick player driven as velorin-cli drives it group the same file's
// records into the same bursts at the same moments.
TEST_F(EngineFixture, TheWindowAndTheCompanionGroupTickTimingAlike)
{
    StampedPort stamped(clock);
    MakeEngine(stamped);
    // Wake-driven, the engine says when it wants to be woken next, in addition to the display
    // tick.
    engine->SetWakeDriven(true);
    std::vector<Rec> records;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // Every fifth letter (e, j, o, t, y) falls exactly on a 50 ms multiple, and the others are 19
    // ms apart, so after sorting some records land just before, on, or after tick boundaries. The
    // end marker is at 0.6.
    for (size_t i = 0; i < letters.size(); ++i) // 0, 0.019, 0.038 ... and some on a tick exactly
        records.push_back(
            { i % 5 == 4 ? 0.05 * static_cast<double>(i / 5 + 1) : 0.019 * static_cast<double>(i),
                std::string(1, letters[i]) });
    std::sort(records.begin(), records.end(), [](const Rec& a, const Rec& b) { return a.time < b.time; });
    records.push_back({ 0.6, "" });
    Load(records);

    engine->OnPlay();
    engine->OnSerialEvent(SERIAL_EVENT_OPENED);
    const int64_t windowStart = clock.GetCount();
    // The display tick runs 17 ms out of phase with the start of play, so bursts must come from
    // the wakes and not from the display timer.
    int64_t display = windowStart + 17000000;
    // Each step jumps the clock to whichever comes first, the next display tick or the engine's
    // requested wake. The step limit stops the loop if playback never ends.
    for (int step = 0; step < 1000 && engine->GetState() == STATE_PLAYING; ++step) {
        const int wake = engine->GetWakeMs();
        ASSERT_GE(wake, 0);
        const int64_t wakeAt = clock.GetCount() + int64_t(wake) * 1000000;
        if (display < wakeAt) {
            clock.SetCount(display);
            engine->OnTimer();
            display += 50000000;
        } else {
            clock.SetCount(wakeAt);
            engine->OnWake();
        }
    }
    ASSERT_EQ(engine->GetState(), STATE_STOPPED);

    StampedPort log(clock);
    // The tick player plays the same working file on its own clock, and its writes are stamped in
    // the same way for comparison.
    CTickPlayer player(log, clock);
    ASSERT_TRUE(player.Seek(File(), 0.0));
    player.SetWritable(true);
    player.StartClock(0.0, 1.0);
    const int64_t companionStart = clock.GetCount();
    CTickPlayer::Step result = CTickPlayer::Step::PLAYING;
    // Jumps the clock to each next tick and lets the player act only when it reports the tick due,
    // until it stops playing.
    while (result == CTickPlayer::Step::PLAYING) {
        clock.SetCount(player.GetNextTick());
        if (player.IsTickDue())
            result = player.Tick();
    }
    const std::vector<std::string> window = BurstTimes(stamped.bursts, windowStart);
    EXPECT_EQ(window, BurstTimes(log.bursts, companionStart));
    // Records on a tick go with it, those after it wait for the next: 0.019 and 0.038 at 50 ms.
    ASSERT_GE(window.size(), 2u);
    EXPECT_EQ(window[0], "0:a");
    EXPECT_EQ(window[1], "50:bce");
}

// Real time with generous bounds: chunks 20 ms apart are recorded with their own stamps and
// played back 20 ms apart, never joined.
TEST_F(TransportOnPty, PreciseTimingKeepsTwentyMillisecondGapsApartThroughRecordAndPlay)
{
    QTimer timer;
    CTransport& live = MakeLiveEngine(true, timer);
    auto pause = [](int ms) { WaitFor([] { return false; }, ms); };
    using Steady = std::chrono::steady_clock;

    live.OnRecord();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_OPENED] == 1; }));
    pause(100);
    const std::string letters = "ABCDEF";
    std::vector<Steady::time_point> written;
    for (char c : letters) {
        // Each byte is written 20 ms after the previous write, measured from the actual moment of
        // that write.
        if (!written.empty())
            std::this_thread::sleep_until(written.back() + std::chrono::milliseconds(20));
        ASSERT_TRUE(pty.WriteMaster(std::string(1, c)));
        written.push_back(Steady::now());
    }
    pause(100);
    live.Stop();
    ASSERT_TRUE(WaitFor([&] { return events[SERIAL_EVENT_CLOSED] == 1; }));
    std::vector<Rec> recorded = ReadBack();
    // Six records and the end marker. Any joined chunks would have lowered the count.
    ASSERT_EQ(recorded.size(), letters.size() + 1);

    live.OnPlay();
    std::vector<std::pair<std::string, Steady::time_point>> pieces;
    size_t got = 0;
    const auto deadline = Steady::now() + std::chrono::seconds(5);
    // Reads with a 2 ms wait, so records sent 20 ms apart come back as separate pieces. A piece
    // holding two letters means they went out joined.
    while (got < letters.size() && Steady::now() < deadline) {
        QCoreApplication::processEvents();
        const std::string piece = pty.ReadMaster(1, 2);
        if (!piece.empty()) {
            pieces.push_back({ piece, Steady::now() });
            got += piece.size();
        }
    }
    timer.stop();

    std::string joined;
    for (const auto& p : pieces)
        joined += p.first;
    EXPECT_EQ(joined, letters);
    ASSERT_EQ(pieces.size(), letters.size()) << "some records arrived joined";
    for (size_t i = 1; i < letters.size(); ++i) {
        const double recordedMs = (recorded[i].time - recorded[i - 1].time) * 1000.0;
        const double writtenMs
            = std::chrono::duration<double, std::milli>(written[i] - written[i - 1]).count();
        const double playedMs
            = std::chrono::duration<double, std::milli>(pieces[i].second - pieces[i - 1].second).count();
        // Both the recorded gaps and the played gaps must be within 15 ms of the gaps actually
        // written.
        EXPECT_NEAR(recordedMs, writtenMs, 15.0) << i;
        EXPECT_NEAR(playedMs, recordedMs, 15.0) << i;
    }
}

// Walks the engine's state table: every row is reached through the engine's own verbs and
// events. The search of a Play is over before the verb returns, so its rows end in Playing.
struct RuleCase {
    // The state the row starts from, reached through the verbs before the event.
    TransportState from;
    // The table event the verb is meant to raise.
    TransportEvent event;
    // Chooses which verb the test runs. The same text is shared by rows reached in the same way.
    const char* how;
    TransportState seen; // the state the verb leaves (inside the guard for "busy guard")
};

TEST_F(TransportPrecise, EveryRowOfTheStateTableIsReachedThroughTheVerbs)
{
    const RuleCase cases[] = {
        { STATE_STOPPED, EVENT_PLAY, "play", STATE_PLAYING },
        { STATE_BUSY, EVENT_START_FOUND, "play", STATE_PLAYING },
        { STATE_BUSY, EVENT_NOTHING_TO_PLAY, "play past the last record", STATE_STOPPED },
        { STATE_STOPPED, EVENT_RECORD, "record", STATE_RECORDING },
        { STATE_PLAYING, EVENT_STOP, "stop", STATE_STOPPED },
        { STATE_RECORDING, EVENT_STOP, "stop", STATE_STOPPED },
        { STATE_PLAYING, EVENT_END_OF_DATA, "tick past the end", STATE_STOPPED },
        { STATE_PLAYING, EVENT_OPEN_FAILED, "open failed", STATE_STOPPED },
        { STATE_RECORDING, EVENT_OPEN_FAILED, "open failed", STATE_STOPPED },
        { STATE_STOPPED, EVENT_BUSY_BEGIN, "busy guard", STATE_BUSY },
        { STATE_BUSY, EVENT_BUSY_END, "busy guard ends", STATE_STOPPED },
        { STATE_STOPPED, EVENT_SHUTDOWN, "shutdown", STATE_STOPPED },
        { STATE_PLAYING, EVENT_SHUTDOWN, "shutdown", STATE_STOPPED },
        { STATE_RECORDING, EVENT_SHUTDOWN, "shutdown", STATE_STOPPED },
        { STATE_BUSY, EVENT_SHUTDOWN, "shutdown", STATE_STOPPED },
    };
    // Checks that there is one case per table row, so a new row cannot go untested.
    ASSERT_EQ(std::size(cases), TRANSPORT_RULE_COUNT);
    for (const RuleCase& c : cases) {
        const std::string how = c.how;
        const TransportRule* rule = FindTransportRule(c.from, c.event);
        ASSERT_NE(rule, nullptr) << how;
        // The target of Play and busy-begin is not what the verb leaves: Play passes through the
        // busy search into Playing, and the guard's state is read inside its scope. Those rows are
        // checked only by what the engine shows.
        if (c.event != EVENT_PLAY && c.event != EVENT_BUSY_BEGIN) {
            EXPECT_EQ(rule->to, c.seen) << how;
        }
        MakeEngine(port, false, true);
        Load({ { 0.5, "a" }, { 2.0, "" } });
        prompts.answer = IUserPrompts::Answer::Yes;
        origin = clock.GetCount();
        // Brings the engine into the row's starting state. The OPENED event is skipped for
        // open-failed rows so the failure can arrive in its place.
        if (c.from == STATE_PLAYING && how != "play")
            engine->OnPlay();
        else if (c.from == STATE_RECORDING)
            engine->OnRecord();
        if (how != "open failed" && (c.from == STATE_PLAYING || c.from == STATE_RECORDING))
            engine->OnSerialEvent(SERIAL_EVENT_OPENED);
        TransportState seen = engine->GetState();
        if (how == "play") {
            engine->OnPlay();
        } else if (how == "play past the last record") {
            // The position is past the last record at 0.5 and past the end marker at 2.0, so the
            // search finds nothing to play and the engine stays stopped.
            engine->SetLength(5.0);
            engine->SetPosition(3.0);
            engine->OnPlay();
        } else if (how == "record") {
            engine->OnRecord();
        } else if (how == "stop") {
            engine->Stop();
        } else if (how == "tick past the end") {
            // 2.5 is past the length of 2.0, so this tick raises end of data.
            TickAt(2.5);
        } else if (how == "open failed") {
            engine->OnSerialEvent(SERIAL_EVENT_OPEN_FAILED);
        } else if (how == "busy guard") {
            // The state is read while the guard is alive; it ends with the guard's scope.
            CBusyGuard busy(*engine);
            EXPECT_TRUE(busy.IsActive());
            seen = engine->GetState();
        } else if (how == "busy guard ends") {
            {
                CBusyGuard busy(*engine);
            }
        } else if (how == "shutdown") {
            // From the busy state a guard is held while Shutdown runs, which checks that shutdown
            // also leaves the busy state.
            std::unique_ptr<CBusyGuard> busy;
            if (c.from == STATE_BUSY)
                busy = std::make_unique<CBusyGuard>(*engine);
            engine->Shutdown();
        }
        if (how != "busy guard")
            seen = engine->GetState();
        EXPECT_EQ(seen, c.seen) << how << " from " << int(c.from);
    }
    // An event the table has no row for changes nothing.
    MakeEngine(port, false, true);
    Load({ { 0.5, "a" }, { 2.0, "" } });
    engine->OnPlay();
    // A guard made while playing is refused: it reports itself inactive and leaves the state
    // unchanged, as the missing table row requires.
    CBusyGuard refused(*engine);
    EXPECT_FALSE(refused.IsActive());
    EXPECT_EQ(FindTransportRule(STATE_PLAYING, EVENT_RECORD), nullptr);
    EXPECT_EQ(engine->GetState(), STATE_PLAYING);
}

} // namespace
