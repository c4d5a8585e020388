#include "transport.h"

#include "clock.h"
#include "devicename.h"
#include "serialwnd.h"
#include "trace.h"
#include "userprompts.h"
#include "velorintempfile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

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

CTransport::CTransport(ITransportPort& port, ITransportView& view, IUserPrompts& prompts, IClock* clock)
    : m_serial(port)
    , m_view(view)
    , m_prompts(prompts)
    , m_ownClock(clock == nullptr ? std::make_unique<CSteadyClock>() : nullptr)
    , m_clock(clock == nullptr ? *m_ownClock : *clock)
{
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
    return m_state == STATE_STOPPED && m_position != 0.0;
}

bool CTransport::CanFastForward() const
{
    return m_state == STATE_STOPPED && m_position < m_length;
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
    // A port still open means the close of an earlier session has not been served yet; its
    // SERIAL_EVENT_CLOSED will ask again (OnSerialEvent).
    m_serial.RequestOpen(m_port, m_baud, m_dataBits, m_parity, m_stopBits);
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
    m_workingFile->Rewind();
    m_view.SetStatusText(QStringLiteral("Seeking start position..."));
    m_state = STATE_BUSY;

    bool found = false;
    while (m_workingFile->Read(&m_nextRecord)) {
        if (m_nextRecord.record.time >= m_position) {
            found = true;
            break;
        }
    }
    m_view.SetStatusText(QString());
    if (!found) {
        m_state = STATE_STOPPED;
        return;
    }
    m_state = STATE_PLAYING;
    m_pending.clear();
    RequestOpen();
    m_frequency = m_clock.GetFrequency();
    m_lastCount = m_clock.GetCount();
    m_startCount = m_lastCount - CountsFor(m_position, m_frequency);
}

void CTransport::Stop()
{
    if (!CanStop())
        return;
    if (m_state == STATE_RECORDING && m_workingFile != nullptr) {
        // Bytes that arrived before the stop but whose notification is still queued belong to
        // the recording, before its end marker.
        ReceiveData();
        CSerialRecord endMarker(m_position, nullptr, 0);
        m_workingFile->Write(&endMarker);
        m_view.SetModified(true);
    }
    m_state = STATE_STOPPED;
    // Stop is a pause: what was due but not yet handed to the worker is not sent any more.
    m_pending.clear();
    m_draining = false;
    m_serial.RequestClose();
    UpdateSlider();
}

void CTransport::FinishPlayback()
{
    m_state = STATE_STOPPED;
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
    if (m_length != 0.0) {
        const QString question = QStringLiteral(
            "Starting to record will clear existing data.\r\nAre you sure you want to continue?");
        if (m_prompts.Ask(question) != IUserPrompts::Answer::Yes)
            return;
        ClearWorkingFile();
    }
    EndDrain();
    m_state = STATE_RECORDING;
    m_position = 0.0;
    m_length = 0.0;
    UpdateSlider();
    m_pending.clear();
    RequestOpen();
    m_frequency = m_clock.GetFrequency();
    m_startCount = m_clock.GetCount();
    m_lastCount = m_startCount;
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
    if (!CanRewind())
        return;
    m_position = 0.0;
    SetSliderPos(0.0);
}

void CTransport::OnFastForward()
{
    if (!CanFastForward())
        return;
    m_position = m_length;
    SetSliderPos(m_length);
}

void CTransport::MoveSlider(int delta, const char* trace)
{
    if (m_state != STATE_STOPPED)
        return;
    Trace("%s", trace);
    const long long target = static_cast<long long>(m_sliderPos) + delta;
    m_sliderPos = static_cast<int>(std::clamp<long long>(target, 0, m_sliderMax));
    m_view.SetSliderPosition(m_sliderPos);
    m_position = m_sliderPos;
}

void CTransport::OnMoveBack()
{
    MoveSlider(-m_lineSize, "Move back\r\n");
}

void CTransport::OnMoveForward()
{
    MoveSlider(m_lineSize, "Move fwd\r\n");
}

void CTransport::OnPageBack()
{
    MoveSlider(-m_pageSize, "Move back\r\n");
}

void CTransport::OnPageForward()
{
    MoveSlider(m_pageSize, "Move fwd\r\n");
}

void CTransport::OnHScroll(int sliderPosition)
{
    // The slider can only be moved while stopped; anything else is an echo of our own updates.
    if (m_state != STATE_STOPPED)
        return;
    m_sliderPos = std::clamp(sliderPosition, 0, m_sliderMax);
    m_position = m_sliderPos;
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
    static const char parityLetters[] = "NOEMS";
    const char parity = (m_parity >= 0 && m_parity <= 4) ? parityLetters[m_parity] : 'N';
    QString text = ShortDeviceName(m_port) + QLatin1Char(':')
        + QString::asprintf("%d,%d,%c,", m_baud, m_dataBits, parity);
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
    if (m_length < 60.0) {
        m_tickFrequency = 1;
        m_lineSize = 1;
        m_pageSize = 1;
    } else if (m_length < 3600.0) {
        m_tickFrequency = 60;
        m_lineSize = 1;
        m_pageSize = 60;
    } else {
        m_tickFrequency = 3600;
        m_lineSize = 60;
        m_pageSize = 3600;
    }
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

    if (m_state == STATE_PLAYING || m_state == STATE_RECORDING) {
        m_lastCount = m_clock.GetCount();
        m_position = static_cast<double>(m_lastCount - m_startCount) / static_cast<double>(m_frequency);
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

    m_view.SetLcdPercent(std::min<uint32_t>(m_activity, 100));
    m_view.SetLcdTime(m_position);
}

void CTransport::ReceiveData()
{
    unsigned char buffer[RECEIVE_CHUNK];
    size_t got = 0;
    while (m_serial.Read(buffer, RECEIVE_CHUNK, got) && got > 0) {
        got = std::min<size_t>(got, RECEIVE_CHUNK);
        Trace("Read %d bytes\r\n", static_cast<int>(got));
        if (m_workingFile == nullptr || m_state != STATE_RECORDING)
            continue;
        CSerialRecord record(m_position, buffer, static_cast<unsigned char>(got));
        m_workingFile->Write(&record);
        m_recordedBytes += got;
        if (!m_view.IsModified())
            m_view.SetModified(true);
        m_activity = 100;
    }
}

void CTransport::OnSerialEvent(int code)
{
    switch (code) {
    case SERIAL_EVENT_OPENED:
        Trace("Open\r\n");
        m_portOpen = true;
        m_view.SetStatusText(
            m_state == STATE_RECORDING ? QStringLiteral("Recording.") : QStringLiteral("Playing."));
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
            // (Stop then Play at once): ask again now that the port is free.
            RequestOpen();
            break;
        }
        m_view.SetStatusText(QStringLiteral("Stopped."));
        if (!m_lostReason.isEmpty()) {
            m_view.SetStatusTempText(m_lostReason);
            // A playback cut short by a lost port is no success for whoever started play-and-quit.
            if (m_quitWhenClosed)
                m_view.EndProgramFailed(m_port + QLatin1String(": ") + m_lostReason);
            m_lostReason.clear();
        } else if (m_quitWhenClosed) {
            m_view.EndProgram();
        }
        break;
    case SERIAL_EVENT_OPEN_FAILED:
        Trace("Error\r\n");
        m_portOpen = false;
        if (m_state == STATE_PLAYING || m_state == STATE_RECORDING) {
            m_state = STATE_STOPPED;
            m_pending.clear();
            m_draining = false;
        }
        m_view.SetStatusTempText(m_serial.GetErrorText());
        // On the console the error alone could be taken for one about the file being played.
        if (m_quitWhenClosed)
            m_view.EndProgramFailed(m_port + QLatin1String(": ") + m_serial.GetErrorText());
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
    if (m_state == STATE_PLAYING || m_state == STATE_RECORDING)
        Stop(); // the end marker of a recording; the worker lets go of the port
    else
        EndDrain();
    m_view.SetStatusTempText(m_lostReason);
}
