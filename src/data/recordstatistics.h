#pragma once

#include "serialfile.h"

#include <cstdint>
#include <map>
#include <vector>

// What a recording holds, in figures a user can take in at a glance.
struct RecordStatistics {
    double duration = 0.0; // the largest time stamp (the end marker carries the length)
    uint64_t records = 0; // every record, empty ones included
    uint64_t bytes = 0;
    uint64_t emptyRecords = 0; // the end marker and any other record without data
    double meanRate = 0.0; // bytes per second over the whole duration
    uint64_t peakRate = 0; // the most bytes stamped within one whole second [k, k + 1)
    double peakSecond = 0.0; // start of that second
    double longestGap = 0.0; // the longest time without data, from the start to the end
    double longestGapStart = 0.0;
};

// Gathers RecordStatistics one record at a time, in file order, so any record source can be
// measured in one pass without holding the records. Times that are not finite count as records
// and bytes but take no part in the timing figures. The peak rate counts seconds as runs: a record
// stamped earlier than the one before it starts its second afresh, which is exact for the time
// order the program itself writes.
class CRecordStatistics {
public:
    void Add(double time, unsigned count);
    void Add(const SerialRecord& record) { Add(record.time, record.count); }
    RecordStatistics Get() const;
    void Reset() { *this = CRecordStatistics(); }
    // The recording lasts at least until `time` (its end marker, on another channel).
    void Extend(double time);

    // Rewinds the file and measures every record it reads.
    static RecordStatistics Of(CSerialFile& file);

private:
    RecordStatistics m_stats;
    double m_lastDataTime = 0.0; // the latest time that carried data
    bool m_inSecond = false;
    double m_second = 0.0;
    uint64_t m_secondBytes = 0;
};

// The figures of one channel of a conversation, and how long it took to answer: an answer time
// runs from the last byte of the other side's turn to the first byte of this channel's reply.
struct ChannelStatistics {
    uint16_t channel = 0;
    RecordStatistics figures; // its duration is the whole recording's
    uint64_t answers = 0; // turns this channel took after another channel's
    double answerMedian = 0.0;
    double answerMax = 0.0;
};

// Gathers ChannelStatistics one record at a time, in file order (the order of arrival). A data
// record of one channel after data of another starts a turn; an empty record only ends the
// recording. Every answer time is kept until Get, which a long conversation pays in memory
// (8 bytes a turn).
class CChannelStatistics {
public:
    void Add(double time, uint16_t channel, unsigned count);
    // Channels in ascending order, only those that carried data.
    std::vector<ChannelStatistics> Get() const;

private:
    struct Channel {
        CRecordStatistics figures;
        std::vector<double> answers;
    };
    std::map<uint16_t, Channel> m_channels;
    double m_duration = 0.0;
    bool m_anyData = false;
    uint16_t m_lastChannel = 0;
    double m_lastTime = 0.0; // the latest data of the turn now running
};
