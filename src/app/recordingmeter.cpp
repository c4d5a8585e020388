/*
 * Update shows bytes counted from the counter value at Start and keeps a queue of timed samples.
 * It throttles itself to UPDATE_SECONDS, adds a sample, trims the queue to about
 * RATE_WINDOW_SECONDS, and divides the byte gain by the time span.
 */
#include "recordingmeter.h"

#include <QLocale>

#include <cmath>

QString FormatRecordingStatus(uint64_t bytes, uint64_t bytesPerSecond)
{
    // Grouped the same way whatever the desktop's language, like the program's other texts.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("Recording. %1 bytes, %2 B/s")
        .arg(english.toString(static_cast<qulonglong>(bytes)),
            english.toString(static_cast<qulonglong>(bytesPerSecond)));
}

void CRecordingMeter::Start(uint64_t totalBytes, int64_t now, int64_t frequency)
{
    m_running = true;
    m_baseBytes = totalBytes;
    // A zero or negative frequency becomes 1, so the count-to-seconds division never divides by
    // zero.
    m_frequency = frequency > 0 ? frequency : 1;
    m_lastShown = now;
    m_samples.assign(1, Sample { now, 0 });
}

void CRecordingMeter::Stop()
{
    m_running = false;
    m_samples.clear();
}

std::optional<QString> CRecordingMeter::Update(uint64_t totalBytes, int64_t now)
{
    if (!m_running)
        return std::nullopt;
    const auto seconds
        = [this](int64_t counts) { return static_cast<double>(counts) / static_cast<double>(m_frequency); };
    if (seconds(now - m_lastShown) < UPDATE_SECONDS)
        return std::nullopt;
    m_lastShown = now;

    const uint64_t bytes = totalBytes >= m_baseBytes ? totalBytes - m_baseBytes : 0;
    m_samples.push_back(Sample { now, bytes });
    // Trimming stops once the second sample lies inside the window, so the oldest kept sample is
    // at or just beyond two seconds back: with samples at 0, 0.5 … 2.5 s, the rate is taken from
    // 0.5 onward.
    while (m_samples.size() > 2 && seconds(now - m_samples[1].time) >= RATE_WINDOW_SECONDS)
        m_samples.pop_front();
    const Sample& oldest = m_samples.front();
    const double span = seconds(now - oldest.time);
    const double rate = span > 0.0 ? static_cast<double>(bytes - oldest.bytes) / span : 0.0;
    return FormatRecordingStatus(bytes, static_cast<uint64_t>(std::llround(rate)));
}
