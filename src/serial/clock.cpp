/*
 * Reads the steady clock in nanoseconds, and moves the manual clock by rounded nanoseconds.
 */
#include "clock.h"

#include <chrono>
#include <cmath>

int64_t CSteadyClock::GetCount()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CManualClock::Advance(double seconds)
{
    m_count += static_cast<int64_t>(std::llround(seconds * 1e9));
}
