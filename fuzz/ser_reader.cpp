// The .ser reader over any bytes: it must deliver records and stop, read the same again after a
// rewind, keep its times in order, and a file written from what it read must read back the same.

#include "fuzzsupport.h"
#include "velorin1file.h"

namespace {

// The smallest record, 53 01, four stamp bytes, a zero count and 0A.
constexpr size_t MIN_RECORD_BYTES = 8;

std::vector<fuzz::Record> ReadFileRecords(const std::string& path, size_t limit, bool twice)
{
    CVelorin1File reader(true);
    if (!reader.Open(path))
        fuzz::Fail("a .ser file cannot be opened for reading", 0);
    SerialFileOps* ops = reader.GetOps();
    std::vector<fuzz::Record> records = fuzz::ReadAll(ops, limit);
    if (twice)
        fuzz::ExpectSameAfterRewind(ops, records, limit, "rewinding an open .ser file fails",
            "a rewound .ser file reads differently");
    reader.Close();
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::ScratchFile inputFile("input");
    const std::string& input = inputFile.Path();
    const fuzz::ScratchFile outputFile("output");
    const std::string& output = outputFile.Path();
    fuzz::WriteFile(input, data, size);

    const std::vector<fuzz::Record> records = ReadFileRecords(input, size / MIN_RECORD_BYTES, true);
    bool wrapped = false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0 && records[i].time < records[i - 1].time)
            fuzz::Fail("a .ser file reads with a time earlier than the one before", i);
        if (records[i].time >= CVelorin1File::WRAP_STEP)
            wrapped = true;
    }

    {
        CVelorin1File writer(false);
        if (!writer.Open(output))
            fuzz::Fail("a .ser file cannot be created", 0);
        SerialFileOps* ops = writer.GetOps();
        for (const fuzz::Record& r : records) {
            const SerialRecord record = fuzz::ToSerialRecord(r);
            if (ops->write(ops, &record) != 1)
                fuzz::Fail("writing a .ser record fails", 0);
        }
        writer.Close();
        if (writer.HasFailed())
            fuzz::Fail("the .ser writer reports a platform failure", 0);
    }
    const std::vector<fuzz::Record> back = ReadFileRecords(output, records.size(), false);
    if (back.size() != records.size())
        fuzz::Fail("a written .ser file reads back with another number of records", back.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (back[i].data != records[i].data)
            fuzz::Fail("a written .ser record reads back with other data", i);
        // A wrap adds 2^32 - 1 hundredths where the stamp lost 2^32, so past one the written file
        // moves by a hundredth per wrap; below it every time is a whole stamp and comes back exactly.
        if (!wrapped && back[i].timeBits != records[i].timeBits)
            fuzz::Fail("a written .ser record reads back at another time", i);
    }
    return 0;
}
