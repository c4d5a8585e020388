#pragma once

#include "clock.h"
#include "timedsink.h"

#include <cstdint>
#include <string>
#include <vector>

// Collects what a scheduler hands over; a cancel drops what the hand-moved clock has not
// reached, as the worker does.
class FakeSink : public ITimedSink {
public:
    explicit FakeSink(CManualClock& clock)
        : m_clock(clock)
    {
    }
    bool ScheduleWrite(int64_t due, const unsigned char* data, unsigned count) override
    {
        scheduled.push_back({ due, std::string(reinterpret_cast<const char*>(data), count) });
        return true;
    }
    int64_t CancelScheduled() override
    {
        ++cancels;
        const int64_t now = m_clock.GetCount();
        while (!scheduled.empty() && scheduled.back().due > now)
            scheduled.pop_back();
        return now;
    }

    struct Write {
        int64_t due;
        std::string bytes;
    };
    std::vector<Write> scheduled;
    int cancels = 0;

private:
    CManualClock& m_clock;
};
