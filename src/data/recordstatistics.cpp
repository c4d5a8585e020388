#include "recordstatistics.h"

#include <cmath>

void CRecordStatistics::Add(double time, unsigned count)
{
    ++m_stats.records;
    m_stats.bytes += count;
    if (count == 0)
        ++m_stats.emptyRecords;
    if (!std::isfinite(time))
        return;
    if (time > m_stats.duration)
        m_stats.duration = time;
    if (count == 0)
        return;

    if (time - m_lastDataTime > m_stats.longestGap) {
        m_stats.longestGap = time - m_lastDataTime;
        m_stats.longestGapStart = m_lastDataTime;
    }
    // A time stamped before earlier data does not reopen the silence that data already ended.
    if (time > m_lastDataTime)
        m_lastDataTime = time;

    const double second = std::floor(time);
    if (!m_inSecond || second != m_second) {
        m_inSecond = true;
        m_second = second;
        m_secondBytes = 0;
    }
    m_secondBytes += count;
    if (m_secondBytes > m_stats.peakRate) {
        m_stats.peakRate = m_secondBytes;
        m_stats.peakSecond = second;
    }
}

RecordStatistics CRecordStatistics::Get() const
{
    RecordStatistics result = m_stats;
    // The silence after the last data up to the end counts as a gap too.
    if (result.duration - m_lastDataTime > result.longestGap) {
        result.longestGap = result.duration - m_lastDataTime;
        result.longestGapStart = m_lastDataTime;
    }
    if (result.duration > 0.0)
        result.meanRate = static_cast<double>(result.bytes) / result.duration;
    return result;
}

RecordStatistics CRecordStatistics::Of(CSerialFile& file)
{
    CRecordStatistics stats;
    CSerialRecord r;
    file.Rewind();
    while (file.Read(&r))
        stats.Add(r.record);
    return stats.Get();
}
