#pragma once

#include "clock.h"
#include "serialfile.h"
#include "timedsink.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// Plays a record file with every record leaving at its own time: record time t is due at
// play start + (t - start position) / speed on the clock. Records are handed to a timed sink
// (the serial worker) a short look-ahead before they are due, so the sink sleeps to each due
// time itself; the caller only has to call Refill by GetNextRefill, and whenever the sink
// reports that its look-ahead ran low (SERIAL_EVENT_TRANSMIT_LOW of the serial worker). No Qt,
// no thread of its own.
//
// A whole playback from a plain program:
//
//     CSteadyClock clock;
//     CSerialWnd worker;                       // implements ITimedSink
//     worker.Start(notify);
//     worker.RequestOpen(line);
//     CPlaybackScheduler scheduler(worker, clock);
//     if (scheduler.Start(file, 0.0, speed, loop)) {
//         while (!scheduler.IsFinished() && !stopRequested) {
//             scheduler.Refill();
//             // until then, or until the worker reports SERIAL_EVENT_TRANSMIT_LOW
//             SleepUntil(scheduler.GetNextRefill());
//         }
//         scheduler.Stop();                    // cancels what was handed ahead
//     }
//     // wait for worker.IsTransmitDone(), then worker.RequestClose()
//
// The clock must count like the sink's: CSteadyClock for the serial worker.
class CPlaybackScheduler {
public:
    // How far ahead records are handed to the sink; a change of speed, loop or a stop takes
    // back whatever was handed but not yet due.
    static constexpr double LOOKAHEAD_SECONDS = 0.25;
    // Most bytes handed ahead at once, so that a fast recording does not pile up in the sink;
    // at 3 MB/s still some 40 ms, time enough for a busy caller to answer the sink's call.
    static constexpr size_t LOOKAHEAD_BYTES = 131072;
    // Refill must run at least this often (the look-ahead less a margin).
    static constexpr double MAX_REFILL_SECONDS = 0.1;
    // A looped recording that takes no time at all still plays once per this much wall time.
    static constexpr double MIN_ROUND_SECONDS = 0.05;
    static constexpr double MIN_SPEED = 0.1;
    static constexpr double MAX_SPEED = 16.0;

    CPlaybackScheduler(ITimedSink& sink, IClock& clock);
    CPlaybackScheduler(const CPlaybackScheduler&) = delete;
    CPlaybackScheduler& operator=(const CPlaybackScheduler&) = delete;

    // Rewinds `file`, skips the records before `position` (one exactly at it is kept) and
    // starts playing now. False, with nothing started, when no record is at or after it. The
    // file must stay open and untouched until Stop. `speed` is limited to MIN..MAX_SPEED.
    bool Start(CSerialFile& file, double position, double speed, bool loop);
    // Takes back what was handed ahead and ends the playback. Nothing more goes to the sink.
    // Returns the position the playback stopped at (0 when none was running): the records
    // before it went out, those after it did not.
    double Stop();
    bool IsActive() const { return m_file != nullptr; }

    // Hands the sink every record due within the look-ahead.
    void Refill();
    // The clock count at which Refill has new work; never later than MAX_REFILL_SECONDS away.
    int64_t GetNextRefill();

    // Recording time at the clock's now; the time of the last record once the end is reached.
    double GetPosition();
    // The end of the data was reached and no loop follows (or a loop found nothing to play).
    bool IsFinished();
    // Records that fell due since the last call, empty ones included.
    unsigned TakeDueCount();

    // Changes take effect from now on, without a jump in position.
    void SetSpeed(double speed);
    void SetLoop(bool loop);
    double GetSpeed() const { return m_speed; }
    bool GetLoop() const { return m_loop; }

    // Limits a speed to MIN_SPEED..MAX_SPEED; anything not a number gives 1.
    static double ClampSpeed(double speed);

private:
    struct Round {
        int64_t base; // the count at which this round's time 0 is due
        int64_t start; // the count at which the round began (its base unless started midway)
        int64_t endDue; // INT64_MAX until the end of the data has been read
        double endTime;
    };
    struct Handed {
        int64_t due;
        unsigned count;
    };

    int64_t DueOf(double time, int64_t base) const;
    int64_t Span(double seconds) const;
    void PruneHanded(int64_t now);
    void PruneRounds(int64_t now);
    double PositionAt(int64_t now);
    void EndOfRound();
    void Rebase(double speed, bool loop);

    ITimedSink& m_sink;
    IClock& m_clock;
    CSerialFile* m_file = nullptr;
    double m_speed = 1.0;
    bool m_loop = false;

    // Reading side: the next record to hand over, in the last round of m_rounds.
    CSerialRecord m_next;
    bool m_haveNext = false;
    double m_lastTime = 0.0;
    int64_t m_lastDue = 0;
    // No record follows the end of the last round.
    bool m_exhausted = false;
    // The rounds from the one the clock is in to the one being read.
    std::deque<Round> m_rounds;
    std::deque<Handed> m_handed;
    size_t m_bytesAhead = 0;
    unsigned m_dueCount = 0;
};
