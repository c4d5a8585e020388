#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// Records waiting for the moment they are due, in the order they were put (their due times
// never go down). The worker takes them out group by group: the records due at one moment leave
// together, a record due later never joins an earlier group. No locking: callers serialise.
class CTimedQueue {
public:
    static constexpr unsigned MAX_RECORD = 255;

    // False (nothing kept) for an empty record or one due before the last one put.
    bool Put(int64_t due, const unsigned char* data, unsigned count);

    bool IsEmpty() const { return m_entries.empty(); }
    size_t GetCount() const { return m_entries.size(); }
    // Bytes still waiting, over all records.
    size_t GetBytes() const { return m_bytes; }
    // Due time of the first record; meaningless when empty.
    int64_t NextDue() const { return m_entries.front().due; }

    // Copies up to `room` bytes of the earliest group due at or before `now` into `out` and
    // takes them out. Stops at the end of that group; a record only partly taken stays first.
    // Returns the number of bytes copied (0 when nothing is due).
    unsigned TakeDue(int64_t now, unsigned char* out, unsigned room);
    // Whether the first record is due at or before `now`.
    bool HasDue(int64_t now) const { return !m_entries.empty() && m_entries.front().due <= now; }

    // Drops every record due after `cutoff`; returns how many were dropped.
    size_t DropAfter(int64_t cutoff);
    void Clear()
    {
        m_entries.clear();
        m_bytes = 0;
    }

private:
    struct Entry {
        int64_t due;
        unsigned char count;
        unsigned char offset;
        unsigned char data[MAX_RECORD];
    };
    std::deque<Entry> m_entries;
    size_t m_bytes = 0;
};
