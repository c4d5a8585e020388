/*
 * Keeps byte records in arrival order with due times that never go down, and tracks the unsent
 * bytes in m_bytes. TakeDue drains the front group of equal due time, possibly over several calls,
 * and DropAfter trims from the back.
 */
#include "timedqueue.h"

#include <algorithm>
#include <cstring>

bool CTimedQueue::Put(int64_t due, const unsigned char* data, unsigned count)
{
    // The 255 limit lets count and offset fit in an unsigned char.
    if (count == 0 || count > MAX_RECORD || data == nullptr)
        return false;
    if (!m_entries.empty() && due < m_entries.back().due)
        return false;
    Entry entry;
    entry.due = due;
    entry.count = static_cast<unsigned char>(count);
    entry.offset = 0;
    std::memcpy(entry.data, data, count);
    m_entries.push_back(entry);
    m_bytes += count;
    return true;
}

unsigned CTimedQueue::TakeDue(int64_t now, unsigned char* out, unsigned room)
{
    if (!HasDue(now))
        return 0;
    const int64_t group = m_entries.front().due;
    unsigned copied = 0;
    // Take records due at 10 (3 bytes), 10 (4 bytes) and 20, and call TakeDue(25, out, 5). It
    // copies 3 bytes and then 2, leaving the second record at offset 2. The next call takes that
    // record's last 2 bytes and stops before the record due at 20.
    while (!m_entries.empty() && m_entries.front().due == group && copied < room) {
        Entry& entry = m_entries.front();
        const unsigned n = std::min<unsigned>(entry.count - entry.offset, room - copied);
        std::memcpy(out + copied, entry.data + entry.offset, n);
        copied += n;
        entry.offset = static_cast<unsigned char>(entry.offset + n);
        if (entry.offset == entry.count)
            m_entries.pop_front();
    }
    m_bytes -= copied;
    return copied;
}

size_t CTimedQueue::DropAfter(int64_t cutoff)
{
    size_t dropped = 0;
    while (!m_entries.empty() && m_entries.back().due > cutoff) {
        // Only the part not yet taken still counts in m_bytes.
        m_bytes -= m_entries.back().count - m_entries.back().offset;
        m_entries.pop_back();
        ++dropped;
    }
    return dropped;
}
