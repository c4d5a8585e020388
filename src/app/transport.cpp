#include "transport.h"

#include "clock.h"
#include "devicename.h"
#include "networkportname.h"
#include "serialwnd.h"
#include "trace.h"
#include "userprompts.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Whole seconds for the slider, toward zero and inside what an int holds.
int SliderSeconds(double seconds)
{
    if (!(seconds > 0.0))
        return 0;
    if (seconds >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(seconds);
}

} // namespace

const TransportRule TRANSPORT_RULES[] = {
    { STATE_STOPPED, EVENT_PLAY, STATE_BUSY, ACTION_SEEK_START },
    { STATE_BUSY, EVENT_START_FOUND, STATE_PLAYING, ACTION_START_PLAYING },
    { STATE_BUSY, EVENT_NOTHING_TO_PLAY, STATE_STOPPED, ACTION_NONE },
    { STATE_STOPPED, EVENT_RECORD, STATE_RECORDING, ACTION_START_RECORDING },
    { STATE_PLAYING, EVENT_STOP, STATE_STOPPED, ACTION_CANCEL_AND_CLOSE },
    { STATE_RECORDING, EVENT_STOP, STATE_STOPPED, ACTION_END_MARKER_AND_CLOSE },
    { STATE_PLAYING, EVENT_END_OF_DATA, STATE_STOPPED, ACTION_DRAIN_AND_CLOSE },
    { STATE_PLAYING, EVENT_OPEN_FAILED, STATE_STOPPED, ACTION_SHOW_OPEN_ERROR },
    { STATE_RECORDING, EVENT_OPEN_FAILED, STATE_STOPPED, ACTION_SHOW_OPEN_ERROR },
    { STATE_STOPPED, EVENT_BUSY_BEGIN, STATE_BUSY, ACTION_NONE },
    { STATE_BUSY, EVENT_BUSY_END, STATE_STOPPED, ACTION_NONE },
    { STATE_STOPPED, EVENT_SHUTDOWN, STATE_STOPPED, ACTION_FORGET },
    { STATE_PLAYING, EVENT_SHUTDOWN, STATE_STOPPED, ACTION_FORGET },
    { STATE_RECORDING, EVENT_SHUTDOWN, STATE_STOPPED, ACTION_FORGET },
    { STATE_BUSY, EVENT_SHUTDOWN, STATE_STOPPED, ACTION_FORGET },
};
const size_t TRANSPORT_RULE_COUNT = std::size(TRANSPORT_RULES);

const TransportRule* FindTransportRule(TransportState from, TransportEvent event)
{
    for (const TransportRule& rule : TRANSPORT_RULES) {
        if (rule.from == from && rule.event == event)
            return &rule;
    }
    return nullptr;
}

CBusyGuard::CBusyGuard(CTransport& transport)
    : m_transport(transport)
    , m_active(transport.Fire(EVENT_BUSY_BEGIN))
{
}

CBusyGuard::~CBusyGuard()
{
    if (m_active)
        m_transport.Fire(EVENT_BUSY_END);
}

bool CTransport::Fire(TransportEvent event)
{
    const TransportRule* rule = FindTransportRule(m_state, event);
    if (rule == nullptr)
        return false;
    m_state = rule->to;
    return true;
}

void CTransport::ReplaceData(double length)
{
    m_position = 0.0;
    m_recording.SetLength(length);
    UpdateSlider();
}

void CTransport::Shutdown()
{
    if (m_sessionPrecise && m_scheduler != nullptr)
        m_scheduler->Stop();
    m_running = false;
    m_waitingPeer.clear();
    Fire(EVENT_SHUTDOWN);
    m_ticks.ClearPending();
    m_draining = false;
}

CTransport::CTransport(ITransportPort& port, ITransportView& view, IUserPrompts& prompts, IClock* clock)
    : m_serial(port)
    , m_view(view)
    , m_prompts(prompts)
    , m_ownClock(clock == nullptr ? std::make_unique<CSteadyClock>() : nullptr)
    , m_clock(clock == nullptr ? *m_ownClock : *clock)
    , m_ticks(*this, m_clock)
{
    if (ITimedSink* sink = m_serial.GetTimedSink())
        m_scheduler = std::make_unique<CPlaybackScheduler>(*sink, m_clock);
}

CTransport::~CTransport() = default;

bool CTransport::CanPlay() const
{
    return m_state == STATE_STOPPED && m_recording.GetLength() != 0.0;
}

bool CTransport::CanStop() const
{
    return m_state == STATE_PLAYING || m_state == STATE_RECORDING;
}

bool CTransport::CanRecord() const
{
    return m_state == STATE_STOPPED;
}

bool CTransport::CanRewind() const
{
    return CanSeek() && m_position != 0.0;
}

bool CTransport::CanFastForward() const
{
    return CanSeek() && m_position < m_recording.GetLength();
}

bool CTransport::CanSeek() const
{
    return m_state == STATE_STOPPED || m_state == STATE_PLAYING;
}

bool CTransport::CanChangeDevice() const
{
    return m_state == STATE_STOPPED;
}

void CTransport::SetWorkingFile(std::unique_ptr<CVelorinTempFile> file)
{
    m_recording.SetWorkingFile(std::move(file));
}

void CTransport::ClearWorkingFile()
{
    m_recording.ClearWorkingFile();
}

void CTransport::RequestOpen()
{
    m_lostReason.clear();
    m_writeFailure.clear();
    // The virtual port carries nothing until a program holds its other side: bytes sent
    // before would be lost for a program that connects late, so the session waits for it.
    m_waitingPeer = m_serial.MissingPeer(m_port);
    if (!m_waitingPeer.isEmpty()) {
        m_view.SetStatusText(QStringLiteral("Waiting for a program to open ") + m_waitingPeer);
        return;
    }
    // A port still open means the close of an earlier session has not been served yet; its
    // SERIAL_EVENT_CLOSED will ask again (OnSerialEvent).
    if (m_state == STATE_PLAYING && m_playLine.baud != 0)
        m_serial.RequestOpen(m_port, static_cast<int>(m_playLine.baud), m_playLine.dataBits,
            m_playLine.parity, m_playLine.stopBits);
    else
        m_serial.RequestOpen(m_port, m_baud, m_dataBits, m_parity, m_stopBits);
}

void CTransport::OnPeerChanged()
{
    if (m_waitingPeer.isEmpty() || (m_state != STATE_PLAYING && m_state != STATE_RECORDING))
        return;
    if (m_serial.MissingPeer(m_port).isEmpty()) {
        m_view.SetStatusText(QString());
        RequestOpen();
    }
}

void CTransport::EndDrain()
{
    if (!m_draining)
        return;
    m_draining = false;
    m_ticks.ClearPending();
    m_serial.RequestClose();
}

void CTransport::OnPlay()
{
    if (!CanPlay() || m_recording.GetWorkingFile() == nullptr)
        return;
    EndDrain();
    if (m_position >= m_recording.GetLength()) {
        m_position = 0.0;
        SetSliderPos(0.0);
    }
    m_sessionPrecise = m_precise && m_scheduler != nullptr;
    m_view.SetStatusText(QStringLiteral("Seeking start position..."));
    Fire(EVENT_PLAY);
    const bool found = SeekRecord(m_position);
    m_view.SetStatusText(QString());
    if (!found) {
        Fire(EVENT_NOTHING_TO_PLAY);
        return;
    }
    Fire(EVENT_START_FOUND);
    m_ticks.ClearPending();
    m_running = false;
    // Nothing is handed to the worker before it reports the port open (StartSession): a port
    // that cannot be opened then leaves nothing behind that a later playback would send first.
    RequestOpen();
}

bool CTransport::SeekRecord(double position)
{
    return m_ticks.Seek(*m_recording.GetWorkingFile(), position);
}

void CTransport::StartSession()
{
    m_frequency = m_clock.GetFrequency();
    m_lastCount = m_clock.GetCount();
    m_running = true;
    if (m_state == STATE_RECORDING) {
        if (m_clearOnStart) {
            // Only now that the port is there is the old recording given up for the new one.
            ClearWorkingFile();
            m_view.RecordingReplacedDocument();
            m_clearOnStart = false;
        }
        m_lastRecordTime = 0.0;
        m_position = 0.0;
        m_recording.SetLength(0.0);
        m_startCount = m_lastCount;
        UpdateSlider();
        return;
    }
    if (m_sessionPrecise) {
        // The scheduler hands the records from the position on to the worker with their due
        // times, counted from now.
        if (!m_scheduler->Start(*m_recording.GetWorkingFile(), m_position, m_speed, m_loop)) {
            m_position = m_recording.GetLength();
            FinishPlayback();
        }
        return;
    }
    m_ticks.StartClock(m_position, m_speed);
}

void CTransport::SeekTo(double seconds)
{
    if (!CanSeek() || std::isnan(seconds))
        return;
    const double target = std::clamp(seconds, 0.0, std::max(m_recording.GetLength(), 0.0));
    if (m_state == STATE_PLAYING && m_running) {
        RestartPlayback(target);
        return;
    }
    // Stopped, or a playback that waits for its port: it starts from here.
    m_position = target;
    SetSliderPos(target);
}

void CTransport::RestartPlayback(double position)
{
    if (m_recording.GetWorkingFile() == nullptr)
        return;
    bool found;
    if (m_sessionPrecise) {
        // Whatever was handed ahead and is not due yet is taken back; what was due has gone.
        m_scheduler->Stop();
        found = m_scheduler->Start(*m_recording.GetWorkingFile(), position, m_speed, m_loop);
    } else {
        found = SeekRecord(position);
        m_lastCount = m_clock.GetCount();
        m_ticks.StartClock(position, m_speed);
    }
    m_position = position;
    if (!found) {
        m_position = m_recording.GetLength();
        FinishPlayback();
        return;
    }
    SetSliderPos(m_position);
}

void CTransport::PreciseTick()
{
    m_scheduler->Refill();
    if (m_scheduler->TakeDueCount() > 0)
        m_activity = 100;
    if (m_scheduler->IsFinished()) {
        // Without loop the end was reached; with loop the data held nothing after rewinding.
        m_position = m_loop ? 0.0 : m_recording.GetLength();
        FinishPlayback();
        return;
    }
    m_position = m_scheduler->GetPosition();
}

double CTransport::RecordPosition(int64_t count) const
{
    return static_cast<double>(count - m_startCount) / static_cast<double>(m_frequency);
}

void CTransport::SetSpeed(double speed)
{
    speed = CPlaybackScheduler::ClampSpeed(speed);
    if (m_state == STATE_PLAYING && m_sessionPrecise) {
        m_scheduler->SetSpeed(speed);
    } else if (m_state == STATE_PLAYING && m_running) {
        // The tick's time base moves so that the position goes on from where it is.
        m_lastCount = m_clock.GetCount();
        m_ticks.SetSpeed(speed);
        m_position = m_ticks.GetPosition();
    }
    m_speed = speed;
}

void CTransport::OnLoop()
{
    SetLoop(!m_loop);
}

void CTransport::SetLoop(bool loop)
{
    m_loop = loop;
    m_ticks.SetLoop(loop);
    if (m_state == STATE_PLAYING && m_sessionPrecise)
        m_scheduler->SetLoop(loop);
}

void CTransport::Stop()
{
    const TransportRule* rule = FindTransportRule(m_state, EVENT_STOP);
    if (!CanStop() || rule == nullptr)
        return;
    if (rule->action == ACTION_CANCEL_AND_CLOSE && m_sessionPrecise && m_running)
        m_position = std::min(m_scheduler->Stop(), m_recording.GetLength());
    // A recording whose port never opened has recorded nothing and cleared nothing.
    if (rule->action == ACTION_END_MARKER_AND_CLOSE && m_recording.GetWorkingFile() != nullptr && m_running) {
        // Bytes that arrived before the stop but whose notification is still queued belong to
        // the recording, before its end marker.
        ReceiveData();
        if (m_state != STATE_RECORDING)
            return; // a write failure ended the recording already
        if (m_sessionPrecise) {
            // The recording ends now, not at the last tick, and after its last chunk.
            m_position
                = std::max(RecordTimeOf(m_clock.GetCount(), m_startCount, m_frequency), m_lastRecordTime);
            m_recording.SetLength(std::max(m_recording.GetLength(), m_position));
        }
        if (!m_recording.GetWorkingFile()->AppendEndMarker(m_position)) {
            OnWriteFailure();
            return;
        }
        m_view.SetModified(true);
    }
    Fire(EVENT_STOP);
    // Stop is a pause: what was due but not yet handed to the worker is not sent any more.
    m_ticks.ClearPending();
    m_draining = false;
    m_running = false;
    m_clearOnStart = false;
    m_waitingPeer.clear();
    // The port is being let go: nothing more goes to it, whatever a next session asks.
    SetPortOpen(false);
    m_serial.RequestClose();
    UpdateSlider();
}

bool CTransport::ConfirmStopKey()
{
    if (m_state != STATE_RECORDING)
        return true;
    return m_prompts.Ask(QStringLiteral("Esc stops the recording.\r\nDo you want to stop recording?"))
        == IUserPrompts::Answer::Yes;
}

void CTransport::FinishPlayback()
{
    if (m_sessionPrecise)
        m_scheduler->Stop();
    m_running = false;
    Fire(EVENT_END_OF_DATA);
    UpdateSlider();
    // The last records are often due in the same tick as the end marker; closing at once would
    // cut them off in the worker's queue. The port closes once everything has gone out.
    m_draining = true;
    m_drain.Start(m_clock.GetCount(), m_clock.GetFrequency(), m_baud);
    DrainTick();
}

void CTransport::DrainTick()
{
    m_ticks.Flush();
    const bool done = (m_ticks.GetPendingBytes() == 0) && m_serial.IsTransmitDone();
    if (m_portOpen
        && !m_drain.IsOver(
            m_clock.GetCount(), done, m_ticks.GetPendingBytes() + m_serial.GetTransmitBacklog()))
        return;
    EndDrain();
}

void CTransport::OnRecord()
{
    if (!CanRecord())
        return;
    if (m_recording.GetWorkingFile() == nullptr) {
        m_view.SetStatusText(WorkingFileFailureText());
        return;
    }
    bool clear = false;
    if (m_recording.GetLength() != 0.0) {
        const QString question = QStringLiteral(
            "Starting to record will clear existing data.\r\nAre you sure you want to continue?");
        if (m_prompts.Ask(question) != IUserPrompts::Answer::Yes)
            return;
        clear = true;
    }
    EndDrain();
    m_sessionPrecise = m_precise;
    m_lastRecordTime = 0.0;
    Fire(EVENT_RECORD);
    // The data that was there stays until the port has opened (StartSession).
    m_clearOnStart = clear;
    m_running = false;
    m_ticks.ClearPending();
    RequestOpen();
}

void CTransport::OnPlayStop()
{
    if (m_state == STATE_PLAYING || m_state == STATE_RECORDING)
        Stop();
    else if (m_recording.GetLength() > 0.0 && m_state != STATE_BUSY)
        OnPlay();
}

void CTransport::OnRewind()
{
    if (CanRewind())
        SeekTo(0.0);
}

void CTransport::OnFastForward()
{
    if (CanFastForward())
        SeekTo(m_recording.GetLength());
}

int CTransport::GetPageStep() const
{
    const double tenth = std::floor(m_recording.GetLength() / 10.0);
    if (!(tenth >= 1.0))
        return 1;
    return tenth >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(tenth);
}

void CTransport::MoveBy(double seconds, const char* trace)
{
    if (!CanSeek())
        return;
    Trace("%s", trace);
    // From where the playback is now, not where the last tick saw it.
    if (m_state == STATE_PLAYING && m_running)
        m_position = m_sessionPrecise ? m_scheduler->GetPosition() : m_ticks.PositionAt(m_clock.GetCount());
    double target = m_position + seconds;
    // Forward steps end at the last whole second, as the slider's range does, and never go
    // back from a position already past it.
    if (seconds > 0.0)
        target = std::min(target, std::max(m_position, std::floor(m_recording.GetLength())));
    SeekTo(std::max(target, 0.0));
}

void CTransport::OnMoveBack()
{
    MoveBy(-MOVE_STEP_SECONDS, "Move back\r\n");
}

void CTransport::OnMoveForward()
{
    MoveBy(MOVE_STEP_SECONDS, "Move fwd\r\n");
}

void CTransport::OnPageBack()
{
    MoveBy(-GetPageStep(), "Move back\r\n");
}

void CTransport::OnPageForward()
{
    MoveBy(GetPageStep(), "Move fwd\r\n");
}

void CTransport::OnHScroll(int sliderPosition)
{
    // Anything but a stopped or playing engine: an echo of our own updates.
    if (!CanSeek())
        return;
    const int position = std::clamp(sliderPosition, 0, m_sliderMax);
    m_sliderPos = position;
    SeekTo(position);
}

void CTransport::OnSerialDeviceAccepted(const QString& port, int baud, int dataBits, int parity, int stopBits)
{
    if (!CanChangeDevice())
        return;
    SetDeviceSettings(port, baud, dataBits, parity, stopBits);
    m_view.SetLcdText(FormatDeviceText());
}

void CTransport::SetDeviceSettings(const QString& port, int baud, int dataBits, int parity, int stopBits)
{
    m_port = port;
    m_baud = baud;
    m_dataBits = dataBits;
    m_parity = parity;
    m_stopBits = stopBits;
}

QString CTransport::FormatDeviceText() const
{
    // The line of a raw TCP port is set up at the server; what is stored here does not reach it.
    if (NetworkPortName::Parse(m_port.toStdString()).kind == NetworkPortName::Kind::TCP)
        return ShortDeviceName(m_port) + QStringLiteral(":raw TCP, server's line");
    const QString text = ShortDeviceName(m_port) + QLatin1Char(':') + FormatLineSettings();
    return m_playLine.baud != 0 ? text + QStringLiteral(" (file)") : text;
}

QString CTransport::FormatLineSettings() const
{
    if (m_playLine.baud != 0)
        return FormatLine(
            static_cast<int>(m_playLine.baud), m_playLine.dataBits, m_playLine.parity, m_playLine.stopBits);
    return FormatLine(m_baud, m_dataBits, m_parity, m_stopBits);
}

QString CTransport::FormatLine(int baud, int dataBits, int parityCode, int stopBits)
{
    LineSettings line;
    line.baud = baud;
    line.dataBits = static_cast<uint8_t>(dataBits);
    line.parity
        = static_cast<uint8_t>(parityCode >= 0 && parityCode <= PARITY_SPACE ? parityCode : PARITY_NONE);
    line.stopBits = static_cast<uint8_t>(stopBits >= 0 && stopBits <= STOPBITS_TWO ? stopBits : 3);
    return QString::fromStdString(line.Format());
}

void CTransport::SetSliderPos(double seconds)
{
    m_sliderPos = std::min(SliderSeconds(seconds), m_sliderMax);
    m_view.SetSliderPosition(m_sliderPos);
}

void CTransport::UpdateSlider()
{
    m_sliderMax = SliderSeconds(m_recording.GetLength());
    m_view.SetSliderRange(m_sliderMax);
    SetSliderPos(m_position);
    if (m_recording.GetLength() < 60.0)
        m_tickFrequency = 1;
    else if (m_recording.GetLength() < 3600.0)
        m_tickFrequency = 60;
    else
        m_tickFrequency = 3600;
    // A click beside the knob steps as Page Up and Page Down do.
    m_lineSize = static_cast<int>(MOVE_STEP_SECONDS);
    m_pageSize = GetPageStep();
    m_view.SetSliderScale(m_tickFrequency, m_lineSize, m_pageSize);
}

int CTransport::GetWakeMs()
{
    if (m_draining)
        return static_cast<int>(CDrainRule::CHECK_SECONDS * 1000.0);
    const bool playing = m_state == STATE_PLAYING && m_running;
    // Bytes the transmit queue had no room for.
    const int retry = m_portOpen && m_ticks.GetPendingBytes() > 0 ? TRANSMIT_RETRY_MS : TRANSPORT_TICK_MS * 2;
    if (!playing)
        return retry < TRANSPORT_TICK_MS * 2 ? retry : -1;
    const int64_t next = m_sessionPrecise ? m_scheduler->GetNextRefill() : m_ticks.GetNextTick();
    const int64_t perMs = std::max<int64_t>(m_clock.GetFrequency() / 1000, 1);
    const int64_t wait = std::max<int64_t>(next - m_clock.GetCount(), 0);
    return static_cast<int>(std::min<int64_t>((wait + perMs - 1) / perMs, retry));
}

void CTransport::OnWake()
{
    if (m_draining) {
        DrainTick();
        return;
    }
    m_ticks.Flush();
    if (m_state != STATE_PLAYING || !m_running)
        return;
    if (m_sessionPrecise || m_ticks.IsTickDue()) {
        m_lastCount = m_clock.GetCount();
        PlayTick();
    }
}

bool CTransport::RetryTransmit()
{
    return m_ticks.Flush();
}

void CTransport::OnTimer()
{
    if (m_activity > 5)
        m_activity -= 20;
    else
        m_activity = 0;

    if ((m_state == STATE_PLAYING || m_state == STATE_RECORDING) && !m_running) {
        // Waiting for the port (or for the other side of the virtual port): the position stays.
        OnPeerChanged();
    } else if (m_state == STATE_PLAYING) {
        m_lastCount = m_clock.GetCount();
        // Driven by OnWake, the tick timing sends on its own grid; this tick only shows.
        if (m_wakeDriven && !m_sessionPrecise)
            m_position = m_ticks.PositionAt(m_lastCount);
        else
            PlayTick();
        SetSliderPos(m_position);
    } else if (m_state == STATE_RECORDING) {
        m_lastCount = m_clock.GetCount();
        m_position = RecordPosition(m_lastCount);
        if (m_recording.GetLength() < m_position)
            m_recording.SetLength(m_position);
        SetSliderPos(m_position);
    } else if (m_draining) {
        DrainTick();
    }

    m_shownPercent = std::min<uint32_t>(m_activity, 100);
    m_shownTime = m_position;
    m_view.SetLcdPercent(m_shownPercent);
    m_view.SetLcdTime(m_position);
}

void CTransport::PlayTick()
{
    if (m_sessionPrecise) {
        // The worker sends each record at its time; here the look-ahead is refilled.
        PreciseTick();
        return;
    }
    const CTickPlayer::Step step = m_ticks.Tick();
    m_position = m_ticks.GetPosition();
    if (m_ticks.TakeSentCount() > 0)
        m_activity = 100;
    if (step == CTickPlayer::Step::PLAYING)
        return;
    // Without loop the end was reached; with loop the data held nothing after rewinding.
    if (step == CTickPlayer::Step::END_OF_DATA)
        m_position = m_recording.GetLength();
    FinishPlayback();
}

bool CTransport::NeedsTick() const
{
    if (m_state == STATE_PLAYING || m_state == STATE_RECORDING || m_draining)
        return true;
    return m_activity > 0 || m_shownPercent != 0 || m_shownTime != m_position;
}

void CTransport::ReceiveData()
{
    unsigned char buffer[RECEIVE_CHUNK];
    size_t got = 0;
    int64_t stamp = -1;
    // Stamped chunks are taken one by one, so that each keeps the moment it arrived.
    const bool stamped = m_sessionPrecise && m_state == STATE_RECORDING;
    while ((stamped ? m_serial.ReadStamped(buffer, RECEIVE_CHUNK, got, stamp)
                    : m_serial.Read(buffer, RECEIVE_CHUNK, got))
        && got > 0) {
        got = std::min<size_t>(got, RECEIVE_CHUNK);
        Trace("Read %d bytes\r\n", static_cast<int>(got));
        // Bytes before the recording's port was reported open belong to no recording.
        if (m_recording.GetWorkingFile() == nullptr || m_state != STATE_RECORDING || !m_running)
            continue;
        double time = m_position;
        if (stamped && stamp >= 0) {
            time = std::max(RecordTimeOf(stamp, m_startCount, m_frequency), m_lastRecordTime);
            m_lastRecordTime = time;
            m_recording.SetLength(std::max(m_recording.GetLength(), time));
        }
        CSerialRecord record(time, buffer, static_cast<unsigned char>(got));
        const bool kept = m_recording.GetWorkingFile()->Write(&record) != 0;
        if (!m_view.IsModified())
            m_view.SetModified(true);
        if (!kept)
            break;
        m_recordedBytes += got;
        m_activity = 100;
    }
    // A full disk must stop the recording now, not when the user next saves.
    if (m_state == STATE_RECORDING && m_running && m_recording.GetWorkingFile() != nullptr
        && !m_recording.GetWorkingFile()->Commit())
        OnWriteFailure();
}

void CTransport::OnWriteFailure()
{
    // What was written stays usable: whole records, closed by an end marker when it still fits.
    // Stamped chunks may lie past the last tick's position; the marker goes after them.
    m_position = std::max(m_position, m_lastRecordTime);
    m_recording.GetWorkingFile()->AppendEndMarker(m_position);
    m_writeFailure = QStringLiteral("Cannot write recording data: ")
        + QString::fromLocal8Bit(std::strerror(m_recording.GetWorkingFile()->GetWriteError()));
    if (m_recording.GetLength() < m_position)
        m_recording.SetLength(m_position);
    Fire(EVENT_STOP);
    m_ticks.ClearPending();
    m_draining = false;
    m_running = false;
    SetPortOpen(false);
    m_serial.RequestClose();
    m_view.SetModified(true);
    UpdateSlider();
    m_view.SetStatusText(m_writeFailure);
}

void CTransport::OnSerialEvent(SerialEvent code)
{
    switch (code) {
    case SERIAL_EVENT_OPENED:
        Trace("Open\r\n");
        OnPortOpened();
        break;
    case SERIAL_EVENT_CLOSED:
        Trace("Close\r\n");
        OnPortClosed();
        break;
    case SERIAL_EVENT_OPEN_FAILED:
        Trace("Error\r\n");
        OnOpenFailed();
        break;
    case SERIAL_EVENT_DATA:
        ReceiveData();
        break;
    case SERIAL_EVENT_TRANSMIT_LOW:
        OnWake();
        break;
    case SERIAL_EVENT_ERROR:
        Trace("Error\r\n");
        OnDeviceLost();
        break;
    default:
        break;
    }
}

void CTransport::OnPortOpened()
{
    SetPortOpen(true);
    const bool session = m_state == STATE_PLAYING || m_state == STATE_RECORDING;
    // The open of a session stopped before the worker served it: the close follows. A session
    // that waits for the virtual port's other side has asked for no port yet.
    if ((!session && !m_draining) || !m_waitingPeer.isEmpty())
        return;
    m_view.SetStatusText(
        m_state == STATE_RECORDING ? QStringLiteral("Recording.") : QStringLiteral("Playing."));
    if (session && !m_running)
        StartSession();
    if (m_state == STATE_PLAYING || m_draining) {
        m_ticks.Flush();
        // Bytes the worker kept from before a close go out now, not at the next record.
        unsigned char none = 0;
        m_serial.Write(&none, 0);
    }
}

void CTransport::OnPortClosed()
{
    SetPortOpen(false);
    if (m_state == STATE_PLAYING || m_state == STATE_RECORDING) {
        // The close of an earlier session, served after this session asked for the port (Stop
        // then Play at once): ask again now that the port is free. A playback that was already
        // running goes on from where the close found it once the port is back; the close took
        // what was handed ahead with it.
        if (m_state == STATE_PLAYING && m_running) {
            if (m_sessionPrecise)
                m_position = std::min(m_scheduler->Stop(), m_recording.GetLength());
            m_running = false;
            m_ticks.ClearPending();
            SeekRecord(m_position);
        }
        RequestOpen();
        return;
    }
    // A recording stopped by a full disk keeps saying so until the next action.
    m_view.SetStatusText(m_writeFailure.isEmpty() ? QStringLiteral("Stopped.") : m_writeFailure);
    if (m_lostReason.isEmpty()) {
        if (m_quitWhenClosed)
            m_view.EndProgram();
        return;
    }
    m_view.SetStatusTempText(m_lostReason);
    // A playback cut short by a lost port is no success for whoever started play-and-quit.
    if (m_quitWhenClosed)
        m_view.EndProgramFailed(m_lostReason);
    m_lostReason.clear();
}

void CTransport::OnOpenFailed()
{
    SetPortOpen(false);
    if (m_state == STATE_PLAYING || m_state == STATE_RECORDING) {
        if (m_state == STATE_PLAYING && m_sessionPrecise && m_running)
            m_scheduler->Stop();
        Fire(EVENT_OPEN_FAILED);
        m_ticks.ClearPending();
        m_draining = false;
        m_running = false;
        m_clearOnStart = false;
    }
    m_view.ShowError(PortErrorText(m_port, m_serial.GetErrorText()));
    // On the console the error alone could be taken for one about the file being played.
    if (m_quitWhenClosed)
        m_view.EndProgramFailed(PortErrorText(m_port, m_serial.GetErrorText()));
}

void CTransport::SetPortOpen(bool open)
{
    m_portOpen = open;
    m_ticks.SetWritable(open);
}

size_t CTransport::Write(const unsigned char* data, size_t length)
{
    return m_serial.Write(data, length);
}

void CTransport::OnDeviceLost()
{
    // Keep what arrived before the port went away.
    ReceiveData();
    SetPortOpen(false);
    // Read before the close request: serving it makes the worker forget the loss.
    m_lostReason = m_serial.GetErrorText();
    if (m_lostReason.isEmpty())
        m_lostReason = QStringLiteral("Port lost");
    m_lostReason = PortErrorText(m_port, m_lostReason);
    if (m_state == STATE_PLAYING || m_state == STATE_RECORDING)
        Stop(); // the end marker of a recording; the worker lets go of the port
    else
        EndDrain();
    m_view.ShowError(m_lostReason);
}

QString WorkingFileFailureText()
{
    return QString::fromLocal8Bit(CWorkFolder::ForProcess().DescribeFailure().c_str());
}
