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

// Counter ticks for a position; positions come from files, so keep the product inside int64.
int64_t CountsFor(double seconds, int64_t frequency)
{
    const double counts = seconds * static_cast<double>(frequency);
    if (!(counts > -9.0e18))
        return counts < 0.0 ? static_cast<int64_t>(-9.0e18) : 0;
    if (counts > 9.0e18)
        return static_cast<int64_t>(9.0e18);
    return static_cast<int64_t>(counts);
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
    m_length = length;
    UpdateSlider();
}

void CTransport::Shutdown()
{
    if (m_sessionPrecise && m_scheduler != nullptr)
        m_scheduler->Stop();
    m_running = false;
    m_waitingPeer.clear();
    Fire(EVENT_SHUTDOWN);
    m_pending.clear();
    m_draining = false;
}

CTransport::CTransport(ITransportPort& port, ITransportView& view, IUserPrompts& prompts, IClock* clock)
    : m_serial(port)
    , m_view(view)
    , m_prompts(prompts)
    , m_ownClock(clock == nullptr ? std::make_unique<CSteadyClock>() : nullptr)
    , m_clock(clock == nullptr ? *m_ownClock : *clock)
{
    if (ITimedSink* sink = m_serial.GetTimedSink())
        m_scheduler = std::make_unique<CPlaybackScheduler>(*sink, m_clock);
}

CTransport::~CTransport() = default;

bool CTransport::CanPlay() const
{
    return m_state == STATE_STOPPED && m_length != 0.0;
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
    return CanSeek() && m_position < m_length;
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
    m_workingFile = std::move(file);
}

void CTransport::ClearWorkingFile()
{
    if (m_workingFile == nullptr)
        return;
    const std::string name = m_workingFile->GetFileName();
    m_workingFile->Close();
    std::remove(name.c_str());
    m_workingFile->Open(name);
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
    m_pending.clear();
    m_serial.RequestClose();
}

void CTransport::OnPlay()
{
    if (!CanPlay() || m_workingFile == nullptr)
        return;
    EndDrain();
    if (m_position >= m_length) {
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
    m_pending.clear();
    m_running = false;
    // Nothing is handed to the worker before it reports the port open (StartSession): a port
    // that cannot be opened then leaves nothing behind that a later playback would send first.
    RequestOpen();
}

bool CTransport::SeekRecord(double position)
{
    m_workingFile->Rewind();
    while (m_workingFile->Read(&m_nextRecord)) {
        if (m_nextRecord.record.time >= position)
            return true;
    }
    return false;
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
        m_length = 0.0;
        m_startCount = m_lastCount;
        UpdateSlider();
        return;
    }
    if (m_sessionPrecise) {
        // The scheduler hands the records from the position on to the worker with their due
        // times, counted from now.
        if (!m_scheduler->Start(*m_workingFile, m_position, m_speed, m_loop)) {
            m_position = m_length;
            FinishPlayback();
        }
        return;
    }
    m_startCount = m_lastCount - CountsFor(m_position / m_speed, m_frequency);
}

void CTransport::SeekTo(double seconds)
{
    if (!CanSeek() || std::isnan(seconds))
        return;
    const double target = std::clamp(seconds, 0.0, std::max(m_length, 0.0));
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
    if (m_workingFile == nullptr)
        return;
    bool found;
    if (m_sessionPrecise) {
        // Whatever was handed ahead and is not due yet is taken back; what was due has gone.
        m_scheduler->Stop();
        found = m_scheduler->Start(*m_workingFile, position, m_speed, m_loop);
    } else {
        found = SeekRecord(position);
        m_lastCount = m_clock.GetCount();
        m_startCount = m_lastCount - CountsFor(position / m_speed, m_frequency);
    }
    m_position = position;
    if (!found) {
        m_position = m_length;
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
        m_position = m_loop ? 0.0 : m_length;
        FinishPlayback();
        return;
    }
    m_position = m_scheduler->GetPosition();
}

double CTransport::PlayPosition(int64_t count) const
{
    const double elapsed = static_cast<double>(count - m_startCount) / static_cast<double>(m_frequency);
    return m_state == STATE_PLAYING ? elapsed * m_speed : elapsed;
}

void CTransport::SetSpeed(double speed)
{
    speed = CPlaybackScheduler::ClampSpeed(speed);
    if (m_state == STATE_PLAYING && m_sessionPrecise) {
        m_scheduler->SetSpeed(speed);
    } else if (m_state == STATE_PLAYING && m_running) {
        // The tick's time base moves so that the position goes on from where it is.
        m_lastCount = m_clock.GetCount();
        m_position = PlayPosition(m_lastCount);
        m_startCount = m_lastCount - CountsFor(m_position / speed, m_frequency);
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
    if (m_state == STATE_PLAYING && m_sessionPrecise)
        m_scheduler->SetLoop(loop);
}

void CTransport::Stop()
{
    const TransportRule* rule = FindTransportRule(m_state, EVENT_STOP);
    if (!CanStop() || rule == nullptr)
        return;
    if (rule->action == ACTION_CANCEL_AND_CLOSE && m_sessionPrecise && m_running)
        m_position = std::min(m_scheduler->Stop(), m_length);
    // A recording whose port never opened has recorded nothing and cleared nothing.
    if (rule->action == ACTION_END_MARKER_AND_CLOSE && m_workingFile != nullptr && m_running) {
        // Bytes that arrived before the stop but whose notification is still queued belong to
        // the recording, before its end marker.
        ReceiveData();
        if (m_state != STATE_RECORDING)
            return; // a write failure ended the recording already
        if (m_sessionPrecise) {
            // The recording ends now, not at the last tick, and after its last chunk.
            m_position
                = std::max(RecordTimeOf(m_clock.GetCount(), m_startCount, m_frequency), m_lastRecordTime);
            m_length = std::max(m_length, m_position);
        }
        if (!m_workingFile->AppendEndMarker(m_position)) {
            OnWriteFailure();
            return;
        }
        m_view.SetModified(true);
    }
    Fire(EVENT_STOP);
    // Stop is a pause: what was due but not yet handed to the worker is not sent any more.
    m_pending.clear();
    m_draining = false;
    m_running = false;
    m_clearOnStart = false;
    m_waitingPeer.clear();
    // The port is being let go: nothing more goes to it, whatever a next session asks.
    m_portOpen = false;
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
    m_drainTimed = false;
    DrainTick();
}

void CTransport::DrainTick()
{
    FlushPending();
    if (m_portOpen && !m_pending.empty())
        return;
    // From the tick after the end on, the port is let go as soon as the line has everything.
    if (m_portOpen && m_drainTimed && m_serial.IsTransmitDone()) {
        EndDrain();
        return;
    }
    const int64_t now = m_clock.GetCount();
    if (m_portOpen && !m_drainTimed) {
        // Everything is with the worker now: at most its queue and one chunk in flight, which
        // the line sends in this time at the set speed (11 bits a byte covers parity and stop).
        const double baud = m_baud > 0 ? m_baud : 9600.0;
        const double seconds = (static_cast<double>(QUEUE_SIZE) + SERIAL_CHUNK) * 11.0 / baud + 0.1;
        m_drainDeadline = now + CountsFor(seconds, m_clock.GetFrequency());
        m_drainTimed = true;
    }
    if (m_portOpen && now < m_drainDeadline)
        return;
    EndDrain();
}

void CTransport::OnRecord()
{
    if (!CanRecord())
        return;
    if (m_workingFile == nullptr) {
        m_view.SetStatusText(WorkingFileFailureText());
        return;
    }
    bool clear = false;
    if (m_length != 0.0) {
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
    m_pending.clear();
    RequestOpen();
}

void CTransport::OnPlayStop()
{
    if (m_state == STATE_PLAYING || m_state == STATE_RECORDING)
        Stop();
    else if (m_length > 0.0 && m_state != STATE_BUSY)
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
        SeekTo(m_length);
}

int CTransport::GetPageStep() const
{
    const double tenth = std::floor(m_length / 10.0);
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
        m_position = m_sessionPrecise ? m_scheduler->GetPosition() : PlayPosition(m_clock.GetCount());
    double target = m_position + seconds;
    // Forward steps end at the last whole second, as the slider's range does, and never go
    // back from a position already past it.
    if (seconds > 0.0)
        target = std::min(target, std::max(m_position, std::floor(m_length)));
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
    return ShortDeviceName(m_port) + QLatin1Char(':') + FormatLineSettings();
}

QString CTransport::FormatLineSettings() const
{
    static const char parityLetters[] = "NOEMS";
    const char parity = (m_parity >= 0 && m_parity <= 4) ? parityLetters[m_parity] : 'N';
    QString text = QString::asprintf("%d,%d,%c,", m_baud, m_dataBits, parity);
    switch (m_stopBits) {
    case 0:
        text += QLatin1String("1");
        break;
    case 1:
        text += QLatin1String("1.5");
        break;
    case 2:
        text += QLatin1String("2");
        break;
    default:
        break;
    }
    return text;
}

void CTransport::SetSliderPos(double seconds)
{
    m_sliderPos = std::min(SliderSeconds(seconds), m_sliderMax);
    m_view.SetSliderPosition(m_sliderPos);
}

void CTransport::UpdateSlider()
{
    m_sliderMax = SliderSeconds(m_length);
    m_view.SetSliderRange(m_sliderMax);
    SetSliderPos(m_position);
    if (m_length < 60.0)
        m_tickFrequency = 1;
    else if (m_length < 3600.0)
        m_tickFrequency = 60;
    else
        m_tickFrequency = 3600;
    // A click beside the knob steps as Page Up and Page Down do.
    m_lineSize = static_cast<int>(MOVE_STEP_SECONDS);
    m_pageSize = GetPageStep();
    m_view.SetSliderScale(m_tickFrequency, m_lineSize, m_pageSize);
}

void CTransport::SendRecord(const SerialRecord& record)
{
    const unsigned char* data = record.data;
    size_t count = record.count;
    if (count == 0)
        return;
    // Nothing may overtake bytes still waiting, and nothing goes to the worker before the port
    // is reported open (a worker drops what it transmits while closed).
    if (m_portOpen && m_pending.empty()) {
        const size_t taken = std::min(m_serial.Write(data, count), count);
        data += taken;
        count -= taken;
    }
    m_pending.insert(m_pending.end(), data, data + count);
}

void CTransport::FlushPending()
{
    unsigned char chunk[1024];
    while (m_portOpen && !m_pending.empty()) {
        const size_t n = std::min(m_pending.size(), sizeof chunk);
        std::copy_n(m_pending.begin(), n, chunk);
        const size_t taken = std::min(m_serial.Write(chunk, n), n);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken < n)
            break;
    }
}

bool CTransport::RetryTransmit()
{
    FlushPending();
    return m_portOpen && !m_pending.empty();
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
    } else if (m_state == STATE_PLAYING && m_sessionPrecise) {
        // The worker sends each record at its time; the tick only refills and shows.
        m_lastCount = m_clock.GetCount();
        PreciseTick();
        SetSliderPos(m_position);
    } else if (m_state == STATE_PLAYING || m_state == STATE_RECORDING) {
        m_lastCount = m_clock.GetCount();
        m_position = PlayPosition(m_lastCount);
        if (m_state == STATE_RECORDING && m_length < m_position)
            m_length = m_position;
        if (m_state == STATE_PLAYING) {
            FlushPending();
            while (m_position >= m_nextRecord.record.time) {
                SendRecord(m_nextRecord.record);
                m_activity = 100;
                if (m_workingFile != nullptr && m_workingFile->Read(&m_nextRecord))
                    continue;
                if (m_loop && m_workingFile != nullptr) {
                    m_workingFile->Rewind();
                    m_startCount = m_lastCount;
                    m_position = 0.0;
                    if (!m_workingFile->Read(&m_nextRecord))
                        FinishPlayback();
                } else {
                    m_position = m_length;
                    FinishPlayback();
                }
                break;
            }
        }
        SetSliderPos(m_position);
    } else if (m_draining) {
        DrainTick();
    }

    m_shownPercent = std::min<uint32_t>(m_activity, 100);
    m_shownTime = m_position;
    m_view.SetLcdPercent(m_shownPercent);
    m_view.SetLcdTime(m_position);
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
        if (m_workingFile == nullptr || m_state != STATE_RECORDING || !m_running)
            continue;
        double time = m_position;
        if (stamped && stamp >= 0) {
            time = std::max(RecordTimeOf(stamp, m_startCount, m_frequency), m_lastRecordTime);
            m_lastRecordTime = time;
            m_length = std::max(m_length, time);
        }
        CSerialRecord record(time, buffer, static_cast<unsigned char>(got));
        const bool kept = m_workingFile->Write(&record) != 0;
        if (!m_view.IsModified())
            m_view.SetModified(true);
        if (!kept)
            break;
        m_recordedBytes += got;
        m_activity = 100;
    }
    // A full disk must stop the recording now, not when the user next saves.
    if (m_state == STATE_RECORDING && m_running && m_workingFile != nullptr && !m_workingFile->Commit())
        OnWriteFailure();
}

void CTransport::OnWriteFailure()
{
    // What was written stays usable: whole records, closed by an end marker when it still fits.
    // Stamped chunks may lie past the last tick's position; the marker goes after them.
    m_position = std::max(m_position, m_lastRecordTime);
    m_workingFile->AppendEndMarker(m_position);
    m_writeFailure = QStringLiteral("Cannot write recording data: ")
        + QString::fromLocal8Bit(std::strerror(m_workingFile->GetWriteError()));
    if (m_length < m_position)
        m_length = m_position;
    Fire(EVENT_STOP);
    m_pending.clear();
    m_draining = false;
    m_running = false;
    m_portOpen = false;
    m_serial.RequestClose();
    m_view.SetModified(true);
    UpdateSlider();
    m_view.SetStatusText(m_writeFailure);
}

void CTransport::OnSerialEvent(int code)
{
    switch (code) {
    case SERIAL_EVENT_OPENED:
        Trace("Open\r\n");
        m_portOpen = true;
        // The open of a session stopped before the worker served it: the close follows. A
        // session that waits for the virtual port's other side has asked for no port yet.
        if ((m_state != STATE_PLAYING && m_state != STATE_RECORDING && !m_draining)
            || !m_waitingPeer.isEmpty())
            break;
        m_view.SetStatusText(
            m_state == STATE_RECORDING ? QStringLiteral("Recording.") : QStringLiteral("Playing."));
        if ((m_state == STATE_PLAYING || m_state == STATE_RECORDING) && !m_running)
            StartSession();
        if (m_state == STATE_PLAYING || m_draining) {
            FlushPending();
            // Bytes the worker kept from before a close go out now, not at the next record.
            unsigned char none = 0;
            m_serial.Write(&none, 0);
        }
        break;
    case SERIAL_EVENT_CLOSED:
        Trace("Close\r\n");
        m_portOpen = false;
        if (m_state == STATE_PLAYING || m_state == STATE_RECORDING) {
            // The close of an earlier session, served after this session asked for the port
            // (Stop then Play at once): ask again now that the port is free. A playback that
            // was already running goes on from where the close found it once the port is
            // back; the close took what was handed ahead with it.
            if (m_state == STATE_PLAYING && m_running) {
                if (m_sessionPrecise)
                    m_position = std::min(m_scheduler->Stop(), m_length);
                m_running = false;
                m_pending.clear();
                SeekRecord(m_position);
            }
            RequestOpen();
            break;
        }
        // A recording stopped by a full disk keeps saying so until the next action.
        m_view.SetStatusText(m_writeFailure.isEmpty() ? QStringLiteral("Stopped.") : m_writeFailure);
        if (!m_lostReason.isEmpty()) {
            m_view.SetStatusTempText(m_lostReason);
            // A playback cut short by a lost port is no success for whoever started play-and-quit.
            if (m_quitWhenClosed)
                m_view.EndProgramFailed(m_lostReason);
            m_lostReason.clear();
        } else if (m_quitWhenClosed) {
            m_view.EndProgram();
        }
        break;
    case SERIAL_EVENT_OPEN_FAILED:
        Trace("Error\r\n");
        m_portOpen = false;
        if (m_state == STATE_PLAYING || m_state == STATE_RECORDING) {
            if (m_state == STATE_PLAYING && m_sessionPrecise && m_running)
                m_scheduler->Stop();
            Fire(EVENT_OPEN_FAILED);
            m_pending.clear();
            m_draining = false;
            m_running = false;
            m_clearOnStart = false;
        }
        m_view.ShowError(PortErrorText(m_port, m_serial.GetErrorText()));
        // On the console the error alone could be taken for one about the file being played.
        if (m_quitWhenClosed)
            m_view.EndProgramFailed(PortErrorText(m_port, m_serial.GetErrorText()));
        break;
    case SERIAL_EVENT_DATA:
        ReceiveData();
        break;
    case SERIAL_EVENT_ERROR:
        Trace("Error\r\n");
        OnDeviceLost();
        break;
    default:
        break;
    }
}

void CTransport::OnDeviceLost()
{
    // Keep what arrived before the port went away.
    ReceiveData();
    m_portOpen = false;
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
