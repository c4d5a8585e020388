#pragma once

#include "clock.h"
#include "timedsink.h"
#include "transport.h"

#include <QString>

#include <algorithm>
#include <string>
#include <vector>

// A port that is never really opened: it counts open and close requests, takes every write and
// never has anything to read.
class FakePort : public ITransportPort {
public:
    bool RequestOpen(const QString&, int, int, int, int) override
    {
        ++opens;
        return true;
    }
    void RequestClose() override { ++closes; }
    size_t Write(const unsigned char* data, size_t length) override
    {
        written.append(reinterpret_cast<const char*>(data), length);
        return length;
    }
    bool Read(unsigned char*, size_t, size_t& got) override
    {
        got = 0;
        return false;
    }
    QString GetErrorText() override { return QString(); }

    int opens = 0;
    int closes = 0;
    std::string written;
};

// A port with a timed sink on a hand-moved clock: it keeps what the engine schedules, "sends"
// whatever the clock has reached when asked, and hands out received chunks with the stamps a
// test gives them.
class FakeTimedPort : public FakePort, public ITimedSink {
public:
    explicit FakeTimedPort(IClock& clock)
        : m_clock(clock)
    {
    }

    ITimedSink* GetTimedSink() override { return this; }
    bool ScheduleWrite(int64_t due, const unsigned char* data, unsigned count) override
    {
        ahead.push_back({ due, std::string(reinterpret_cast<const char*>(data), count) });
        return true;
    }
    int64_t CancelScheduled() override
    {
        ++cancels;
        const int64_t now = m_clock.GetCount();
        while (!ahead.empty() && ahead.back().due > now)
            ahead.pop_back();
        return now;
    }
    // The records whose due time the clock has reached, each as "due:bytes" in ms after `origin`.
    std::vector<std::string> Sent(int64_t origin)
    {
        std::vector<std::string> out;
        for (const Scheduled& s : ahead) {
            if (s.due <= m_clock.GetCount())
                out.push_back(std::to_string((s.due - origin) / 1000000) + ":" + s.bytes);
        }
        return out;
    }

    bool Read(unsigned char* buffer, size_t maxLength, size_t& got) override
    {
        int64_t stamp = 0;
        return ReadStamped(buffer, maxLength, got, stamp);
    }
    bool ReadStamped(unsigned char* buffer, size_t maxLength, size_t& got, int64_t& stamp) override
    {
        got = 0;
        if (received.empty())
            return true;
        const Scheduled chunk = received.front();
        received.erase(received.begin());
        got = std::min(maxLength, chunk.bytes.size());
        std::copy_n(chunk.bytes.data(), got, buffer);
        stamp = chunk.due;
        return true;
    }

    struct Scheduled {
        int64_t due;
        std::string bytes;
    };
    std::vector<Scheduled> ahead;
    std::vector<Scheduled> received; // chunks waiting to be read, with their stamps
    int cancels = 0;

private:
    IClock& m_clock;
};
