#pragma once

#include <cstddef>
#include <cstdint>

// Takes bytes with the moment they are due on the monotonic clock (std::chrono::steady_clock in
// nanoseconds, as CSteadyClock counts) and writes them out then. The serial worker is one.
class ITimedSink {
public:
    virtual ~ITimedSink() = default;

    // Keeps `count` (1..255) bytes to write when the clock reaches `due`. Due times never go
    // down between two cancels. False when the record was refused.
    virtual bool ScheduleWrite(int64_t due, const unsigned char* data, unsigned count) = 0;
    // Drops every record not yet due. Returns the clock count it cut at: whatever was due at or
    // before it is still written, whatever was due after it was dropped.
    virtual int64_t CancelScheduled() = 0;
    // Asks the sink to tell its owner once fewer than `bytes` wait for their due time (after
    // at least that many did), so that a player hands more when the sink needs it rather than
    // when its own timer comes round. A sink that cannot tell ignores it.
    virtual void SetTransmitLowWater(size_t bytes) { (void)bytes; }
};
