#pragma once

#include "activityhistogram.h"
#include "recordstatistics.h"

#include <velorin/serialplugin.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where every record of a working data file starts, so that any record can be read at once
// without reading those before it, and without holding the data in memory: one byte per record
// (its count) and, for every BLOCK records, the offset and time of the first. Built by reading
// the file once, which also gathers the statistics and the activity over time; a file that
// grows (a recording) is followed by reading only what was appended.
//
// The index reads through a descriptor of its own, so it sees only what the writer has handed
// to the platform. A record cut short at the end is left for a later Update; a count of 256 or
// more that is not the extended tag ends the data for good, as it does for the working file's
// own reader. An extended record (another channel, an event, a longer payload) is one row; its
// row shows at most the first 255 bytes.
class CRecordIndex {
public:
    static constexpr uint64_t BLOCK = 64;
    static constexpr uint64_t NO_ROW = UINT64_MAX;

    CRecordIndex() = default;
    ~CRecordIndex();
    CRecordIndex(const CRecordIndex&) = delete;
    CRecordIndex& operator=(const CRecordIndex&) = delete;

    // Opens the file for reading; false (with errno in GetError) when it cannot.
    bool Open(const std::string& path);
    const std::string& GetPath() const { return m_path; }
    int GetError() const { return m_error; }

    enum class Result { DONE, CANCELLED, FAILED };
    // Indexes the records appended since the last call (all of them the first time).
    // `progress` is told the bytes read so far and the bytes to read, every few MiB; `cancel`
    // is looked at as often. A cancelled index keeps what it read and carries on next time.
    Result Update(const std::atomic<bool>* cancel = nullptr,
        const std::function<void(uint64_t done, uint64_t total)>& progress = {});

    uint64_t RowCount() const { return m_rows; }
    unsigned CountOf(uint64_t row) const { return m_counts[row / CHUNK_ROWS][row % CHUNK_ROWS]; }
    uint64_t OffsetOf(uint64_t row) const;
    // The file size up to the end of the last indexed record.
    uint64_t IndexedBytes() const { return m_end; }

    // Reads `count` rows from `first` (fewer at the end) in one platform read; false when the
    // file could not be read.
    bool ReadRows(uint64_t first, uint64_t count, std::vector<SerialRecord>& rows) const;
    bool ReadRow(uint64_t row, SerialRecord& record) const;

    // What an extended row is; data of channel 0 for a plain one.
    struct RowKind {
        uint8_t kind = 0;
        uint16_t channel = 0;
        uint64_t size = 0; // the whole payload, also where the row shows only its start
    };
    RowKind KindOf(uint64_t row) const;

    // The last row stamped at or before `time`, for records in time order; NO_ROW when the
    // first row is later or there are none.
    uint64_t RowAtTime(double time) const;

    RecordStatistics Statistics() const { return m_stats.Get(); }
    const CActivityHistogram& Activity() const { return m_activity; }
    // How many decimals the times need (0..6), so every time shows as precise as it was stored.
    int TimeDecimals() const { return m_decimals; }

private:
    void AddRecord(uint64_t offset, double time, unsigned count);
    struct ExtendedRow {
        uint64_t row;
        uint32_t size;
        uint16_t channel;
        uint8_t kind;
    };
    // The first extended row at or after `row`.
    std::vector<ExtendedRow>::const_iterator ExtendedFrom(uint64_t row) const;

    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
    uint64_t m_end = 0;
    bool m_damaged = false;
    // The counts in chunks of fixed size: a growing index never copies them, and never leaves
    // the copies of a doubled array behind in the allocator.
    static constexpr uint64_t CHUNK_ROWS = 1u << 20;
    std::vector<std::vector<uint8_t>> m_counts;
    uint64_t m_rows = 0;
    std::vector<uint64_t> m_blockOffsets;
    std::vector<double> m_blockTimes;
    // Extended rows are rare in most recordings: kept aside, in row order.
    std::vector<ExtendedRow> m_extended;
    CRecordStatistics m_stats;
    CActivityHistogram m_activity;
    int m_decimals = 0;
};
