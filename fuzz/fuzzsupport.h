#pragma once

// Shared by the fuzz targets: every input reaches the readers as a real file in a private
// scratch folder, and a broken expectation aborts so that libFuzzer keeps the input.

#include <velorin/serialplugin.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

// One record as read, with the time kept bit for bit so that two readings compare exactly.
struct Record {
    uint64_t timeBits;
    double time;
    std::string data;

    bool operator==(const Record& other) const { return timeBits == other.timeBits && data == other.data; }
    bool operator!=(const Record& other) const { return !(*this == other); }
};

inline Record FromSerialRecord(const SerialRecord& r)
{
    Record out;
    std::memcpy(&out.timeBits, &r.time, sizeof out.timeBits);
    out.time = r.time;
    out.data.assign(reinterpret_cast<const char*>(r.data), r.count);
    return out;
}

inline SerialRecord ToSerialRecord(const Record& r)
{
    SerialRecord out;
    std::memset(&out, 0, sizeof out);
    out.time = r.time;
    out.count = static_cast<unsigned char>(r.data.size());
    std::memcpy(out.data, r.data.data(), r.data.size());
    return out;
}

// Reads until the table says the data has ended. Every read consumes input, so a file of n bytes
// can never give more than n + 1 records; a reader that does loops, and that is a finding too.
inline std::vector<Record> ReadAll(SerialFileOps* ops, size_t limit)
{
    std::vector<Record> records;
    SerialRecord r;
    std::memset(&r, 0, sizeof r);
    while (ops->read(ops, &r)) {
        records.push_back(FromSerialRecord(r));
        if (records.size() > limit) {
            std::fprintf(stderr, "fuzz: more than %zu records from this input\n", limit);
            std::abort();
        }
    }
    return records;
}

// A file of the current input in $TMPDIR (else /tmp), named after the process so that targets
// running side by side never meet. It is gone before the input and after it, so a run that ends
// leaves nothing behind; only an input that brings a finding keeps its files for a look.
class ScratchFile {
public:
    explicit ScratchFile(const char* name);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Writes the input to a fresh file of that name; the previous file of the name is gone first, so
// writers that keep existing content start from nothing.
void WriteFile(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> ReadFile(const std::string& path);
void RemoveFile(const std::string& path);

[[noreturn]] void Fail(const char* what, size_t index);

inline void ExpectSame(const std::vector<Record>& first, const std::vector<Record>& second, const char* what)
{
    if (first.size() != second.size())
        Fail(what, first.size() < second.size() ? first.size() : second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] != second[i])
            Fail(what, i);
    }
}

// Rewinds an open file and reads it again: the same records must come back.
inline void ExpectSameAfterRewind(SerialFileOps* ops, const std::vector<Record>& records, size_t limit,
    const char* rewindFails, const char* readsDifferently)
{
    if (ops->rewind(ops) != 1)
        Fail(rewindFails, 0);
    ExpectSame(records, ReadAll(ops, limit), readsDifferently);
}

} // namespace fuzz
