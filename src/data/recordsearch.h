#pragma once

#include "recordindex.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// A byte of the recording: its record and its place in that record's data.
struct RecordPlace {
    uint64_t row = 0;
    unsigned byte = 0;

    bool operator==(const RecordPlace& other) const { return row == other.row && byte == other.byte; }
};

struct SearchHit {
    bool found = false;
    RecordPlace first; // the match's first byte
    RecordPlace last; // and its last, in the same record or a later one
};

// Bytes written as hex: pairs of hex digits, optionally apart ("53 01", "5301", "0x53 0x01");
// a lone digit is one byte ("5 1" is 05 01). False, with nothing kept, for anything else or
// for no bytes at all.
bool ParseHexBytes(const std::string& text, std::vector<unsigned char>& bytes);

// Searches the data of the records as one stream, so a match may start in one record and end
// in a later one; empty records add nothing to the stream. Records are read from the file a
// block at a time. `cancel`, when given and set, ends a search as not found.
//
// The first match starting at `from` or after it.
SearchHit FindNext(const CRecordIndex& index, const std::vector<unsigned char>& pattern, RecordPlace from,
    const std::atomic<bool>* cancel = nullptr);
// The last match starting before `before`; a match may reach past `before`.
SearchHit FindPrevious(const CRecordIndex& index, const std::vector<unsigned char>& pattern,
    RecordPlace before, const std::atomic<bool>* cancel = nullptr);
