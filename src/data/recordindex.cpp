/*
 * Builds and queries a row index over a working data file without keeping its bytes in memory.
 * Update reads what was appended in chunks and passes each whole record, plain or extended, to
 * AddRecord. AddRecord stores a count byte per row and the offset and time of every BLOCK-th row,
 * and feeds the statistics, the activity and the decimals estimate. OffsetOf rebuilds any row's
 * offset from its block's start, ReadRows uses it to fetch a range in one read, and RowAtTime
 * searches the block times.
 */
#include "recordindex.h"

#include "velorintempfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr size_t HEADER = CVelorinTempFile::PLAIN_HEADER_SIZE;
constexpr size_t EXTENDED_HEADER = CVelorinTempFile::EXTENDED_HEADER_SIZE;
constexpr uint32_t EXTENDED_TAG = CVelorinTempFile::EXTENDED_TAG;
// A plain count above this ends the data; a data row stores at most this many as its count, since
// each row keeps one byte.
constexpr unsigned MAX_COUNT = 255;
constexpr int MAX_DECIMALS = 6;
// Update's buffer starts at most this large and grows only for a single longer record.
constexpr size_t READ_CHUNK = 1u << 20;
constexpr double POWERS_OF_TEN[MAX_DECIMALS + 1] = { 1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6 };

struct Header {
    double time;
    uint32_t count;
};

// The time is the first 8 bytes and the count the next 4, copied with memcpy because record starts
// carry no alignment.
Header ParseHeader(const unsigned char* p)
{
    Header h;
    std::memcpy(&h.time, p, sizeof h.time);
    std::memcpy(&h.count, p + sizeof h.time, sizeof h.count);
    return h;
}

// The rest of an extended record's header: its time in seconds and its payload.
struct Extended {
    double time;
    uint32_t size;
    uint16_t channel;
    uint8_t kind;
};

// The time is stored in nanoseconds at byte 0 and returned in seconds; the size is at byte 12, the
// channel at 16 and the kind at 18. Bytes 8 to 11 are where ParseHeader reads the count, which
// holds EXTENDED_TAG here.
Extended ParseExtended(const unsigned char* p)
{
    Extended e;
    int64_t ns;
    std::memcpy(&ns, p, sizeof ns);
    e.time = VelorinNsToSeconds(ns);
    std::memcpy(&e.size, p + 12, sizeof e.size);
    std::memcpy(&e.channel, p + 16, sizeof e.channel);
    e.kind = p[18];
    return e;
}

// Reads exactly `n` bytes at `offset` unless the file ends first; the count read, -1 on failure.
ssize_t ReadAt(int fd, void* buffer, size_t n, uint64_t offset)
{
    // A short read carries on from where it stopped; an interrupted one is repeated.
    size_t done = 0;
    while (done < n) {
        const ssize_t got
            = ::pread(fd, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Example: time 0.25 with 1 decimal scales to 2.5, off by 0.5, so more are needed; with 2 it
// scales to 25 exactly, so the answer is 2.
bool NeedsMoreDecimals(double time, int decimals)
{
    // Relative, because the double itself carries only so many digits.
    const double scaled = time * POWERS_OF_TEN[decimals];
    return std::fabs(scaled - std::round(scaled)) > 1e-9 * std::max(1.0, std::fabs(scaled));
}
}

CRecordIndex::~CRecordIndex()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Every field Update builds is reset here, so the next Update reads the file from byte 0.
bool CRecordIndex::Open(const std::string& path)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_end = 0;
    m_damaged = false;
    m_counts.clear();
    m_rows = 0;
    m_blockOffsets.clear();
    m_blockTimes.clear();
    m_extended.clear();
    m_stats.Reset();
    m_activity.Clear();
    m_decimals = 0;
    m_path = path;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    m_error = m_fd < 0 ? errno : 0;
    return m_fd >= 0;
}

void CRecordIndex::AddRecord(uint64_t offset, double time, unsigned count)
{
    // Rows 0, 64, 128 and so on keep their offset and time; OffsetOf and RowAtTime start from
    // these.
    if (m_rows % BLOCK == 0) {
        m_blockOffsets.push_back(offset);
        m_blockTimes.push_back(time);
    }
    // A new chunk starts every CHUNK_ROWS rows, matching CountOf's row / CHUNK_ROWS.
    if (m_rows % CHUNK_ROWS == 0) {
        m_counts.emplace_back();
        m_counts.back().reserve(CHUNK_ROWS);
    }
    m_counts.back().push_back(static_cast<uint8_t>(count));
    ++m_rows;
    m_stats.Add(time, count);
    m_activity.Add(time, count);
    // A non-finite time adds a row but leaves the decimals alone; m_decimals only ever rises, to
    // the most any time so far needs, and stops at 6.
    if (std::isfinite(time)) {
        while (m_decimals < MAX_DECIMALS && NeedsMoreDecimals(time, m_decimals))
            ++m_decimals;
    }
}

CRecordIndex::Result CRecordIndex::Update(
    const std::atomic<bool>* cancel, const std::function<void(uint64_t, uint64_t)>& progress)
{
    if (m_fd < 0)
        return Result::FAILED;
    // Once damaged, nothing more is read, by this or any later call.
    if (m_damaged)
        return Result::DONE;
    const off_t size = ::lseek(m_fd, 0, SEEK_END);
    if (size < 0) {
        m_error = errno;
        return Result::FAILED;
    }
    const uint64_t total = static_cast<uint64_t>(size);
    if (total < m_end)
        return Result::DONE; // cut short under us: the owner sees a new file and starts over
    const uint64_t start = m_end;
    std::vector<unsigned char> buffer(std::min<uint64_t>(READ_CHUNK, total - start + 1));
    // Bytes of a record cut by the chunk's end are read again with the next chunk.
    while (m_end < total) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return Result::CANCELLED;
        const ssize_t got
            = ReadAt(m_fd, buffer.data(), std::min<uint64_t>(buffer.size(), total - m_end), m_end);
        if (got < 0) {
            m_error = errno;
            return Result::FAILED;
        }
        const size_t length = static_cast<size_t>(got);
        size_t pos = 0;
        // Only whole records are taken from the buffer; the loop stops at the first partial one.
        while (length - pos >= HEADER) {
            const Header h = ParseHeader(buffer.data() + pos);
            if (h.count == EXTENDED_TAG) {
                if (length - pos < EXTENDED_HEADER)
                    break;
                const Extended e = ParseExtended(buffer.data() + pos);
                const uint64_t whole = EXTENDED_HEADER + static_cast<uint64_t>(e.size);
                if (length - pos < whole) {
                    // A record longer than the buffer is read again into one that holds it.
                    if (pos == 0 && whole <= total - m_end && whole > buffer.size())
                        buffer.resize(whole);
                    break;
                }
                m_extended.push_back(ExtendedRow { m_rows, e.size, e.channel, e.kind });
                const bool data = e.kind == velorin::KIND_DATA;
                // An event row stores a count of 0, so OffsetOf and ReadRows must take its length
                // from m_extended, not from CountOf.
                AddRecord(m_end + pos, e.time, data ? std::min<uint32_t>(e.size, MAX_COUNT) : 0);
                pos += whole;
                continue;
            }
            if (h.count > MAX_COUNT) {
                m_damaged = true;
                return Result::DONE;
            }
            if (length - pos < HEADER + h.count)
                break;
            AddRecord(m_end + pos, h.time, h.count);
            pos += HEADER + h.count;
        }
        if (pos == 0 && buffer.size() > static_cast<size_t>(got) && m_end + buffer.size() <= total)
            continue; // the buffer grew for a long record
        if (pos == 0)
            break; // a record cut short at the end of what the writer has handed over
        // m_end moves only past whole records, so a cut record is read again by the next pass or
        // the next Update.
        m_end += pos;
        if (progress)
            progress(m_end - start, total - start);
    }
    return Result::DONE;
}

std::vector<CRecordIndex::ExtendedRow>::const_iterator CRecordIndex::ExtendedFrom(uint64_t row) const
{
    // m_extended is appended in row order, which this binary search relies on.
    return std::lower_bound(m_extended.begin(), m_extended.end(), row,
        [](const ExtendedRow& e, uint64_t r) { return e.row < r; });
}

CRecordIndex::RowKind CRecordIndex::KindOf(uint64_t row) const
{
    const auto e = ExtendedFrom(row);
    if (e != m_extended.end() && e->row == row)
        return RowKind { e->kind, e->channel, e->size };
    // A plain row reports its stored count as its size.
    return RowKind { velorin::KIND_DATA, 0, CountOf(row) };
}

// Expects row < RowCount. Example: row 130 is in block 2, so it starts at row 128's offset plus
// the lengths of rows 128 and 129; an extended row counts its full payload, not the capped count.
uint64_t CRecordIndex::OffsetOf(uint64_t row) const
{
    const uint64_t block = row / BLOCK;
    uint64_t offset = m_blockOffsets[block];
    auto e = ExtendedFrom(block * BLOCK);
    for (uint64_t r = block * BLOCK; r < row; ++r) {
        if (e != m_extended.end() && e->row == r) {
            offset += EXTENDED_HEADER + e->size;
            ++e;
        } else {
            offset += HEADER + CountOf(r);
        }
    }
    return offset;
}

bool CRecordIndex::ReadRows(uint64_t first, uint64_t count, std::vector<SerialRecord>& rows) const
{
    rows.clear();
    if (first >= RowCount())
        return true;
    if (m_fd < 0)
        return false;
    count = std::min(count, RowCount() - first);
    const uint64_t begin = OffsetOf(first);
    // No row follows the last one, so the range then ends at the indexed end.
    const uint64_t end = first + count < RowCount() ? OffsetOf(first + count) : m_end;
    std::vector<unsigned char> bytes(end - begin);
    // A short read, from a file cut or a failed read, returns false with rows left empty.
    if (ReadAt(m_fd, bytes.data(), bytes.size(), begin) != static_cast<ssize_t>(bytes.size()))
        return false;
    rows.resize(count);
    size_t pos = 0;
    for (SerialRecord& r : rows) {
        const Header h = ParseHeader(bytes.data() + pos);
        if (h.count == EXTENDED_TAG) {
            const Extended e = ParseExtended(bytes.data() + pos);
            // Only the first 255 bytes are copied into the row, but pos skips the whole payload.
            const uint32_t shown = std::min<uint32_t>(e.size, MAX_COUNT);
            r.time = e.time;
            r.count = static_cast<unsigned char>(shown);
            std::memcpy(r.data, bytes.data() + pos + EXTENDED_HEADER, shown);
            pos += EXTENDED_HEADER + e.size;
            continue;
        }
        r.time = h.time;
        r.count = static_cast<unsigned char>(h.count);
        std::memcpy(r.data, bytes.data() + pos + HEADER, h.count);
        pos += HEADER + h.count;
    }
    return true;
}

bool CRecordIndex::ReadRow(uint64_t row, SerialRecord& record) const
{
    std::vector<SerialRecord> rows;
    if (!ReadRows(row, 1, rows) || rows.empty())
        return false;
    record = rows.front();
    return true;
}

uint64_t CRecordIndex::RowAtTime(double time) const
{
    // The negated comparison also turns away a NaN time.
    if (m_blockTimes.empty() || !(time >= m_blockTimes.front()))
        return NO_ROW;
    // Example: block times 0, 3 and 7 with time 5 give upper_bound at index 2, so block 1 (rows 64
    // to 127) is scanned.
    const auto after = std::upper_bound(m_blockTimes.begin(), m_blockTimes.end(), time);
    const uint64_t block = static_cast<uint64_t>(after - m_blockTimes.begin()) - 1;
    std::vector<SerialRecord> rows;
    // When the block cannot be read, its first row is returned.
    if (!ReadRows(block * BLOCK, BLOCK, rows) || rows.empty())
        return block * BLOCK;
    uint64_t found = 0;
    // The scan stops at the first row later than `time`, so it assumes rows in time order.
    for (size_t i = 1; i < rows.size() && rows[i].time <= time; ++i)
        found = i;
    return block * BLOCK + found;
}
