#include "recordsearch.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr uint64_t ROWS_PER_READ = 4096;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Knuth-Morris-Pratt over a stream of bytes, remembering where the last pattern-length bytes
// came from so a match can name its records.
class CMatcher {
public:
    explicit CMatcher(std::vector<unsigned char> pattern)
        : m_pattern(std::move(pattern))
        , m_fail(m_pattern.size(), 0)
        , m_places(m_pattern.size())
    {
        for (size_t i = 1, k = 0; i < m_pattern.size(); ++i) {
            while (k > 0 && m_pattern[i] != m_pattern[k])
                k = m_fail[k - 1];
            if (m_pattern[i] == m_pattern[k])
                ++k;
            m_fail[i] = k;
        }
    }

    // True when `byte` completes a match; `matchStart` then holds the place of its first byte
    // in the order the bytes were fed.
    bool Feed(unsigned char byte, const RecordPlace& place, RecordPlace& matchStart)
    {
        m_places[m_fed++ % m_places.size()] = place;
        while (m_state > 0 && byte != m_pattern[m_state])
            m_state = m_fail[m_state - 1];
        if (byte == m_pattern[m_state])
            ++m_state;
        if (m_state < m_pattern.size())
            return false;
        matchStart = m_places[(m_fed - m_pattern.size()) % m_places.size()];
        m_state = m_fail[m_state - 1];
        return true;
    }

private:
    std::vector<unsigned char> m_pattern;
    std::vector<size_t> m_fail;
    std::vector<RecordPlace> m_places;
    uint64_t m_fed = 0;
    size_t m_state = 0;
};

bool Cancelled(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// The place `n` bytes of data after `place`, or the end of the data; needs only the counts.
RecordPlace Advance(const CRecordIndex& index, RecordPlace place, uint64_t n)
{
    while (place.row < index.RowCount()) {
        const unsigned count = index.CountOf(place.row);
        if (place.byte + n < count) {
            place.byte += static_cast<unsigned>(n);
            return place;
        }
        n -= count - std::min(place.byte, count);
        ++place.row;
        place.byte = 0;
    }
    return place;
}

} // namespace

bool ParseHexBytes(const std::string& text, std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> parsed;
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ',') {
            ++i;
            continue;
        }
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
            i += 2;
        size_t end = i;
        while (end < text.size() && HexValue(text[end]) >= 0)
            ++end;
        const size_t digits = end - i;
        if (digits == 0 || (digits > 2 && digits % 2 != 0))
            return false;
        if (digits == 1) {
            parsed.push_back(static_cast<unsigned char>(HexValue(text[i])));
        } else {
            for (size_t d = i; d < end; d += 2)
                parsed.push_back(static_cast<unsigned char>(HexValue(text[d]) * 16 + HexValue(text[d + 1])));
        }
        i = end;
    }
    if (parsed.empty())
        return false;
    bytes = std::move(parsed);
    return true;
}

SearchHit FindNext(const CRecordIndex& index, const std::vector<unsigned char>& pattern, RecordPlace from,
    const std::atomic<bool>* cancel)
{
    SearchHit hit;
    if (pattern.empty())
        return hit;
    CMatcher matcher(pattern);
    std::vector<SerialRecord> rows;
    for (uint64_t first = from.row; first < index.RowCount(); first += ROWS_PER_READ) {
        if (Cancelled(cancel) || !index.ReadRows(first, ROWS_PER_READ, rows))
            return hit;
        for (size_t i = 0; i < rows.size(); ++i) {
            const uint64_t row = first + i;
            for (unsigned b = row == from.row ? from.byte : 0; b < rows[i].count; ++b) {
                if (matcher.Feed(rows[i].data[b], RecordPlace { row, b }, hit.first)) {
                    hit.found = true;
                    hit.last = RecordPlace { row, b };
                    return hit;
                }
            }
        }
    }
    return hit;
}

SearchHit FindPrevious(const CRecordIndex& index, const std::vector<unsigned char>& pattern,
    RecordPlace before, const std::atomic<bool>* cancel)
{
    SearchHit hit;
    if (pattern.empty() || index.RowCount() == 0)
        return hit;
    // Fed backwards, the reversed pattern completes exactly at a match's first byte, so the
    // first completion is the latest start. Feeding from pattern-length - 1 bytes past `before`
    // lets a match that starts before it reach beyond it.
    CMatcher matcher(std::vector<unsigned char>(pattern.rbegin(), pattern.rend()));
    const RecordPlace end = Advance(index, before, pattern.size() - 1);
    uint64_t row = std::min(end.row, index.RowCount() - 1);
    const unsigned endByte = end.row < index.RowCount() ? end.byte : index.CountOf(row) + 1;
    std::vector<SerialRecord> rows;
    for (;;) {
        const uint64_t first = row + 1 >= ROWS_PER_READ ? row + 1 - ROWS_PER_READ : 0;
        if (Cancelled(cancel) || !index.ReadRows(first, row + 1 - first, rows))
            return hit;
        for (uint64_t r = row + 1; r-- > first;) {
            const SerialRecord& record = rows[r - first];
            unsigned limit = record.count;
            if (r == end.row)
                limit = std::min<unsigned>(limit, endByte);
            // `end` itself is one past the last byte to feed.
            for (unsigned b = limit; b-- > 0;) {
                if (matcher.Feed(record.data[b], RecordPlace { r, b }, hit.last)) {
                    hit.found = true;
                    hit.first = RecordPlace { r, b };
                    return hit;
                }
            }
        }
        if (first == 0)
            return hit;
        row = first - 1;
    }
}
