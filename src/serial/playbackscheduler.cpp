/*
 * Turns record times into clock counts and hands records to the sink ahead of their due time.
 * Start sets up one Round whose base makes the start position due now. Refill then hands records
 * until the byte or time look-ahead is full, keeping each in m_handed so its bytes are counted
 * back once due. At the end of the data, EndOfRound either marks the playback exhausted or rewinds
 * and queues a new Round. SetSpeed and SetLoop take back what the sink has not yet sent and
 * rebuild the reading from that cut.
 */
#include "playbackscheduler.h"

#include <algorithm>
#include <climits>
#include <cmath>

CPlaybackScheduler::CPlaybackScheduler(ITimedSink& sink, IClock& clock)
    : m_sink(sink)
    , m_clock(clock)
{
}

double CPlaybackScheduler::ClampSpeed(double speed)
{
    if (std::isnan(speed))
        return 1.0;
    return std::clamp(speed, MIN_SPEED, MAX_SPEED);
}

int64_t CPlaybackScheduler::Span(double seconds) const
{
    // Times come from files; keep a silly one from overflowing the counter arithmetic.
    const double counts = std::round(seconds * static_cast<double>(m_clock.GetFrequency()));
    // The negated test also catches NaN, which ends up at the low bound.
    if (!(counts > -4.0e18))
        return static_cast<int64_t>(-4.0e18);
    if (counts > 4.0e18)
        return static_cast<int64_t>(4.0e18);
    return static_cast<int64_t>(counts);
}

int64_t CPlaybackScheduler::DueOf(double time, int64_t base) const
{
    // At speed 2 and 1000000 counts per second, time 3.0 is due 1500000 counts after base.
    return base + Span(time / m_speed);
}

bool CPlaybackScheduler::Start(CSerialFile& file, double position, double speed, bool loop)
{
    Stop();
    m_speed = ClampSpeed(speed);
    m_loop = loop;
    file.Rewind();
    m_haveNext = false;
    while (file.Read(&m_next)) {
        if (m_next.record.time >= position) {
            m_haveNext = true;
            break;
        }
    }
    if (!m_haveNext)
        return false;
    m_file = &file;
    // The sink asks for more once half the look-ahead has gone out, so a fast recording plays
    // as fast as the port takes it, not as fast as the caller's timer comes round.
    m_sink.SetTransmitLowWater(LOOKAHEAD_BYTES / 2);
    const int64_t now = m_clock.GetCount();
    // The base is set back by the position's span so that the position is due now: position 10 s,
    // speed 2 and 1000 counts per second give a base 5000 counts before now.
    m_rounds.assign(1, Round { now - Span(position / m_speed), now, INT64_MAX, position });
    m_lastTime = position;
    m_lastDue = now;
    m_exhausted = false;
    m_handed.clear();
    m_bytesAhead = 0;
    m_dueCount = 0;
    Refill();
    return true;
}

double CPlaybackScheduler::Stop()
{
    if (m_file == nullptr)
        return 0.0;
    const double position = PositionAt(m_sink.CancelScheduled());
    m_file = nullptr;
    m_haveNext = false;
    m_exhausted = false;
    m_rounds.clear();
    m_handed.clear();
    m_bytesAhead = 0;
    return position;
}

void CPlaybackScheduler::PruneHanded(int64_t now)
{
    // Dues never fall, because each is at least m_lastDue, so popping from the front stops at the
    // first record still ahead.
    while (!m_handed.empty() && m_handed.front().due <= now) {
        m_bytesAhead -= m_handed.front().count;
        ++m_dueCount;
        m_handed.pop_front();
    }
}

void CPlaybackScheduler::Refill()
{
    if (m_file == nullptr)
        return;
    const int64_t now = m_clock.GetCount();
    PruneHanded(now);
    const int64_t horizon = now + Span(LOOKAHEAD_SECONDS);
    // The byte check comes before a record is added, so one large record may take the count past
    // LOOKAHEAD_BYTES.
    while (m_haveNext && m_bytesAhead < LOOKAHEAD_BYTES) {
        // A record stamped earlier than the one before it goes out right after that one.
        const int64_t due = std::max(DueOf(m_next.record.time, m_rounds.back().base), m_lastDue);
        if (due > horizon)
            break;
        const unsigned count = m_next.record.count;
        // Empty records send nothing but still go into m_handed, so TakeDueCount counts them.
        if (count > 0)
            m_sink.ScheduleWrite(due, m_next.record.data, count);
        m_handed.push_back(Handed { due, count });
        m_bytesAhead += count;
        m_lastDue = due;
        m_lastTime = m_next.record.time;
        m_haveNext = m_file->Read(&m_next);
        if (!m_haveNext)
            EndOfRound();
    }
    PruneHanded(now);
}

void CPlaybackScheduler::EndOfRound()
{
    Round& round = m_rounds.back();
    // Only the first arrival at the end fills these in; Rebase can call this again on a round
    // already closed.
    if (round.endDue == INT64_MAX) {
        round.endTime = m_lastTime;
        round.endDue = std::max(DueOf(m_lastTime, round.base), m_lastDue);
    }
    if (!m_loop) {
        m_exhausted = true;
        return;
    }
    m_file->Rewind();
    m_haveNext = m_file->Read(&m_next);
    if (!m_haveNext) {
        m_exhausted = true;
        return;
    }
    // The next round begins when this one ended, but no sooner than MIN_ROUND_SECONDS after it
    // began. This keeps a recording whose records share one time from looping in no time.
    const int64_t start = std::max(round.endDue, round.start + Span(MIN_ROUND_SECONDS));
    m_rounds.push_back(Round { start, start, INT64_MAX, 0.0 });
    m_lastDue = std::max(m_lastDue, start);
    m_lastTime = 0.0;
}

int64_t CPlaybackScheduler::GetNextRefill()
{
    const int64_t now = m_clock.GetCount();
    int64_t next = now + Span(MAX_REFILL_SECONDS);
    if (m_file == nullptr)
        return next;
    // Wake when the next record enters the look-ahead window, that is at its due less
    // LOOKAHEAD_SECONDS.
    if (m_haveNext && m_bytesAhead < LOOKAHEAD_BYTES) {
        const int64_t due = std::max(DueOf(m_next.record.time, m_rounds.back().base), m_lastDue);
        next = std::min(next, due - Span(LOOKAHEAD_SECONDS));
    }
    if (m_exhausted)
        next = std::min(next, m_rounds.back().endDue);
    return std::max(next, now);
}

void CPlaybackScheduler::PruneRounds(int64_t now)
{
    // A round is dropped once the next one has begun, so the front is the round the clock is in.
    while (m_rounds.size() > 1 && m_rounds[1].start <= now)
        m_rounds.pop_front();
}

double CPlaybackScheduler::PositionAt(int64_t now)
{
    PruneRounds(now);
    const Round& round = m_rounds.front();
    // Between the end of the data and the next round, the position rests at the last record's
    // time.
    if (now >= round.endDue)
        return round.endTime;
    const double elapsed
        = static_cast<double>(now - round.base) / static_cast<double>(m_clock.GetFrequency());
    return elapsed * m_speed;
}

double CPlaybackScheduler::GetPosition()
{
    if (m_file == nullptr)
        return 0.0;
    return PositionAt(m_clock.GetCount());
}

bool CPlaybackScheduler::IsFinished()
{
    if (m_file == nullptr || !m_exhausted)
        return false;
    const int64_t now = m_clock.GetCount();
    PruneRounds(now);
    return m_rounds.size() == 1 && now >= m_rounds.front().endDue;
}

unsigned CPlaybackScheduler::TakeDueCount()
{
    if (m_file != nullptr)
        PruneHanded(m_clock.GetCount());
    const unsigned count = m_dueCount;
    m_dueCount = 0;
    return count;
}

void CPlaybackScheduler::SetSpeed(double speed)
{
    speed = ClampSpeed(speed);
    if (speed == m_speed)
        return;
    if (m_file == nullptr)
        m_speed = speed;
    else
        Rebase(speed, m_loop);
}

void CPlaybackScheduler::SetLoop(bool loop)
{
    if (loop == m_loop)
        return;
    // Until the reading reaches the end of the data, the loop setting has not been used yet.
    if (m_file == nullptr || (m_rounds.size() == 1 && !m_exhausted))
        m_loop = loop;
    else
        Rebase(m_speed, loop);
}

void CPlaybackScheduler::Rebase(double speed, bool loop)
{
    // Whatever the sink keeps is due by `cut`; everything after is handed again from the file.
    const int64_t cut = m_sink.CancelScheduled();
    // Entries due after the cut were taken back by the sink, so their bytes leave the count and
    // the file hands them again.
    while (!m_handed.empty() && m_handed.back().due > cut) {
        m_bytesAhead -= m_handed.back().count;
        m_handed.pop_back();
    }
    const double position = PositionAt(cut);
    // Queued later rounds are dropped; reading restarts inside the round the cut falls in.
    const Round current = m_rounds.front();
    m_rounds.assign(1, current);
    m_lastDue = std::max(m_lastDue, cut);
    if (cut >= current.endDue) {
        // Between the end of the data and the next round, or at the very end.
        m_speed = speed;
        m_loop = loop;
        m_lastTime = current.endTime;
        m_lastDue = cut;
        m_haveNext = false;
        m_exhausted = false;
        EndOfRound();
        return;
    }
    // Skip the records that were due by the cut at the old speed.
    m_file->Rewind();
    m_haveNext = false;
    m_lastTime = position;
    while (m_file->Read(&m_next)) {
        if (DueOf(m_next.record.time, current.base) > cut) {
            m_haveNext = true;
            break;
        }
        m_lastTime = m_next.record.time;
    }
    m_speed = speed;
    m_loop = loop;
    m_exhausted = false;
    // The new base makes the position due at the cut under the new speed: position 6 s, speed 4
    // and 1000 counts per second give cut minus 1500.
    m_rounds.assign(1, Round { cut - Span(position / m_speed), current.start, INT64_MAX, position });
    m_lastDue = cut;
    if (!m_haveNext)
        EndOfRound();
}
