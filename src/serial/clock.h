#pragma once

#include <cstdint>

// The transport's time base: a monotonic counter and its counts per second. Positions are
// always computed from the counter, so the tick's own jitter never adds up.
class IClock {
public:
    virtual ~IClock() = default;

    virtual int64_t GetCount() = 0;
    virtual int64_t GetFrequency() = 0;
};

// std::chrono::steady_clock in nanoseconds.
class CSteadyClock final : public IClock {
public:
    int64_t GetCount() override;
    int64_t GetFrequency() override { return 1000000000; }
};

// A clock that only moves when told to, for tests (nanoseconds as well).
class CManualClock final : public IClock {
public:
    int64_t GetCount() override { return m_count; }
    int64_t GetFrequency() override { return 1000000000; }

    void SetCount(int64_t count) { m_count = count; }
    void Advance(double seconds);
    void AdvanceMs(int64_t milliseconds) { m_count += milliseconds * 1000000; }

private:
    // Not zero, so that nothing works merely because the counter starts there.
    int64_t m_count = 1000000000000;
};

// Where a chunk stamped at `stamp` lies in a recording that started at `start`, in seconds;
// never before the start (bytes read before it count as arriving at it).
inline double RecordTimeOf(int64_t stamp, int64_t start, int64_t frequency)
{
    if (stamp <= start || frequency <= 0)
        return 0.0;
    return static_cast<double>(stamp - start) / static_cast<double>(frequency);
}
