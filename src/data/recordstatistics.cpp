/*
 * Computes recording figures in one pass over records. CRecordStatistics keeps running totals, the
 * latest data time and the byte count of the current whole second. Its Get adds the tail gap and
 * mean rate to a copy, so adding can continue afterwards. CChannelStatistics keeps one
 * CRecordStatistics per channel and records an answer time whenever data switches channel. Its Get
 * stretches each channel to the whole recording and takes the median and maximum answer.
 */
#include "recordstatistics.h"

#include <algorithm>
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

    // Gaps run between data times. m_lastDataTime starts at 0, so a first data record at 2.5 s
    // gives a 2.5 s gap starting at 0.
    if (time - m_lastDataTime > m_stats.longestGap) {
        m_stats.longestGap = time - m_lastDataTime;
        m_stats.longestGapStart = m_lastDataTime;
    }
    // A time stamped before earlier data does not reopen the silence that data already ended.
    if (time > m_lastDataTime)
        m_lastDataTime = time;

    // Seconds are whole: 3.2 and 3.7 share second 3. A record in a different second restarts the
    // count, even when that second came earlier.
    const double second = std::floor(time);
    if (!m_inSecond || second != m_second) {
        m_inSecond = true;
        m_second = second;
        m_secondBytes = 0;
    }
    m_secondBytes += count;
    // Only a strictly higher count replaces the peak, so a tie keeps the earlier second.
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
    // A zero duration leaves meanRate at 0 instead of dividing by zero.
    if (result.duration > 0.0)
        result.meanRate = static_cast<double>(result.bytes) / result.duration;
    return result;
}

RecordStatistics CRecordStatistics::Of(CSerialFile& file)
{
    CRecordStatistics stats;
    CSerialRecord r;
    // The file is rewound first, so the whole file is measured whatever was read before, and the
    // file is left at its end.
    file.Rewind();
    while (file.Read(&r))
        stats.Add(r.record);
    return stats.Get();
}

void CRecordStatistics::Extend(double time)
{
    if (std::isfinite(time) && time > m_stats.duration)
        m_stats.duration = time;
}

void CChannelStatistics::Add(double time, uint16_t channel, unsigned count)
{
    if (std::isfinite(time))
        m_duration = std::max(m_duration, time);
    // Empty records only extend the duration: they create no channel entry and start no turn.
    if (count == 0)
        return;
    Channel& c = m_channels[channel];
    c.figures.Add(time, count);
    if (!std::isfinite(time))
        return;
    // The answer runs from the latest data of the previous turn, and a reply stamped earlier than
    // that counts as 0. If A ends at 1.2 s and B starts at 1.5 s, B's answer is 0.3 s.
    if (m_anyData && channel != m_lastChannel)
        c.answers.push_back(std::max(0.0, time - m_lastTime));
    // Within one channel's turn m_lastTime only moves forward; on a change of channel it takes the
    // new time even if that time is earlier.
    if (!m_anyData || channel != m_lastChannel || time > m_lastTime)
        m_lastTime = time;
    m_anyData = true;
    m_lastChannel = channel;
}

std::vector<ChannelStatistics> CChannelStatistics::Get() const
{
    std::vector<ChannelStatistics> result;
    for (const auto& entry : m_channels) {
        ChannelStatistics s;
        s.channel = entry.first;
        CRecordStatistics figures = entry.second.figures;
        // Each channel's duration is stretched to the whole recording, so its tail gap runs to the
        // end marker on whichever channel carried it.
        figures.Extend(m_duration);
        s.figures = figures.Get();
        std::vector<double> answers = entry.second.answers;
        s.answers = answers.size();
        if (!answers.empty()) {
            const size_t middle = answers.size() / 2;
            // nth_element puts the middle value at index middle with every value not above it
            // before that index, so for an even count the largest of the lower part is the other
            // middle value. For {4,1,3,2}, index 2 holds 3, the lower maximum is 2, and the median
            // is 2.5.
            std::nth_element(
                answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(middle), answers.end());
            s.answerMedian = answers[middle];
            // An even count takes the mean of the two middle times.
            if (answers.size() % 2 == 0)
                s.answerMedian = (s.answerMedian
                                     + *std::max_element(answers.begin(),
                                         answers.begin() + static_cast<std::ptrdiff_t>(middle)))
                    / 2.0;
            s.answerMax = *std::max_element(answers.begin(), answers.end());
        }
        result.push_back(s);
    }
    return result;
}
