#pragma once

#include "clock.h"
#include "serialfile.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// Where the tick timing hands its bytes: the serial worker's transmit queue. It takes what fits
// and says how much.
class ITickWriter {
public:
    virtual ~ITickWriter() = default;
    virtual size_t Write(const unsigned char* data, size_t length) = 0;
};

// The tick timing of a playback, the one rule of both programs: at every tick the position is
// read from the clock, and every record whose time it has reached goes out in one burst, in file
// order, after the bytes an earlier tick could not hand over. At the end of the data a looped
// playback starts a new round at that tick (its first record goes at the next tick at the
// earliest, even at time 0); otherwise the playback has ended. Bytes the writer has no room for
// wait here, and nothing overtakes them. No Qt, no thread, no timer of its own: the caller ticks
// it at GetNextTick (the window's timer, the companion's wait) and flushes it between ticks.
//
//     CTickPlayer player(writer, clock);
//     if (player.Seek(file, position)) {
//         player.SetWritable(true);             // once the port is open
//         player.StartClock(position, speed);
//         while (player.Tick() == CTickPlayer::Step::PLAYING)
//             SleepUntil(player.GetNextTick());
//     }
class CTickPlayer {
public:
    static constexpr double TICK_SECONDS = 0.05;

    enum class Step {
        PLAYING,
        END_OF_DATA, // the last record went out and no loop follows
        NOTHING_AFTER_REWIND, // a loop found no record after rewinding
    };

    CTickPlayer(ITickWriter& writer, IClock& clock);
    CTickPlayer(const CTickPlayer&) = delete;
    CTickPlayer& operator=(const CTickPlayer&) = delete;

    // Rewinds `file` and reads it up to the first record at or after `position` (one exactly at
    // it is kept). False when there is none. The clock does not run until StartClock; the file
    // must stay open and untouched while the player uses it.
    bool Seek(CSerialFile& file, double position);
    // From now on the clock says `position`, moving at `speed`; the tick grid starts now.
    void StartClock(double position, double speed);
    // The clock runs on from the position it has reached, at the new speed.
    void SetSpeed(double speed);
    void SetLoop(bool loop) { m_loop = loop; }

    // One tick: see the class comment.
    Step Tick();
    // Offers the writer the bytes it had no room for. True while some still wait (and may go).
    bool Flush();
    // Bytes go to the writer only while it is writable; before, they wait.
    void SetWritable(bool writable) { m_writable = writable; }
    // Forgets the bytes waiting: nothing of them is sent any more.
    void ClearPending() { m_pending.clear(); }
    size_t GetPendingBytes() const { return m_pending.size(); }

    // The position the last tick reached, and the one the clock gives at `count`.
    double GetPosition() const { return m_position; }
    double PositionAt(int64_t count) const;
    // Records that went out since the last call, empty ones included.
    unsigned TakeSentCount();
    // Every byte the writer took since the player was made.
    uint64_t GetBytesWritten() const { return m_written; }
    // The count of the next tick on the grid StartClock began (at once after StartClock), and
    // whether the clock has reached it. A caller that ticks only then groups the records as
    // every other such caller does, whenever else it flushes.
    int64_t GetNextTick() const { return m_nextTick; }
    bool IsTickDue() const { return m_clock.GetCount() >= m_nextTick; }
    // The bytes that would still go out: those waiting, and the records not yet reached. Reads
    // the file to its end; the playback cannot go on after it.
    uint64_t CountUnsent();

private:
    void Send(const SerialRecord& record);

    ITickWriter& m_writer;
    IClock& m_clock;
    CSerialFile* m_file = nullptr;
    CSerialRecord m_next;
    // m_next holds a record not sent yet.
    bool m_haveNext = false;
    bool m_loop = false;
    bool m_writable = false;
    double m_speed = 1.0;
    double m_position = 0.0;
    int64_t m_startCount = 0;
    int64_t m_gridStart = 0;
    int64_t m_nextTick = 0;
    std::deque<unsigned char> m_pending;
    unsigned m_sent = 0;
    uint64_t m_written = 0;
};
