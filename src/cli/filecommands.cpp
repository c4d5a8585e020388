#include "cli.h"

#include "cliargs.h"
#include "portlist.h"
#include "recordformats.h"
#include "recordstatistics.h"
#include "recordtext.h"
#include "velorincommands.h"
#include "velorintempfile.h"

#include <cerrno>
#include <cstring>

std::string OpenWorkingFile(CVelorinTempFile& working)
{
    const std::string name = CVelorinTempFile::NewTempName();
    // The fallback name would land in the current folder; a script's folder is no place for it.
    if (name.find('/') == std::string::npos)
        return "cannot create a working file in $TMPDIR or /tmp";
    if (!working.Open(name))
        return name + ": " + CPosixFile::ErrorText(working.GetError());
    return std::string();
}

int OpenInput(CRecordFormats& formats, const std::string& path, const std::string& formatName,
    CRecordReader& reader, std::FILE* err)
{
    RecordFormat format;
    std::string error;
    if (!formats.Find(path, formatName, PLUGIN_CAN_IMPORT, format, error))
        return Failure(err, error);
    error = reader.Open(format, path);
    if (!error.empty())
        return Failure(err, error);
    return 0;
}

int RunCat(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    if (DetectRecordingFormat(options.files[0]) == RecordingFormat::VELORIN)
        return CatVelorin(options.files[0], out, err);
    CRecordFormats formats(CPluginList::DefaultFolders());
    CRecordReader reader;
    if (OpenInput(formats, options.files[0], std::string(), reader, err) != 0)
        return 1;
    SerialRecord record;
    while (reader.Read(record) && !std::ferror(out)) {
        const std::string line = RecordTextLine(record.time, record.data, record.count);
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
    }
    const std::string error = reader.Close();
    if (!error.empty())
        return Failure(err, error);
    if (std::fflush(out) != 0 || std::ferror(out))
        return errno == EPIPE ? 0
                              : Failure(err, std::string("cannot write the output: ") + std::strerror(errno));
    return 0;
}

int RunConvert(const CliOptions& options, std::FILE*, std::FILE* err)
{
    const std::string& in = options.files[0];
    const std::string& out = options.files[1];
    CRecordFormats formats(CPluginList::DefaultFolders());
    RecordFormat target;
    std::string error;
    if (!formats.Find(out, options.format, PLUGIN_CAN_EXPORT, target, error))
        return Failure(err, error);
    CRecordReader reader;
    if (OpenInput(formats, in, options.from, reader, err) != 0)
        return 1;

    // Through a working file, as the window program converts, so the output is written only
    // from a complete copy and may even replace the input.
    CVelorinTempFile working;
    error = OpenWorkingFile(working);
    if (!error.empty())
        return Failure(err, error);
    CopyRecords(reader, working, false);
    const VelorinHeader header = ConvertedHeader(reader);
    working.Rewind();
    const std::string lost
        = target.plugin == nullptr && target.name == CRecordFormats::SER_NAME ? SerLoss(reader, working) : "";
    error = reader.Close();
    if (!error.empty())
        return Failure(err, error);
    if (working.HasFailed())
        return Failure(err, "the working file failed: " + CPosixFile::ErrorText(working.GetError()));
    // Said before the file is written; the input stays as it was.
    if (!lost.empty())
        std::fprintf(
            err, "velorin-cli: warning: %s cannot hold %s; written without it\n", out.c_str(), lost.c_str());
    const SaveResult saved = formats.Save(target, working, out, header);
    if (!saved.Ok())
        return Failure(err, out + ": " + CPosixFile::ErrorText(saved.error));
    return 0;
}

int RunPorts(const CliOptions&, std::FILE* out, std::FILE*)
{
    for (const SerialPortInfo& port : ListSerialPorts()) {
        std::fprintf(out, "%s\t%s\t%s\n", port.byIdName.empty() ? "-" : port.byIdName.c_str(),
            port.path.c_str(), port.driver.empty() ? "-" : port.driver.c_str());
    }
    return 0;
}

namespace {

std::string JsonString(const std::string& text)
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

} // namespace

int RunInfo(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    const std::string& path = options.files[0];
    CRecordFormats formats(CPluginList::DefaultFolders());
    CRecordReader reader;
    if (OpenInput(formats, path, std::string(), reader, err) != 0)
        return 1;
    CRecordStatistics statistics;
    SerialRecord record;
    while (reader.Read(record))
        statistics.Add(record);
    const std::string native = VelorinInfo(reader, options.json);
    const std::string error = reader.Close();
    if (!error.empty())
        return Failure(err, error);

    const RecordStatistics s = statistics.Get();
    const unsigned long long records = s.records;
    const unsigned long long bytes = s.bytes;
    const unsigned long long empty = s.emptyRecords;
    const unsigned long long peak = s.peakRate;
    if (options.json) {
        std::fprintf(out,
            "{\"file\": %s, \"duration\": %.6f, \"records\": %llu, \"bytes\": %llu, \"empty_records\": %llu, "
            "\"mean_rate\": %.3f, \"peak_rate\": %llu, \"peak_second\": %.6f, \"longest_gap\": %.6f, "
            "\"longest_gap_start\": %.6f%s}\n",
            JsonString(path).c_str(), s.duration, records, bytes, empty, s.meanRate, peak, s.peakSecond,
            s.longestGap, s.longestGapStart, native.c_str());
    } else {
        std::fprintf(out,
            "%s: %.2f s, %llu records, %llu bytes, mean %.0f bytes/s, peak %llu bytes/s at %.0f s, longest "
            "gap "
            "%.2f s at %.2f s, %llu empty record(s)\n",
            path.c_str(), s.duration, records, bytes, s.meanRate, peak, s.peakSecond, s.longestGap,
            s.longestGapStart, empty);
        std::fputs(native.c_str(), out);
    }
    return 0;
}
