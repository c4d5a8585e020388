#pragma once

#include "drainrule.h"
#include "playbackscheduler.h"
#include "recording.h"
#include "serialfile.h"
#include "tickplayer.h"
#include "velorinformat.h"

#include <QString>

enum class SerialEvent;

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

class CVelorinTempFile;
class IClock;
class ITimedSink;
class IUserPrompts;

enum TransportState : uint8_t {
    STATE_STOPPED = 0,
    STATE_PLAYING = 1,
    STATE_RECORDING = 2,
    // Seeking the start of a playback, or a timing tool rewriting the data: no transport command.
    STATE_BUSY = 3,
};

// What moves the transport from one state to another (the rows of TRANSPORT_RULES).
enum TransportEvent : uint8_t {
    EVENT_PLAY, // Play: the start record is sought
    EVENT_START_FOUND, // a record at or after the position was found
    EVENT_NOTHING_TO_PLAY, // none was
    EVENT_RECORD, // Record, confirmed or with no data to lose
    EVENT_STOP, // Stop, Space, or the port went away
    EVENT_END_OF_DATA, // playback reached the end without loop, or a loop found nothing
    EVENT_OPEN_FAILED, // the worker could not open the port
    EVENT_BUSY_BEGIN, // a timing tool, an import or an export takes the working data
    EVENT_BUSY_END,
    EVENT_SHUTDOWN, // the window goes away
};

// What the engine does on a row's way from one state to the next.
enum TransportAction : uint8_t {
    ACTION_SEEK_START, // rewind, skip records before the position ("Seeking start position...")
    ACTION_START_PLAYING, // ask for the port, set the time base (or hand the scheduler its start)
    ACTION_NONE,
    ACTION_START_RECORDING, // position and length 0, ask for the port, time base now
    ACTION_CANCEL_AND_CLOSE, // take back what was handed ahead, let go of the port
    ACTION_END_MARKER_AND_CLOSE, // take in what arrived, write the end marker, let go of the port
    ACTION_DRAIN_AND_CLOSE, // let go of the port once the last bytes are out
    ACTION_SHOW_OPEN_ERROR, // the worker's text for about three seconds; no close, no end marker
    ACTION_FORGET, // nothing runs any more
};

struct TransportRule {
    TransportState from;
    TransportEvent event;
    TransportState to;
    TransportAction action;
};

// Every state change of the engine, one row each. An event with no row for the state it meets
// changes nothing.
extern const TransportRule TRANSPORT_RULES[];
extern const size_t TRANSPORT_RULE_COUNT;
// The row for `event` in state `from`, or null.
const TransportRule* FindTransportRule(TransportState from, TransportEvent event);

constexpr int TRANSPORT_TICK_MS = 50;
constexpr int RECEIVE_CHUNK = 100;

// The step of the arrow keys, at any length of recording.
constexpr double MOVE_STEP_SECONDS = 1.0;

// How soon the window offers the worker bytes it could not take at the last tick.
constexpr int TRANSMIT_RETRY_MS = 5;

// The serial port worker as the transport sees it. The program's one is CSerialWndPort over
// CSerialWnd; its notifications reach CTransport::OnSerialEvent as queued calls on the GUI thread.
class ITransportPort {
public:
    virtual ~ITransportPort() = default;

    // Asynchronous: the result comes back as SERIAL_EVENT_OPENED or SERIAL_EVENT_OPEN_FAILED.
    // `port` is the name of the settings (COM1, ttyUSB0, or a path).
    virtual bool RequestOpen(const QString& port, int baud, int dataBits, int parity, int stopBits) = 0;
    virtual void RequestClose() = 0;
    // Queues what fits into the transmit queue and returns how many bytes were taken.
    virtual size_t Write(const unsigned char* data, size_t length) = 0;
    // False when the port is not open; otherwise `got` holds the bytes taken (possibly 0).
    virtual bool Read(unsigned char* buffer, size_t maxLength, size_t& got) = 0;
    virtual QString GetErrorText() = 0;
    // Whether everything written has left for the line; a port that cannot tell says false and
    // the end of a playback then waits as long as the slowest line could need.
    virtual bool IsTransmitDone() { return false; }
    // Bytes written that the line has not taken yet; 0 when the port cannot tell.
    virtual size_t GetTransmitBacklog() { return 0; }

    // Precise timing: where records are handed with their due times (on the engine's clock).
    // A port without one plays with the 50 ms tick.
    virtual ITimedSink* GetTimedSink() { return nullptr; }
    // As Read, for one received chunk, with the clock count at which it arrived; -1 when the
    // port cannot tell, and the recording then uses the position of the latest tick.
    virtual bool ReadStamped(unsigned char* buffer, size_t maxLength, size_t& got, int64_t& stamp)
    {
        stamp = -1;
        return Read(buffer, maxLength, got);
    }
    // The path another program has to open before `port` can carry anything (the virtual
    // port's other side, while no program holds it open); empty when nothing is missing.
    virtual QString MissingPeer(const QString& port)
    {
        (void)port;
        return QString();
    }
};

// What the transport shows in the main window. The window implements it; tests record the calls.
class ITransportView {
public:
    virtual ~ITransportView() = default;

    // The LCD display.
    virtual void SetLcdTime(double seconds) = 0;
    virtual void SetLcdPercent(unsigned level) = 0;
    virtual void SetLcdText(const QString& text) = 0;

    // The status strip: the permanent text, and a text shown for about three seconds.
    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetStatusTempText(const QString& text) = 0;
    // An error that stopped what the user asked for (the port refused to open, or went away):
    // the window shows the whole text until it is dismissed.
    virtual void ShowError(const QString& text) { SetStatusTempText(text); }

    // The position slider, one step per second, range 0 .. maximum. The engine keeps its own
    // copy of the slider's state and only ever hands over values inside the range. Setting these
    // must not come back as OnHScroll (the window reports user moves only).
    virtual void SetSliderRange(int maximum) = 0;
    virtual void SetSliderPosition(int position) = 0;
    virtual void SetSliderScale(int tickFrequency, int lineSize, int pageSize) = 0;

    // The document's modified flag; SetModified also refreshes the window title.
    virtual bool IsModified() const = 0;
    virtual void SetModified(bool modified) = 0;

    // A recording has begun in place of the recording that was there: the document is now an
    // untitled one, so that Save cannot put the new recording over the old file.
    virtual void RecordingReplacedDocument() { }

    // Play-and-quit mode: the port has been reported closed, the program ends.
    virtual void EndProgram() = 0;
    // Play-and-quit mode: the port could not be opened, so no close will ever come.
    virtual void EndProgramFailed(const QString& reason)
    {
        (void)reason;
        EndProgram();
    }
};

// The transport engine of the main window: plays the working data file out of the port with
// its recorded timing, records what the port receives, and keeps state, position and length.
// It knows no widget; the window drives it with its 50 ms timer, its commands and the worker's
// notifications, and shows what the view interface is given.
class CTransport : private ITickWriter {
public:
    // `clock` may be null for the steady clock. The references must outlive the engine.
    CTransport(ITransportPort& port, ITransportView& view, IUserPrompts& prompts, IClock* clock = nullptr);
    ~CTransport() override;
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    // "Enabled when" rules of the commands. Loop, Play/stop and the Move keys are always enabled.
    bool CanPlay() const;
    bool CanStop() const;
    bool CanRecord() const; // also enables the slider
    bool CanRewind() const;
    bool CanFastForward() const;
    bool CanChangeDevice() const;
    // The position can be moved: while stopped, and while playing (the playback goes on from
    // the new position). Also enables the slider, the timeline and the data view's Enter.
    bool CanSeek() const;

    // Commands. Each does nothing when its rule says disabled.
    void OnPlay();
    void Stop();
    void OnRecord();
    void OnLoop();
    void OnPlayStop();
    // Whether Esc may run Stop now: at once for a playback, but a recording only after a
    // question, since a stray Esc (one more than a menu needed to close) would end it by accident.
    bool ConfirmStopKey();
    void OnRewind();
    void OnFastForward();
    void OnMoveBack();
    void OnMoveForward();
    void OnPageBack();
    void OnPageForward();
    // The user moved the slider to `sliderPosition`.
    void OnHScroll(int sliderPosition);
    // Moves the position to `seconds`, limited to the recording. While playing, the playback
    // goes on from there at once: what was handed ahead is taken back and the records from the
    // new position on are sent, none twice and none left out.
    void SeekTo(double seconds);
    // The step of Page Up and Page Down: a tenth of the recording in whole seconds, at least 1 s.
    int GetPageStep() const;
    // The settings dialog ended with OK: take the settings and show the device text.
    void OnSerialDeviceAccepted(const QString& port, int baud, int dataBits, int parity, int stopBits);

    // The 50 ms transport timer: the display, and whatever the session needs now as well.
    void OnTimer();
    // How long until the session needs OnWake, in milliseconds; -1 when it waits for nothing
    // but the worker's reports. The window keeps a single-shot timer on it, so a playback is
    // fed when the worker needs it and not only when the display is refreshed.
    int GetWakeMs();
    // Hands the worker what the session needs now: the look-ahead of precise timing, the bytes
    // the transmit queue had no room for; ends a playback that reached its end.
    void OnWake();
    // The window drives the session with OnWake at GetWakeMs: the tick timing then sends on
    // its own 50 ms grid from the session's start, as the companion does, and OnTimer only
    // shows. Without it (tests that tick by hand) OnTimer sends as well.
    void SetWakeDriven(bool driven) { m_wakeDriven = driven; }
    // Whether the 50 ms timer has anything to do. While stopped with nothing left to show it
    // has not, and the window lets it rest.
    bool NeedsTick() const;
    // A notification of the worker (SERIAL_EVENT_* of serialwnd.h).
    void OnSerialEvent(SerialEvent code);
    // The other side of the virtual port may have opened or closed it: a Play or Record that
    // waits for it goes ahead once it is open.
    void OnPeerChanged();
    // The path a Play or Record waits for another program to open; empty when none waits.
    const QString& GetWaitingForPeer() const { return m_waitingPeer; }
    // Whether the session's clock runs: the port was reported open. Before that a Play or
    // Record waits, the position stays, and nothing is handed to the worker.
    bool IsRunning() const { return m_running; }
    // Range, scale and position of the slider from the length and the position.
    void UpdateSlider();

    // The device text of the LCD, for example COM1:9600,8,N,1 (a long path by its short name).
    QString FormatDeviceText() const;
    // The line settings alone, for example 9600,8,N,1: those Play uses.
    QString FormatLineSettings() const;
    static QString FormatLine(int baud, int dataBits, int parity, int stopBits);
    void SetDeviceSettings(const QString& port, int baud, int dataBits, int parity, int stopBits);
    // Line settings that Play uses on the device's port instead of the device's own (a
    // recording's); a baud of 0 means the device's. The line settings texts above show them.
    void SetPlayLine(const VelorinLineSettings& line) { m_playLine = line; }
    const VelorinLineSettings& GetPlayLine() const { return m_playLine; }
    const QString& GetPort() const { return m_port; }
    int GetBaud() const { return m_baud; }
    int GetDataBits() const { return m_dataBits; }
    int GetParity() const { return m_parity; }
    int GetStopBits() const { return m_stopBits; }

    TransportState GetState() const { return m_state; }
    // Puts the engine into a state without its port or data; for tests that need one. The
    // program's own code goes through the verbs (commands, CBusyGuard, ReplaceData, Shutdown).
    void SetState(TransportState state) { m_state = state; }

    // The working data now holds a recording of `length` seconds, played from its start.
    void ReplaceData(double length);
    // The window goes away: nothing plays or records any more; the port is the worker's to close.
    void Shutdown();
    double GetPosition() const { return m_position; }
    void SetPosition(double position) { m_position = position; }
    double GetLength() const { return m_recording.GetLength(); }
    void SetLength(double length) { m_recording.SetLength(length); }
    unsigned GetActivity() const { return m_activity; }
    // Every byte recorded since the engine was made; the strip shows the growth.
    uint64_t GetRecordedBytes() const { return m_recordedBytes; }
    bool GetLoop() const { return m_loop; }
    void SetLoop(bool loop);
    bool GetQuitWhenClosed() const { return m_quitWhenClosed; }
    void SetQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }

    // Precise timing: each record leaves at its own time and each received chunk is stamped
    // when it arrived. Off, the 50 ms tick decides both. A change applies from the next Play
    // or Record.
    bool GetPreciseTiming() const { return m_precise; }
    void SetPreciseTiming(bool precise) { m_precise = precise; }
    // Playback speed, limited to 0.1..16; a change while playing keeps the position.
    double GetSpeed() const { return m_speed; }
    void SetSpeed(double speed);

    // The recording played and recorded, held here: its working data file and length.
    CRecording& GetRecording() { return m_recording; }
    const CRecording& GetRecording() const { return m_recording; }
    // The working data file, owned by the recording. Replacing it destroys the old object, which
    // deletes its file from the disk.
    CVelorinTempFile* GetWorkingFile() const { return m_recording.GetWorkingFile(); }
    void SetWorkingFile(std::unique_ptr<CVelorinTempFile> file);
    // Throws the recorded data away: the working file starts over empty under the same name.
    void ClearWorkingFile();

    // The slider as last handed to the view.
    int GetSliderPosition() const { return m_sliderPos; }
    int GetSliderMaximum() const { return m_sliderMax; }
    int GetLineSize() const { return m_lineSize; }
    int GetPageSize() const { return m_pageSize; }
    int GetTickFrequency() const { return m_tickFrequency; }

    // Playback bytes the transmit queue had no room for yet; they go before any later record.
    size_t GetPendingBytes() const { return m_ticks.GetPendingBytes(); }
    // After the end of a playback: the port is kept open until its last bytes have gone out.
    bool IsDraining() const { return m_draining; }
    // Between two ticks: offers the worker the playback bytes it had no room for. True while
    // some still wait on an open port, so the caller tries again after TRANSMIT_RETRY_MS.
    // Without it a playback could send only one transmit queue a tick, about 20 KB/s, and fast
    // lines would fall ever further behind their recording.
    bool RetryTransmit();

private:
    friend class CBusyGuard;
    // Looks up the row for `event`; with one, moves to its state and returns true. The verbs
    // carry out the row's action around it.
    bool Fire(TransportEvent event);
    void RequestOpen();
    void FinishPlayback();
    void DrainTick();
    // Stops waiting for the last bytes of a playback and lets go of the port.
    void EndDrain();
    void OnDeviceLost();
    void OnPortOpened();
    void OnPortClosed();
    void OnOpenFailed();
    void ReceiveData();
    double RecordPosition(int64_t count) const;
    // One step of the playback: records due, the look-ahead, the end.
    void PlayTick();
    void SetPortOpen(bool open);
    // The tick timing's bytes go to the worker.
    size_t Write(const unsigned char* data, size_t length) override;
    // The port was reported open: the session's clock starts now, from the position.
    void StartSession();
    // Reads the working data up to the first record at or after `position`, for the tick timing.
    bool SeekRecord(double position);
    void RestartPlayback(double position);
    void MoveBy(double seconds, const char* trace);
    void PreciseTick();
    // The working file could not take recorded data: the recording ends with what it kept.
    void OnWriteFailure();
    void SetSliderPos(double seconds);

    ITransportPort& m_serial;
    ITransportView& m_view;
    IUserPrompts& m_prompts;
    std::unique_ptr<IClock> m_ownClock;
    IClock& m_clock;
    CTickPlayer m_ticks;
    bool m_wakeDriven = false;

    TransportState m_state = STATE_STOPPED;
    double m_position = 0.0;
    uint32_t m_activity = 0;
    uint64_t m_recordedBytes = 0;
    bool m_loop = false;
    CRecording m_recording;
    int64_t m_startCount = 0;
    int64_t m_lastCount = 0;
    int64_t m_frequency = 1;

    QString m_port = QStringLiteral("COM1");
    int m_baud = 9600;
    int m_dataBits = 8;
    int m_parity = 256;
    int m_stopBits = 0;
    VelorinLineSettings m_playLine { 0 };
    bool m_quitWhenClosed = false;

    bool m_precise = true;
    double m_speed = 1.0;
    // The timing of the session running now (the setting may change meanwhile).
    bool m_sessionPrecise = false;
    std::unique_ptr<CPlaybackScheduler> m_scheduler;
    // Record times never go back, even when a chunk was stamped before the one before it.
    double m_lastRecordTime = 0.0;
    // What the LCD shows, so that a stopped engine knows whether a tick still has to show more.
    double m_shownTime = -1.0;
    unsigned m_shownPercent = 0;

    // Bytes are handed to the worker only while it has reported the port open.
    bool m_portOpen = false;
    // The session's clock runs (see IsRunning).
    bool m_running = false;
    // Record confirmed over existing data: the data is cleared once the port has opened, so a
    // port that cannot be opened leaves the recording that was there.
    bool m_clearOnStart = false;
    // The path waited for (see GetWaitingForPeer).
    QString m_waitingPeer;
    // Playback reached its end: the port stays open until the last bytes have gone out.
    bool m_draining = false;
    CDrainRule m_drain;
    // Why the port went away; the close report that follows would otherwise hide it at once.
    QString m_lostReason;
    // "Cannot write recording data: <reason>" after a write failure, until the next action.
    QString m_writeFailure;

    int m_sliderMax = 0;
    int m_sliderPos = 0;
    int m_tickFrequency = 1;
    int m_lineSize = 1;
    int m_pageSize = 1;
};

// Keeps the transport busy for as long as it lives: no transport command is enabled meanwhile.
// A transport that was not stopped stays as it is, and IsActive says so.
class CBusyGuard {
public:
    explicit CBusyGuard(CTransport& transport);
    ~CBusyGuard();
    CBusyGuard(const CBusyGuard&) = delete;
    CBusyGuard& operator=(const CBusyGuard&) = delete;

    bool IsActive() const { return m_active; }

private:
    CTransport& m_transport;
    bool m_active;
};

// Why there is no working data file: the private working folder could not be made.
QString WorkingFileFailureText();
