#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

// "Recording. 12,345 bytes, 960 B/s".
QString FormatRecordingStatus(uint64_t bytes, uint64_t bytesPerSecond);

// The byte count and rate of a recording for the status strip, refreshed at most twice a
// second. The rate is taken over the last two seconds, so that it follows the line rather
// than the whole recording. Times are counts of a clock with the given frequency.
class CRecordingMeter {
public:
    static constexpr double UPDATE_SECONDS = 0.5;
    static constexpr double RATE_WINDOW_SECONDS = 2.0;

    // The port is open and recording begins; `totalBytes` is what the counter stands at now.
    void Start(uint64_t totalBytes, int64_t now, int64_t frequency);
    void Stop();
    bool IsRunning() const { return m_running; }

    // The text to show when one is due, given the counter as it stands now.
    std::optional<QString> Update(uint64_t totalBytes, int64_t now);

private:
    struct Sample {
        int64_t time;
        uint64_t bytes;
    };

    bool m_running = false;
    uint64_t m_baseBytes = 0;
    int64_t m_frequency = 1;
    int64_t m_lastShown = 0;
    std::deque<Sample> m_samples;
};
