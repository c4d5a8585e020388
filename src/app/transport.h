#pragma once

#include "serialfile.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

class CVelorinTempFile;
class IClock;
class IUserPrompts;

enum TransportState : uint8_t {
    STATE_STOPPED = 0,
    STATE_PLAYING = 1,
    STATE_RECORDING = 2,
    // Seeking the start of a playback, or a timing tool rewriting the data: no transport command.
    STATE_BUSY = 3,
};

constexpr int TRANSPORT_TICK_MS = 50;
constexpr int RECEIVE_CHUNK = 100;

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

    // The position slider, one step per second, range 0 .. maximum. The engine keeps its own
    // copy of the slider's state and only ever hands over values inside the range. Setting these
    // must not come back as OnHScroll (the window reports user moves only).
    virtual void SetSliderRange(int maximum) = 0;
    virtual void SetSliderPosition(int position) = 0;
    virtual void SetSliderScale(int tickFrequency, int lineSize, int pageSize) = 0;

    // The document's modified flag; SetModified also refreshes the window title.
    virtual bool IsModified() const = 0;
    virtual void SetModified(bool modified) = 0;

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
class CTransport {
public:
    // `clock` may be null for the steady clock. The references must outlive the engine.
    CTransport(ITransportPort& port, ITransportView& view, IUserPrompts& prompts, IClock* clock = nullptr);
    ~CTransport();
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    // "Enabled when" rules of the commands. Loop, Play/stop and the Move keys are always enabled.
    bool CanPlay() const;
    bool CanStop() const;
    bool CanRecord() const; // also enables the slider
    bool CanRewind() const;
    bool CanFastForward() const;
    bool CanChangeDevice() const;

    // Commands. Each does nothing when its rule says disabled.
    void OnPlay();
    void Stop();
    void OnRecord();
    void OnLoop() { m_loop = !m_loop; }
    void OnPlayStop();
    void OnRewind();
    void OnFastForward();
    void OnMoveBack();
    void OnMoveForward();
    void OnPageBack();
    void OnPageForward();
    // The user moved the slider to `sliderPosition`.
    void OnHScroll(int sliderPosition);
    // The settings dialog ended with OK: take the settings and show the device text.
    void OnSerialDeviceAccepted(const QString& port, int baud, int dataBits, int parity, int stopBits);

    // The 50 ms transport timer.
    void OnTimer();
    // A notification of the worker (SERIAL_EVENT_* of serialwnd.h).
    void OnSerialEvent(int code);
    // Range, scale and position of the slider from the length and the position.
    void UpdateSlider();

    // The device text of the LCD, for example COM1:9600,8,N,1.
    QString FormatDeviceText() const;
    void SetDeviceSettings(const QString& port, int baud, int dataBits, int parity, int stopBits);
    const QString& GetPort() const { return m_port; }
    int GetBaud() const { return m_baud; }
    int GetDataBits() const { return m_dataBits; }
    int GetParity() const { return m_parity; }
    int GetStopBits() const { return m_stopBits; }

    TransportState GetState() const { return m_state; }
    void SetState(TransportState state) { m_state = state; }
    double GetPosition() const { return m_position; }
    void SetPosition(double position) { m_position = position; }
    double GetLength() const { return m_length; }
    void SetLength(double length) { m_length = length; }
    unsigned GetActivity() const { return m_activity; }
    // Every byte recorded since the engine was made; the strip shows the growth.
    uint64_t GetRecordedBytes() const { return m_recordedBytes; }
    bool GetLoop() const { return m_loop; }
    void SetLoop(bool loop) { m_loop = loop; }
    bool GetQuitWhenClosed() const { return m_quitWhenClosed; }
    void SetQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }

    // The working data file, owned here. Replacing it destroys the old object, which deletes
    // its file from the disk.
    CVelorinTempFile* GetWorkingFile() const { return m_workingFile.get(); }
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
    size_t GetPendingBytes() const { return m_pending.size(); }
    // After the end of a playback: the port is kept open until its last bytes have gone out.
    bool IsDraining() const { return m_draining; }
    // Between two ticks: offers the worker the playback bytes it had no room for. True while
    // some still wait on an open port, so the caller tries again after TRANSMIT_RETRY_MS.
    // Without it a playback could send only one transmit queue a tick, about 20 KB/s, and fast
    // lines would fall ever further behind their recording.
    bool RetryTransmit();

private:
    void RequestOpen();
    void FinishPlayback();
    void DrainTick();
    // Stops waiting for the last bytes of a playback and lets go of the port.
    void EndDrain();
    void OnDeviceLost();
    void SendRecord(const SerialRecord& record);
    void FlushPending();
    void ReceiveData();
    void SetSliderPos(double seconds);
    void MoveSlider(int delta, const char* trace);

    ITransportPort& m_serial;
    ITransportView& m_view;
    IUserPrompts& m_prompts;
    std::unique_ptr<IClock> m_ownClock;
    IClock& m_clock;

    TransportState m_state = STATE_STOPPED;
    double m_position = 0.0;
    double m_length = 0.0;
    uint32_t m_activity = 0;
    uint64_t m_recordedBytes = 0;
    bool m_loop = false;
    std::unique_ptr<CVelorinTempFile> m_workingFile;
    CSerialRecord m_nextRecord;
    int64_t m_startCount = 0;
    int64_t m_lastCount = 0;
    int64_t m_frequency = 1;

    QString m_port = QStringLiteral("COM1");
    int m_baud = 9600;
    int m_dataBits = 8;
    int m_parity = 256;
    int m_stopBits = 0;
    bool m_quitWhenClosed = false;

    // Bytes are handed to the worker only while it has reported the port open.
    bool m_portOpen = false;
    std::deque<unsigned char> m_pending;
    // Playback reached its end: the port stays open until the last bytes have gone out.
    bool m_draining = false;
    bool m_drainTimed = false;
    int64_t m_drainDeadline = 0;
    // Why the port went away; the close report that follows would otherwise hide it at once.
    QString m_lostReason;

    int m_sliderMax = 0;
    int m_sliderPos = 0;
    int m_tickFrequency = 1;
    int m_lineSize = 1;
    int m_pageSize = 1;
};
