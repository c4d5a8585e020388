/*
 * Plays a recorded serial file out at the pace of a clock. Seek puts the file on the first record
 * due, and StartClock and SetSpeed fix the count the position is measured from. Each Tick reads
 * the position, flushes waiting bytes and sends every record reached. Bytes the writer refuses
 * collect in m_pending. The tick grid has its own origin, so a speed change or a loop moves the
 * position without moving the ticks.
 */
#include "tickplayer.h"

#include <algorithm>
#include <cmath>

namespace {

// Counter ticks for a position; positions come from files, so keep the product inside int64.
int64_t CountsFor(double seconds, int64_t frequency)
{
    // NaN fails both tests below and ends up as 0. For example, 0.05 s at a frequency of 1000000
    // gives 50000 counts.
    const double counts = seconds * static_cast<double>(frequency);
    if (!(counts > -9.0e18))
        return counts < 0.0 ? static_cast<int64_t>(-9.0e18) : 0;
    if (counts > 9.0e18)
        return static_cast<int64_t>(9.0e18);
    return static_cast<int64_t>(counts);
}

} // namespace

CTickPlayer::CTickPlayer(ITickWriter& writer, IClock& clock)
    : m_writer(writer)
    , m_clock(clock)
{
}

bool CTickPlayer::Seek(CSerialFile& file, double position)
{
    m_file = &file;
    file.Rewind();
    m_haveNext = false;
    while (file.Read(&m_next)) {
        if (m_next.record.time >= position) {
            m_haveNext = true;
            break;
        }
    }
    return m_haveNext;
}

void CTickPlayer::StartClock(double position, double speed)
{
    m_speed = speed;
    m_position = position;
    m_gridStart = m_clock.GetCount();
    m_nextTick = m_gridStart;
    // Chosen so that PositionAt(now) gives back position. With speed 2 and position 10 s, the
    // origin lies 5 s of counts before now.
    m_startCount = m_gridStart - CountsFor(position / speed, m_clock.GetFrequency());
}

void CTickPlayer::SetSpeed(double speed)
{
    const int64_t now = m_clock.GetCount();
    m_position = PositionAt(now);
    m_speed = speed;
    // Same rule as StartClock, taken from the position just reached, so the position stays
    // continuous and only its rate changes.
    m_startCount = now - CountsFor(m_position / speed, m_clock.GetFrequency());
}

double CTickPlayer::PositionAt(int64_t count) const
{
    return static_cast<double>(count - m_startCount) / static_cast<double>(m_clock.GetFrequency()) * m_speed;
}

CTickPlayer::Step CTickPlayer::Tick()
{
    const int64_t now = m_clock.GetCount();
    const int64_t tick = std::max<int64_t>(CountsFor(TICK_SECONDS, m_clock.GetFrequency()), 1);
    // Next grid point strictly after now. With grid start 1000, tick 50 and now 1100,
    // (100/50+1)*50 gives 1150; a late tick skips the points it missed.
    m_nextTick = now < m_gridStart ? m_gridStart : m_gridStart + ((now - m_gridStart) / tick + 1) * tick;
    m_position = PositionAt(now);
    // Flushed before the loop so that Send below finds the queue as empty as the writer allows and
    // can write straight through.
    Flush();
    if (m_file == nullptr || !m_haveNext)
        return Step::END_OF_DATA;
    while (m_position >= m_next.record.time) {
        Send(m_next.record);
        ++m_sent;
        m_haveNext = m_file->Read(&m_next);
        if (m_haveNext)
            continue;
        if (!m_loop)
            return Step::END_OF_DATA;
        // The new round starts at this tick; its first record waits for the next one.
        m_file->Rewind();
        // The position now counts from zero at this tick; m_gridStart is untouched, so the grid
        // keeps its phase.
        m_startCount = now;
        m_position = 0.0;
        m_haveNext = m_file->Read(&m_next);
        if (!m_haveNext)
            return Step::NOTHING_AFTER_REWIND;
        break;
    }
    return Step::PLAYING;
}

void CTickPlayer::Send(const SerialRecord& record)
{
    const unsigned char* data = record.data;
    size_t count = record.count;
    if (count == 0)
        return;
    // Nothing may overtake bytes still waiting.
    if (m_writable && m_pending.empty()) {
        // The min keeps the arithmetic below in range if the writer reports more than it was
        // offered.
        const size_t taken = std::min(m_writer.Write(data, count), count);
        m_written += taken;
        data += taken;
        count -= taken;
    }
    m_pending.insert(m_pending.end(), data, data + count);
}

bool CTickPlayer::Flush()
{
    unsigned char chunk[1024];
    while (m_writable && !m_pending.empty()) {
        // m_pending is a deque, whose bytes are not contiguous, so each round copies at most 1024
        // of them into a flat buffer for the writer.
        const size_t n = std::min(m_pending.size(), sizeof chunk);
        std::copy_n(m_pending.begin(), n, chunk);
        const size_t taken = std::min(m_writer.Write(chunk, n), n);
        m_written += taken;
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(taken));
        // A short take means the writer is full, so the rest waits for a later Flush.
        if (taken < n)
            break;
    }
    return m_writable && !m_pending.empty();
}

unsigned CTickPlayer::TakeSentCount()
{
    const unsigned sent = m_sent;
    m_sent = 0;
    return sent;
}

uint64_t CTickPlayer::CountUnsent()
{
    uint64_t unsent = m_pending.size();
    if (m_file == nullptr)
        return unsent;
    // Reads to the end of the file and leaves m_haveNext false, so a later Tick returns
    // END_OF_DATA.
    while (m_haveNext) {
        unsent += m_next.record.count;
        m_haveNext = m_file->Read(&m_next);
    }
    return unsent;
}
