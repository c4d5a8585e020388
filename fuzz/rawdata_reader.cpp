// The raw data file over any bytes and any byte rate: the first four bytes of the input are the
// rate (as a 32-bit integer, so 0, negative and huge rates come too), the rest is the file. Every
// byte of the file must come out once and in order, in records of 1 to 255 bytes whose times never
// go back, the same again after a rewind; exporting those records must give the file back.

#include "fuzzsupport.h"
#include "rawdatafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t rate = 1;
    if (size >= sizeof rate) {
        std::memcpy(&rate, data, sizeof rate);
        data += sizeof rate;
        size -= sizeof rate;
    }
    const fuzz::ScratchFile inputFile("input");
    const std::string& input = inputFile.Path();
    const fuzz::ScratchFile outputFile("output");
    const std::string& output = outputFile.Path();
    fuzz::WriteFile(input, data, size);

    std::vector<fuzz::Record> records;
    {
        CRawDataFile reader(rate, true);
        if (!reader.Open(input))
            fuzz::Fail("a raw data file cannot be opened for reading", 0);
        SerialFileOps* ops = reader.GetOps();
        records = fuzz::ReadAll(ops, size);
        fuzz::ExpectSameAfterRewind(ops, records, size, "rewinding an open raw data file fails",
            "a rewound raw data file reads differently");
        reader.Close();
    }

    std::string joined;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].data.empty())
            fuzz::Fail("a raw data record holds no bytes", i);
        if (i > 0 && records[i].time < records[i - 1].time)
            fuzz::Fail("a raw data record is stamped earlier than the one before", i);
        joined += records[i].data;
    }
    // A rate of 0 (or one that reads as 0 unsigned) delivers nothing rather than waiting for ever.
    const bool delivers = rate != 0;
    const std::string expected
        = delivers ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    if (joined != expected)
        fuzz::Fail("the raw data records do not hold the file's bytes in order", joined.size());

    fuzz::WriteFile(output, nullptr, 0);
    {
        CRawDataFile writer(0, false);
        if (!writer.Open(output))
            fuzz::Fail("a raw data file cannot be created", 0);
        SerialFileOps* ops = writer.GetOps();
        for (const fuzz::Record& r : records) {
            const SerialRecord record = fuzz::ToSerialRecord(r);
            if (ops->write(ops, &record) != 1)
                fuzz::Fail("writing raw data fails", 0);
        }
        writer.Close();
    }
    const std::vector<uint8_t> bytes = fuzz::ReadFile(output);
    if (std::string(bytes.begin(), bytes.end()) != expected)
        fuzz::Fail("exported raw data differs from the imported bytes", 0);
    return 0;
}
