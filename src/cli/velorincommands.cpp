/*
 * Turns recordings into text for people and tools, and builds the headers that converted or new
 * recordings carry. CatVelorin reads each record through CVelorinReader and writes the line
 * CatLine makes for it: hex bytes for data, or a "#" line naming an event. VelorinInfo gives
 * header fields either as indented text lines or as JSON members. Text that comes from a file
 * passes through Escaped or JsonText, so its control bytes reach neither the terminal nor the JSON
 * raw. UseRecordedLine lets a recording's line settings replace the options unless the user gave
 * them, and SerLoss measures what leaves a working file without consuming it.
 */
#include "velorincommands.h"

#include "cli.h"
#include "cliargs.h"
#include "filenames.h"
#include "networkportname.h"
#include "recordformats.h"
#include "velorinfile.h"
#include "velorinreader.h"
#include "velorintempfile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";

std::string TimeText(int64_t ns)
{
    // The sign is taken off in unsigned arithmetic, so even the most negative int64_t has a
    // magnitude; -1500000 ns gives 1500000 and then "-0.001500".
    const uint64_t magnitude = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    char text[48];
    // A time in whole microseconds prints six decimals, any other nine: 1500000 ns is "0.001500",
    // 1234567891 ns is "1.234567891".
    if (magnitude % 1000 == 0)
        std::snprintf(text, sizeof text, "%s%llu.%06llu", ns < 0 ? "-" : "",
            static_cast<unsigned long long>(magnitude / 1000000000),
            static_cast<unsigned long long>(magnitude % 1000000000 / 1000));
    else
        std::snprintf(text, sizeof text, "%s%llu.%09llu", ns < 0 ? "-" : "",
            static_cast<unsigned long long>(magnitude / 1000000000),
            static_cast<unsigned long long>(magnitude % 1000000000));
    return text;
}

// A text shown on one line: control characters as \xNN, so a text from a file cannot move the
// terminal; with `quotes`, in double quotes, with those and backslashes escaped too.
std::string Escaped(const unsigned char* data, size_t size, bool quotes)
{
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        // Bytes below 0x20 and DEL are always escaped, and quotes and backslashes only with
        // `quotes`, so 0x1B shows as \x1B and a quote inside a quoted text as \x22.
        if (c < 0x20 || c == 0x7F || (quotes && (c == '"' || c == '\\'))) {
            out += "\\x";
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The enclosing quotes are added after escaping, so no raw quote can occur between them.
    return quotes ? "\"" + out + "\"" : out;
}

std::string Quoted(const unsigned char* data, size_t size)
{
    return Escaped(data, size, true);
}

std::string EventDetail(const VelorinRecordView& v)
{
    switch (v.kind) {
    case velorin::KIND_LINE_STATE: {
        // The state is four bytes copied in host order; bits 0 to 5 name the lines in NAMES order,
        // so 0x5 gives " DTR CTS" and no set bit gives " -".
        if (v.size < 4)
            return std::string();
        uint32_t bits;
        std::memcpy(&bits, v.data, 4);
        static const char* const NAMES[] = { "DTR", "RTS", "CTS", "DSR", "DCD", "RI" };
        std::string text;
        for (int i = 0; i < 6; ++i) {
            if ((bits & (1u << i)) != 0)
                text += std::string(" ") + NAMES[i];
        }
        return text.empty() ? " -" : text;
    }
    case velorin::KIND_OVERRUN: {
        // An overrun carries the lost byte count as eight bytes; a shorter record shows no detail.
        if (v.size < 8)
            return std::string();
        uint64_t lost;
        std::memcpy(&lost, v.data, 8);
        return " " + std::to_string(lost) + " bytes lost";
    }
    case velorin::KIND_SETTINGS:
        // Settings records shorter than LINE_SETTINGS_SIZE show no detail rather than being
        // decoded.
        return v.size < velorin::LINE_SETTINGS_SIZE ? std::string()
                                                    : " " + VelorinLineSettings::Decode(v.data).Describe();
    case velorin::KIND_MARKER:
        return " " + Quoted(v.data, v.size);
    default:
        return std::string();
    }
}

std::string UtcText(int64_t ns)
{
    const time_t seconds = static_cast<time_t>(ns / 1000000000);
    std::tm utc {};
    // If the seconds cannot be broken down, the raw nanosecond count is shown instead.
    if (::gmtime_r(&seconds, &utc) == nullptr)
        return std::to_string(ns);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", utc.tm_year + 1900,
        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
        static_cast<long long>(ns % 1000000000));
    return text;
}

} // namespace

std::string JsonText(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string CatLine(const VelorinRecordView& v, const std::string& channel)
{
    std::string line = TimeText(v.timeNs);
    // An empty data record prints only its time, without the channel label; otherwise each byte is
    // a space and two hex digits, so bytes 41 0D at 1500000 ns give "0.001500 41 0D".
    if (v.kind == velorin::KIND_DATA) {
        if (v.size > 0)
            line += channel;
        line.reserve(line.size() + 3 * v.size + 1);
        for (size_t i = 0; i < v.size; ++i) {
            line += ' ';
            line += HEX_DIGITS[v.data[i] >> 4];
            line += HEX_DIGITS[v.data[i] & 0x0F];
        }
    } else {
        // Event lines start with "# ", so data lines and event lines can be told apart.
        line = "# " + line + channel + " " + VelorinKindName(v.kind) + EventDetail(v);
    }
    return line + '\n';
}

int CatVelorin(const std::string& path, std::FILE* out, std::FILE* err)
{
    CVelorinReader reader;
    if (!reader.Open(path))
        return Failure(
            err, path + ": " + CVelorinReader::ErrorText(reader.GetError(), reader.Header().majorVersion));
    VelorinRecordView v;
    std::string line;
    // A recording of several channels (or a named one) says on each line whose it is.
    const VelorinHeader& header = reader.Header();
    const auto channelOf = [&header](uint16_t channel) {
        // A single unnamed channel 0 gets no label; otherwise a label reads " [name]", or " [3]"
        // when channel 3 has no name.
        if (header.channelNames.empty() && channel == 0)
            return std::string();
        const std::string name = header.ChannelName(channel);
        return " [" + (name.empty() ? std::to_string(channel) : PrintableName(name)) + "]";
    };
    // Reading stops as soon as writing fails, so a closed output does not make the whole file get
    // read.
    while (reader.Next(v) && !std::ferror(out)) {
        line = CatLine(v, channelOf(v.channel));
        std::fwrite(line.data(), 1, line.size(), out);
    }
    if (reader.GetError() != 0)
        return Failure(err, path + ": " + CVelorinReader::ErrorText(reader.GetError()));
    // Damage the reader found is a warning after the output, not a failure.
    const std::string report = reader.Report().Describe();
    if (!report.empty())
        std::fprintf(err, "velorin-cli: warning: %s: %s\n", path.c_str(), report.c_str());
    // A reader that closed the pipe early ends the command with 0, not an error.
    if (std::fflush(out) != 0 || std::ferror(out))
        return errno == EPIPE ? 0
                              : Failure(err, std::string("cannot write the output: ") + std::strerror(errno));
    return 0;
}

std::string VelorinInfo(const CRecordReader& reader, bool json)
{
    const CRecordingReader* recording = reader.Recording();
    // Recordings in other formats get no extra info, only an empty string.
    if (recording == nullptr || recording->GetFormat() != RecordingFormat::VELORIN)
        return std::string();
    const VelorinHeader& h = recording->GetHeader();
    const CVelorinFile* native = recording->GetNative();
    const VelorinReadReport* report = native != nullptr ? native->GetReport() : nullptr;
    std::string text;
    // In JSON each field is appended as `, "name": value`, so the caller's object must already
    // hold a member; unquoted values such as numbers and true go in as they are. In text each
    // field is one indented line, escaped but not quoted.
    auto add = [&](const char* name, const std::string& value, bool quoted) {
        if (json)
            text += std::string(", \"") + name + "\": " + (quoted ? JsonText(value) : value);
        else
            text += std::string("  ") + name + ": "
                + Escaped(reinterpret_cast<const unsigned char*>(value.data()), value.size(), false) + "\n";
    };
    add("format", "velorin " + std::to_string(h.majorVersion) + "." + std::to_string(h.minorVersion), true);
    if (h.hasLineSettings)
        add("line_settings", h.lineSettings.Describe(), true);
    if (!h.portPath.empty())
        add("port", h.portPath, true);
    if (!h.byIdName.empty())
        add("by_id", h.byIdName, true);
    if (!h.driver.empty())
        add("driver", h.driver, true);
    if (h.networkPort)
        add("network_port", json ? "true" : "yes", false);
    if (h.hasStartTime)
        add("start_utc", UtcText(h.startTimeNs), true);
    if (!h.programVersion.empty())
        add("program_version", h.programVersion, true);
    for (const auto& named : h.channelNames)
        add(("channel_" + std::to_string(named.first)).c_str(), named.second, true);
    for (const auto& port : h.channelPorts)
        add(("channel_" + std::to_string(port.first) + "_port").c_str(), port.second, true);
    if (!h.notes.empty())
        add("notes", h.notes, true);
    // "events" is the count of events the native reader skipped.
    if (native != nullptr)
        add("events", std::to_string(native->GetSkippedEvents()), false);
    if (report != nullptr && !report->Describe().empty())
        add("damage", report->Describe(), true);
    return text;
}

VelorinHeader ConvertedHeader(const CRecordReader& reader)
{
    const CRecordingReader* recording = reader.Recording();
    VelorinHeader header = recording != nullptr ? recording->GetHeader() : VelorinHeader();
    // The whole header, when the reader has one, replaces the recording's own.
    if (const VelorinHeader* whole = reader.WholeHeader())
        header = *whole;
    // The version becomes this program's format version, but a program version already present is
    // kept.
    header.majorVersion = velorin::MAJOR_VERSION;
    header.minorVersion = velorin::MINOR_VERSION;
    if (header.programVersion.empty())
        header.programVersion = std::string("velorin-cli ") + VELORIN_VERSION;
    return header;
}

int64_t WallClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

VelorinHeader RecordingHeader(const CliOptions& options, const std::string& portPath, int64_t startUtcNs)
{
    VelorinHeader header;
    header.hasLineSettings = true;
    // A new recording always states its line settings and its start time.
    header.lineSettings = options.line.ToRecorded();
    header.portPath = portPath;
    header.networkPort = IsNetworkPortName(portPath);
    header.hasStartTime = true;
    header.startTimeNs = startUtcNs;
    header.programVersion = std::string("velorin-cli ") + VELORIN_VERSION;
    return header;
}

void UseRecordedLine(const CRecordReader& reader, CliOptions& options, std::FILE* err)
{
    const CRecordingReader* recording = reader.Recording();
    if (recording == nullptr || !recording->GetHeader().hasLineSettings)
        return;
    const VelorinLineSettings& line = recording->GetHeader().lineSettings;
    // Settings the user gave win; the recorded ones are only mentioned.
    if (options.lineGiven) {
        if (!options.quiet)
            std::fprintf(
                err, "velorin-cli: recorded at %s; playing at the settings given\n", line.Describe().c_str());
        return;
    }
    // Settings that cannot be used leave the options as they were and warn even with quiet, since
    // playback then differs from the recording.
    if (!LineSettings::FromRecorded(line, options.line)) {
        std::fprintf(err,
            "velorin-cli: warning: the recording's line settings (%s) cannot be used; playing at %d\n",
            line.Describe().c_str(), options.line.baud);
        return;
    }
    if (!options.quiet)
        std::fprintf(err,
            "velorin-cli: playing at %s, as recorded (--baud and the others choose otherwise)\n",
            line.Describe().c_str());
}

std::string SerLoss(const CRecordReader& reader, CVelorinTempFile& working)
{
    CSerLossCheck check;
    CSerialRecord record;
    // Every record counts as data on channel 0.
    while (working.Read(&record))
        check.Add(record.record.time, 0, velorin::KIND_DATA, record.record.count);
    // Rewinding lets the caller read the working file from its start after this scan.
    working.Rewind();
    const CRecordingReader* recording = reader.Recording();
    const CVelorinFile* native = recording != nullptr ? recording->GetNative() : nullptr;
    if (native != nullptr)
        check.AddLeftOut(native->GetSkippedEvents(), native->SawSeveralChannels(), native->GetLongRecords());
    return check.Describe();
}
