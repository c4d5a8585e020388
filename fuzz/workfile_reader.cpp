// The working data file over any bytes: it must stop at a damaged tail, read the same again after
// a rewind, and records written into a fresh working file must come back bit for bit, as the
// very bytes that were read.

#include "fuzzsupport.h"
#include "velorintempfile.h"

namespace {

// Eight bytes of time and four of count.
constexpr size_t RECORD_HEADER_BYTES = 12;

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
        if (bytes.size() != consumed || (consumed > 0 && std::memcmp(bytes.data(), data, consumed) != 0))
            fuzz::Fail("a written working file differs from the bytes its records were read from", 0);
    }
    return 0;
}
