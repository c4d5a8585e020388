// The Python reader of examples/ against files this program's writer made: it must print every
// header field, every record and every loss as the program itself reads them.

#include "scratchdir.h"
#include "velorinreader.h"
#include "velorinwriter.h"

#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace {

// One record to write: a time that may be negative, a channel, a kind, and a payload held in a
// string so that embedded NULs survive.
struct Rec {
    int64_t time;
    uint16_t channel;
    uint8_t kind;
    std::string data;
};

// Merges stderr into the output so that a script traceback shows in failure messages. status keeps
// the caller's value when popen fails, and the path is wrapped in single quotes.
std::string RunReader(const std::string& path, int& status)
{
    const std::string command = std::string("python3 '") + VELORIN_EXAMPLE_READER + "' '" + path + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    // pclose returns the wait status, so 0 means the script exited with code 0.
    status = ::pclose(pipe);
    return out;
}

// Renders payloads the way the script must print them: data as space-separated uppercase hex, line
// state as the names of its set bits from bit 0 upward or "-" when none is set, overrun as the
// lost count, settings through Describe, a marker in quotes, and nothing for any other kind.
std::string Payload(const VelorinRecordView& v)
{
    char part[64];
    std::string text;
    switch (v.kind) {
    case velorin::KIND_DATA:
        for (size_t i = 0; i < v.size; ++i) {
            std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", v.data[i]);
            text += part;
        }
        return text;
    case velorin::KIND_LINE_STATE: {
        uint32_t bits;
        std::memcpy(&bits, v.data, 4);
        static const char* const NAMES[] = { "DTR", "RTS", "CTS", "DSR", "DCD", "RI" };
        for (int i = 0; i < 6; ++i) {
            if ((bits & (1u << i)) != 0)
                text += std::string(text.empty() ? "" : " ") + NAMES[i];
        }
        return text.empty() ? "-" : text;
    }
    case velorin::KIND_OVERRUN: {
        uint64_t lost;
        std::memcpy(&lost, v.data, 8);
        return "lost " + std::to_string(lost);
    }
    case velorin::KIND_SETTINGS:
        return VelorinLineSettings::Decode(v.data).Describe();
    case velorin::KIND_MARKER:
        return "'" + std::string(reinterpret_cast<const char*>(v.data), v.size) + "'";
    default:
        return std::string();
    }
}

// The record lines and the closing counts, as the program reads the file.
std::string Expected(const std::string& path)
{
    CVelorinReader reader;
    EXPECT_TRUE(reader.Open(path));
    std::string out;
    VelorinRecordView v;
    while (reader.Next(v)) {
        char time[64];
        // Negating through uint64_t cannot overflow even for the most negative time; e.g. -3 gives
        // magnitude 3 and prints "-0.000000003".
        const uint64_t magnitude
            = v.timeNs < 0 ? 0 - static_cast<uint64_t>(v.timeNs) : static_cast<uint64_t>(v.timeNs);
        std::snprintf(time, sizeof time, "%s%llu.%09llu", v.timeNs < 0 ? "-" : "",
            static_cast<unsigned long long>(magnitude / 1000000000),
            static_cast<unsigned long long>(magnitude % 1000000000));
        std::string line = std::string(time) + " " + std::to_string(v.channel) + " " + VelorinKindName(v.kind)
            + " " + Payload(v);
        // Kinds with an empty payload leave a space after the kind name, which is trimmed so the
        // lines compare equal.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    // The summary line also counts losses, so a mismatch in skipped blocks or unknown content
    // fails the comparison even when the record lines agree.
    const VelorinReadReport& r = reader.Report();
    out += "# records " + std::to_string(r.records) + ", dropped blocks " + std::to_string(r.droppedBlocks)
        + ", dropped bytes " + std::to_string(r.droppedBytes) + ", unknown records "
        + std::to_string(r.unknownRecords) + ", unknown fields " + std::to_string(r.unknownFields)
        + ", unknown blocks " + std::to_string(r.unknownBlocks) + "\n";
    return out;
}

// The printed lines after the header's.
std::string Body(const std::string& printed)
{
    std::string out;
    size_t at = 0;
    while (at < printed.size()) {
        size_t end = printed.find('\n', at);
        if (end == std::string::npos)
            end = printed.size();
        const std::string line = printed.substr(at, end - at);
        // Drops header lines starting "# " but keeps the "# records " summary; record lines, which
        // start with a time, always pass.
        if (line.rfind("# ", 0) != 0 || line.rfind("# records ", 0) == 0)
            out += line + "\n";
        // When the last line has no newline, end equals size() and at moves past it, which ends
        // the loop.
        at = end + 1;
    }
    return out;
}

TEST(ExampleReader, ReadsWhatTheProgramWrote)
{
    ScratchDir dir;
    VelorinHeader header;
    header.hasLineSettings = true;
    header.lineSettings = VelorinLineSettings { 38400, 7, 1, 2, 2 };
    header.portPath = "/dev/ttyACM0";
    header.hasStartTime = true;
    header.startTimeNs = 1797165296000000001;
    header.channelNames = { { 1, "Host" } };
    header.programVersion = "test";
    std::vector<Rec> records = {
        { 0, 0, velorin::KIND_DATA, "AB" },
        { 87000, 1, velorin::KIND_LINE_STATE, std::string("\x13\0\0\0", 4) },
        { 90000, 0, velorin::KIND_BREAK, "" },
        { 90001, 0, velorin::KIND_FRAMING_ERROR, "" },
        { 90002, 0, velorin::KIND_PARITY_ERROR, "" },
        { 90003, 0, velorin::KIND_OVERRUN, std::string("\x07\0\0\0\0\0\0\0", 8) },
        { 90004, 0, velorin::KIND_SETTINGS, std::string("\x00\x4b\0\0\x08\0\0\0", 8) },
        { 1000000000, 0, velorin::KIND_MARKER, "frame start" },
        { -3, 0, velorin::KIND_DATA, std::string(400, 'z') },
    };
    // Many small records on two channels, with payloads from 0 to 16 bytes, make the file long
    // enough that cutting 5000 bytes removes only its tail.
    for (int i = 0; i < 9000; ++i)
        records.push_back({ 2000000000LL + i * 1000LL, static_cast<uint16_t>(i % 2), velorin::KIND_DATA,
            std::string(i % 17, 'a') });
    records.push_back({ 5000000000, 0, velorin::KIND_DATA, "" });
    const std::string path = dir.Path("written.velorin");
    {
        CVelorinWriter writer;
        ASSERT_TRUE(writer.Open(path, header));
        for (const Rec& r : records)
            writer.Write(r.time, r.channel, r.kind, r.data.data(), r.data.size());
        // Close must succeed, so that the last block is on disk before the reader runs.
        ASSERT_TRUE(writer.Close());
    }
    int status = -1;
    const std::string printed = RunReader(path, status);
    ASSERT_EQ(status, 0) << printed;
    // The header lines must appear together, in this order and with this exact text.
    EXPECT_NE(printed.find("# format 1.0\n# line 38400 7O2 XON/XOFF\n# port '/dev/ttyACM0'\n"
                           "# start-ns 1797165296000000001\n# program 'test'\n# channel 1 'Host'\n"),
        std::string::npos)
        << printed.substr(0, 400);
    // Both the script's lines and its loss counts must equal the program's own reading of the same
    // file.
    EXPECT_EQ(Body(printed), Expected(path));

    // Cut in the middle of its last block, as a crash leaves it: the same records and losses.
    const std::vector<unsigned char> bytes = ReadBytes(path);
    // Dropping the last 5000 bytes leaves a partial block; both readers must skip it the same way
    // and report exactly one dropped block.
    WriteBytes(dir.Path("cut.velorin"), std::vector<unsigned char>(bytes.begin(), bytes.end() - 5000));
    const std::string cut = RunReader(dir.Path("cut.velorin"), status);
    ASSERT_EQ(status, 0) << cut;
    EXPECT_EQ(Body(cut), Expected(dir.Path("cut.velorin")));
    EXPECT_NE(cut.find("dropped blocks 1"), std::string::npos);
}

} // namespace
