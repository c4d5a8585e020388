// The working data file over any bytes: it must stop at a damaged tail and read the same again
// after a rewind; records written into a fresh working file must come back bit for bit, as the
// very bytes that were read, where the file holds plain records only; and whole records (any
// length, channel and kind) written into a fresh file must read back as they were.

#include "fuzzsupport.h"
#include "velorintempfile.h"
#include "workingrecord.h"

#include <cstring>

namespace {

// Eight bytes of time and four of count.
constexpr size_t RECORD_HEADER_BYTES = 12;

// An extended record keeps its nanoseconds and must give them back. A plain record's time is a
// double that may be anything (no number, beyond the nanoseconds' range): the byte comparison
// below checks those records where the whole file is plain.
bool SameRecord(const WorkingRecord& a, const WorkingRecord& b)
{
    const bool sameTime = a.FitsSerialRecord() || a.timeNs == b.timeNs;
    return sameTime && a.channel == b.channel && a.kind == b.kind && a.flags == b.flags && a.data == b.data;
}

// Whether the records before the first damage all have the plain layout (no extended tag where
// a plain record keeps its count): only then do the five functions see every byte of them.
bool PlainLayoutOnly(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (at + RECORD_HEADER_BYTES <= size) {
        uint32_t count = 0;
        std::memcpy(&count, data + at + 8, sizeof count);
        if (count == CVelorinTempFile::EXTENDED_TAG)
            return false;
        at += RECORD_HEADER_BYTES + count;
    }
    return true;
}

// Every whole record `file` gives from its start, at most `limit` of them.
std::vector<WorkingRecord> ReadEntries(CVelorinTempFile& file, size_t limit)
{
    file.Rewind();
    std::vector<WorkingRecord> entries;
    WorkingRecord entry;
    while (entries.size() <= limit && file.ReadEntry(entry))
        entries.push_back(entry);
    if (entries.size() > limit)
        fuzz::Fail("a working file gives more whole records than its bytes can hold", entries.size());
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::ScratchFile inputFile("input");
    const std::string& input = inputFile.Path();
    const fuzz::ScratchFile outputFile("output");
    const std::string& output = outputFile.Path();
    fuzz::WriteFile(input, data, size);

    std::vector<fuzz::Record> records;
    size_t consumed = 0;
    {
        // Destroying a working file deletes it, as the program's own objects do.
        CVelorinTempFile reader;
        if (!reader.Open(input))
            fuzz::Fail("a working file cannot be opened", 0);
        SerialFileOps* ops = reader.GetOps();
        records = fuzz::ReadAll(ops, size / RECORD_HEADER_BYTES);
        fuzz::ExpectSameAfterRewind(ops, records, records.size(), "rewinding an open working file fails",
            "a rewound working file reads differently");
        reader.Close();
    }
    for (const fuzz::Record& r : records)
        consumed += RECORD_HEADER_BYTES + r.data.size();

    // Whole records, extended ones included, survive a write into a fresh working file. (The
    // reader above deleted the input as it went, as working files do.)
    const bool plainOnly = PlainLayoutOnly(data, size);
    {
        fuzz::WriteFile(input, data, size);
        CVelorinTempFile reader;
        if (!reader.Open(input))
            fuzz::Fail("a working file cannot be opened", 0);
        const std::vector<WorkingRecord> entries = ReadEntries(reader, size / RECORD_HEADER_BYTES + 1);
        const fuzz::ScratchFile wholeFile("whole");
        CVelorinTempFile writer;
        if (!writer.Open(wholeFile.Path()))
            fuzz::Fail("a working file cannot be created", 0);
        for (const WorkingRecord& entry : entries) {
            if (!writer.WriteEntry(entry))
                fuzz::Fail("writing a whole record fails", 0);
        }
        const std::vector<WorkingRecord> back = ReadEntries(writer, entries.size() + 1);
        if (back.size() != entries.size())
            fuzz::Fail("a working file of whole records reads back another count", back.size());
        for (size_t i = 0; i < back.size(); ++i) {
            if (!SameRecord(back[i], entries[i]))
                fuzz::Fail("a whole record reads back differently", i);
        }
    }

    {
        CVelorinTempFile writer;
        if (!writer.Open(output))
            fuzz::Fail("a working file cannot be created", 0);
        SerialFileOps* ops = writer.GetOps();
        for (const fuzz::Record& r : records) {
            const SerialRecord record = fuzz::ToSerialRecord(r);
            if (ops->write(ops, &record) != 1)
                fuzz::Fail("writing a working file record fails", 0);
        }
        fuzz::ExpectSameAfterRewind(ops, records, records.size(), "rewinding a written working file fails",
            "a written working file reads back differently");
        writer.Close();
        if (writer.HasFailed())
            fuzz::Fail("the working file reports a platform failure", 0);
        const std::vector<uint8_t> bytes = fuzz::ReadFile(output);
        // Extended records reach the five functions in pieces, or not at all: only a file of
        // plain records is written back as the very same bytes.
        if (plainOnly
            && (bytes.size() != consumed || (consumed > 0 && std::memcmp(bytes.data(), data, consumed) != 0)))
            fuzz::Fail("a written working file differs from the bytes its records were read from", 0);
    }
    return 0;
}
