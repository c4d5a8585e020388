// The .velorin reader over any bytes: it must stop, never hand out more records than the bytes
// could hold, read the same again after a rewind, account for no more bytes than the file has,
// and a file written from what it read (header and records) must read back the same, whole.

#include "fuzzsupport.h"
#include "velorinfile.h"
#include "velorinreader.h"
#include "velorinwriter.h"

namespace {

// One record read in full, its payload copied into an owned string so whole reads can be kept and
// compared; two are equal only when time, channel, kind, flags and payload all match.
struct Full {
    int64_t time;
    uint16_t channel;
    uint8_t kind;
    uint8_t flags;
    std::string data;
    bool operator==(const Full& o) const
    {
        return time == o.time && channel == o.channel && kind == o.kind && flags == o.flags && data == o.data;
    }
};

// Calls Next until it returns false and copies each view. The count is checked inside the loop, so
// a reader that never stops is caught at limit + 1 records instead of running on. Running out of
// records is expected, but a nonzero GetError afterwards is a failure.
std::vector<Full> ReadEverything(CVelorinReader& reader, size_t limit)
{
    std::vector<Full> out;
    VelorinRecordView v;
    while (reader.Next(v)) {
        out.push_back({ v.timeNs, v.channel, v.kind, v.flags,
            std::string(reinterpret_cast<const char*>(v.data), v.size) });
        if (out.size() > limit)
            fuzz::Fail("more .velorin records than the bytes can hold", out.size());
    }
    if (reader.GetError() != 0)
        fuzz::Fail("reading a .velorin file from the disk fails", 0);
    return out;
}

// Line settings are compared only when the first header says it has them, so whatever lineSettings
// holds otherwise cannot make two headers differ; startTimeNs is compared whether or not
// hasStartTime is set.
bool SameHeader(const VelorinHeader& a, const VelorinHeader& b)
{
    return a.hasLineSettings == b.hasLineSettings && (!a.hasLineSettings || a.lineSettings == b.lineSettings)
        && a.portPath == b.portPath && a.byIdName == b.byIdName && a.driver == b.driver
        && a.hasStartTime == b.hasStartTime && a.startTimeNs == b.startTimeNs
        && a.programVersion == b.programVersion && a.channelNames == b.channelNames && a.notes == b.notes
        && a.networkPort == b.networkPort;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::ScratchFile inputFile("input");
    const std::string& input = inputFile.Path();
    const fuzz::ScratchFile outputFile("output");
    const std::string& output = outputFile.Path();
    fuzz::WriteFile(input, data, size);

    CVelorinReader reader;
    // For arbitrary bytes the only accepted refusals are "not a .velorin file" and "newer
    // version". Any other open error fails, and an accepted refusal ends the run quietly.
    if (!reader.Open(input)) {
        const int error = reader.GetError();
        if (error != CVelorinReader::ERROR_NOT_VELORIN && error != CVelorinReader::ERROR_NEWER_VERSION)
            fuzz::Fail("a .velorin file cannot be opened", 0);
        return 0;
    }
    // Every record takes at least RECORD_HEADER_SIZE bytes of the file, so the input size divided
    // by it bounds how many records the input can hold.
    const size_t limit = size / velorin::RECORD_HEADER_SIZE;
    const std::vector<Full> records = ReadEverything(reader, limit);
    const VelorinReadReport report = reader.Report();
    // The report must agree with what was read: no more bytes dropped than the input has, and
    // exactly as many records as Next handed out.
    if (report.droppedBytes > size)
        fuzz::Fail("a .velorin file reports more bytes dropped than it has", 0);
    if (report.records != records.size())
        fuzz::Fail("the report counts other records than were read", records.size());
    if (!reader.Rewind())
        fuzz::Fail("rewinding an open .velorin file fails", 0);
    // The second pass after Rewind runs under the same limit and must match the first pass record
    // for record.
    if (!(ReadEverything(reader, limit) == records))
        fuzz::Fail("a rewound .velorin file reads differently", 0);
    // The header is copied before Close so the rewritten file can be created with it.
    const VelorinHeader header = reader.Header();
    reader.Close();

    {
        CVelorinWriter writer;
        if (!writer.Open(output, header))
            fuzz::Fail("a .velorin file cannot be created", 0);
        for (const Full& r : records) {
            if (!writer.Write(r.time, r.channel, r.kind, r.data.data(), r.data.size(), r.flags))
                fuzz::Fail("writing a .velorin record fails", 0);
        }
        if (!writer.Close())
            fuzz::Fail("the .velorin writer reports a failure", 0);
    }
    CVelorinReader again;
    if (!again.Open(output))
        fuzz::Fail("a written .velorin file cannot be opened", 0);
    // Using records.size() as the limit fails the run as soon as the written file yields one more
    // record than was written.
    if (!(ReadEverything(again, records.size()) == records))
        fuzz::Fail("a written .velorin file reads back differently", 0);
    if (again.Report().LostData() || again.Report().unknownRecords != 0)
        fuzz::Fail("a written .velorin file reads back with losses", 0);
    if (!SameHeader(again.Header(), header))
        fuzz::Fail("a written .velorin header reads back differently", 0);

    // The record model's view: only data, in pieces of at most 255 bytes, nothing more.
    CVelorinFile file(true);
    if (!file.Open(input))
        fuzz::Fail("the .velorin adapter cannot open what the reader opened", 0);
    // Only data-kind payloads reach the adapter, so their summed size is the byte count its pieces
    // must add up to; only the totals are compared, not the contents.
    size_t bytes = 0;
    for (const Full& r : records) {
        if (r.kind == velorin::KIND_DATA)
            bytes += r.data.size();
    }
    size_t delivered = 0;
    for (const fuzz::Record& r : fuzz::ReadAll(file.GetOps(), records.size() + bytes))
        delivered += r.data.size();
    if (delivered != bytes)
        fuzz::Fail("the .velorin adapter delivers other data than the reader", delivered);
    file.Close();
    return 0;
}
