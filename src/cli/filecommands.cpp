#include "cli.h"

#include "cliargs.h"
#include "conversationcommands.h"
#include "filenames.h"
#include "kernelconsole.h"
#include "pcapngexport.h"
#include "portlist.h"
#include "recordformats.h"
#include "recordstatistics.h"
#include "recordtext.h"
#include "velorincommands.h"
#include "velorintempfile.h"
#include "wholecopy.h"
#include "workfolder.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

std::string OpenWorkingFile(CVelorinTempFile& working)
{
    const std::string name = CVelorinTempFile::NewTempName();
    if (name.empty()) {
        // The message names the folder that failed, in this program's lower-case style.
        std::string text = CWorkFolder::ForProcess().DescribeFailure();
        if (!text.empty())
            text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        return text;
    }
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

namespace {

// What "-" is called in messages.
const char* const STANDARD_INPUT = "standard input";
// A name for a private file in the working folder, or why there is none.
std::string NewWorkingName(std::string& name)
{
    name = CVelorinTempFile::NewTempName();
    // The fallback name would land in the current folder; a script's folder is no place for it.
    if (name.find('/') == std::string::npos) {
        name.clear();
        return "cannot create a working file in $TMPDIR or /tmp";
    }
    return std::string();
}

// Copies everything from `from` to `to` until the end. 0, or the errno of the failure with
// `error` saying what failed.
int CopyAll(int from, int to, const std::string& fromName, const std::string& toName, std::string& error)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int failure = errno;
            error = "cannot read " + fromName + ": " + std::strerror(failure);
            return failure;
        }
        if (got == 0)
            return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                const int failure = put < 0 ? errno : EIO;
                error = "cannot write " + toName + ": " + std::strerror(failure);
                return failure;
            }
            done += put;
        }
    }
}

} // namespace

CInput::~CInput()
{
    m_reader.Close();
    if (!m_copy.empty())
        ::unlink(m_copy.c_str());
}

int CInput::Fail(std::FILE* err, std::string text) const
{
    if (!m_copy.empty()) {
        for (std::string::size_type at = text.find(m_copy); at != std::string::npos;
             at = text.find(m_copy, at))
            text.replace(at, m_copy.size(), STANDARD_INPUT);
    }
    return Failure(err, text);
}

int CInput::Open(CRecordFormats& formats, const std::string& name, const CliOptions& options, std::FILE* err)
{
    m_name = name;
    std::string formatName = options.from;
    if (name == "-") {
        // A pipe says nothing of its format: the program's own is the one it is read in.
        if (formatName.empty())
            formatName = CRecordFormats::SER_NAME;
        std::string error = NewWorkingName(m_copy);
        if (!error.empty())
            return Failure(err, error);
        const int copy = ::open(m_copy.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (copy < 0)
            return Failure(err, m_copy + ": " + std::strerror(errno));
        CopyAll(STDIN_FILENO, copy, STANDARD_INPUT, m_copy, error);
        if (::close(copy) != 0 && error.empty())
            error = "cannot write " + m_copy + ": " + std::strerror(errno);
        if (!error.empty())
            return Fail(err, error);
    }
    m_reader.SetStrict(options.strict);
    m_reader.SetRawByteRate(options.rate);
    RecordFormat format;
    std::string error;
    if (!formats.Find(name, formatName, PLUGIN_CAN_IMPORT, format, error))
        return Fail(err, error);
    error = m_reader.Open(format, m_copy.empty() ? name : m_copy);
    if (!error.empty())
        return Fail(err, error);
    return 0;
}

int CInput::Close(std::FILE* err)
{
    const std::string error = m_reader.Close();
    if (!error.empty())
        return Fail(err, error);
    if (const int64_t skipped = m_reader.GetSkippedBytes(); skipped > 0) {
        std::fprintf(err, "velorin-cli: %s: %lld damaged bytes skipped\n",
            m_copy.empty() ? m_name.c_str() : STANDARD_INPUT, static_cast<long long>(skipped));
    }
    return 0;
}

int RunCat(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    if (DetectRecordingFormat(options.files[0]) == RecordingFormat::VELORIN)
        return CatVelorin(options.files[0], out, err);
    CRecordFormats formats(CPluginList::DefaultFolders());
    CInput input;
    // A plugin's richer records are printed as a .velorin file's are, events and all.
    input.Reader().SetWhole(true);
    if (input.Open(formats, options.files[0], options, err) != 0)
        return 1;
    if (input.Reader().KeepsWhole()) {
        VelorinRecordView record;
        while (input.Reader().ReadRecord(record) && !std::ferror(out)) {
            // No header names the channels here: any but the first is given by its number, as
            // for a .velorin file without names.
            const std::string line = CatLine(
                record, record.channel == 0 ? std::string() : " [" + std::to_string(record.channel) + "]");
            std::fwrite(line.data(), 1, line.size(), out);
        }
    }
    SerialRecord record;
    while (!input.Reader().KeepsWhole() && input.Reader().Read(record) && !std::ferror(out)) {
        const std::string line = RecordTextLine(record.time, record.data, record.count);
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
    }
    // A failed write ends the reading early: that is the failure to report, not what was left.
    if (std::ferror(out))
        return FinishOutput(out, err);
    if (input.Close(err) != 0)
        return 1;
    return FinishOutput(out, err);
}

// Writes a converted recording through `save` (empty, or why it failed) to `out`, or to standard
// output when it is "-".
static int WriteConverted(const std::string& out, std::FILE* stdOut, std::FILE* err,
    const std::function<std::string(const std::string&)>& save);

int RunConvert(const CliOptions& options, std::FILE* stdOut, std::FILE* err)
{
    const std::string& in = options.files[0];
    const std::string& out = options.files[1];
    const bool toStdout = out == "-";
    CRecordFormats formats(CPluginList::DefaultFolders());
    RecordFormat target;
    std::string error;
    // Standard output has no name to tell a format by: the program's own goes there by default.
    const std::string targetName
        = toStdout && options.format.empty() ? CRecordFormats::SER_NAME : options.format;
    const bool pcapng = IsPcapngTarget(out, targetName);
    if (!pcapng && !formats.Find(out, targetName, PLUGIN_CAN_EXPORT, target, error))
        return Failure(err, error);
    // Between formats that keep every channel, event and long record, the records go whole.
    const bool wholeTarget = !pcapng
        && ((target.plugin == nullptr && target.name == CRecordFormats::VELORIN_NAME)
            || CPluginFileObject::RichInterfaceOf(target.library, PLUGIN_CAN_EXPORT) != nullptr);
    CInput input;
    input.Reader().SetWhole(wholeTarget);
    if (input.Open(formats, in, options, err) != 0)
        return 1;
    CRecordReader& reader = input.Reader();
    CWholeCopy whole;
    if (wholeTarget && reader.KeepsWhole()) {
        error = whole.Take(reader, ConvertedHeader(reader));
        if (input.Close(err) != 0)
            return 1;
        if (!error.empty())
            return Failure(err, error);
        return WriteConverted(
            out, stdOut, err, [&](const std::string& path) { return whole.SaveAs(target, path); });
    }

    // Through a working file, as the window program converts, so the output is written only
    // from a complete copy and may even replace the input.
    CVelorinTempFile working;
    error = OpenWorkingFile(working);
    if (!error.empty())
        return Failure(err, error);
    CopyRecords(reader, working, false);
    const VelorinHeader header = ConvertedHeader(reader);
    working.Rewind();
    const std::string lost = !pcapng && target.plugin == nullptr && target.name == CRecordFormats::SER_NAME
        ? SerLoss(reader, working)
        : std::string();
    if (input.Close(err) != 0)
        return 1;
    if (working.HasFailed())
        return Failure(err, "the working file failed: " + CPosixFile::ErrorText(working.GetError()));
    // Said before the file is written; the input stays as it was.
    if (!lost.empty())
        std::fprintf(err, "velorin-cli: warning: %s cannot hold %s; written without it\n",
            PrintableName(out).c_str(), lost.c_str());
    working.Rewind();
    // Empty, or why the output could not be written.
    const auto save = [&](const std::string& path) -> std::string {
        if (!pcapng)
            return formats.Save(target, working, path, header);
        const SaveResult saved = SavePcapng(working, path, in);
        return saved.Ok() ? std::string() : SaveFailureText(path, saved);
    };
    return WriteConverted(out, stdOut, err, save);
}

static int WriteConverted(const std::string& out, std::FILE* stdOut, std::FILE* err,
    const std::function<std::string(const std::string&)>& save)
{
    const bool toStdout = out == "-";
    std::string error;
    if (!toStdout) {
        const std::string saveError = save(out);
        if (!saveError.empty())
            return Failure(err, saveError);
        return 0;
    }

    // Written whole into a private file first (plugins write to a file they open by name), then
    // sent to standard output as it is.
    std::string temp;
    error = NewWorkingName(temp);
    if (!error.empty())
        return Failure(err, error);
    const std::string saveError = save(temp);
    const int file = saveError.empty() ? ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    const int openError = errno;
    int copyError = 0;
    if (file >= 0) {
        std::fflush(stdOut);
        copyError = CopyAll(file, ::fileno(stdOut), temp, "the output", error);
        ::close(file);
    }
    ::unlink(temp.c_str());
    if (!saveError.empty())
        return Failure(err, "the output: " + saveError);
    if (file < 0)
        return Failure(err, temp + ": " + std::strerror(openError));
    // A reader that went away early, as with cat, is no failure.
    if (copyError != 0 && copyError != EPIPE)
        return Failure(err, error);
    return 0;
}

int RunPorts(const CliOptions&, std::FILE* out, std::FILE* err)
{
    const std::vector<std::string> consoles = KernelConsoles();
    for (const SerialPortInfo& port : ListSerialPorts()) {
        std::fprintf(out, "%s\t%s\t%s\t%s\n", port.byIdName.empty() ? "-" : port.byIdName.c_str(),
            port.path.c_str(), port.driver.empty() ? "-" : port.driver.c_str(),
            IsKernelConsole(port.path, consoles) ? "console" : "-");
    }
    return FinishOutput(out, err);
}

int RunFormats(const CliOptions&, std::FILE* out, std::FILE* err)
{
    CRecordFormats formats(CPluginList::DefaultFolders());
    for (const CRecordFormats::Listed& format : formats.List()) {
        const char* access = format.reads && format.writes ? "read,write" : format.reads ? "read" : "write";
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", format.name.c_str(),
            format.library.empty() ? "-" : format.library.c_str(), access,
            format.extension.empty() ? "-" : format.extension.c_str(), format.description.c_str());
    }
    return FinishOutput(out, err);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when it is
// not one: a stray continuation byte, a sequence cut short, an overlong form, a surrogate or a
// code point above U+10FFFF.
size_t Utf8Length(const unsigned char* text, size_t size)
{
    const unsigned char lead = text[0];
    size_t length = 0;
    unsigned long point = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (size < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (text[i] & 0x3F);
    }
    const unsigned long smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (point < smallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

// A JSON string. JSON text is UTF-8, but a file name is any bytes: each byte that is not part of
// well-formed UTF-8 becomes U+FFFD, the replacement character, so the output stays valid JSON.
std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        const size_t length = Utf8Length(bytes + i, text.size() - i);
        if (length == 0) {
            quoted += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted.append(text, i, length);
        }
        i += length;
    }
    return quoted + "\"";
}

} // namespace

int RunInfo(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    const std::string& path = options.files[0];
    CRecordFormats formats(CPluginList::DefaultFolders());
    CInput input;
    if (input.Open(formats, path, options, err) != 0)
        return 1;
    CRecordStatistics statistics;
    SerialRecord record;
    while (input.Reader().Read(record))
        statistics.Add(record);
    const std::string native = VelorinInfo(input.Reader(), options.json) + ChannelInfo(path, options.json);
    if (input.Close(err) != 0)
        return 1;

    const RecordStatistics s = statistics.Get();
    const unsigned long long records = s.records;
    const unsigned long long bytes = s.bytes;
    const unsigned long long empty = s.emptyRecords;
    const unsigned long long peak = s.peakRate;
    if (options.json) {
        const long long skipped = input.Reader().GetSkippedBytes();
        std::fprintf(out,
            "{\"file\": %s, \"duration\": %.6f, \"records\": %llu, \"bytes\": %llu, \"empty_records\": %llu, "
            "\"mean_rate\": %.3f, \"peak_rate\": %llu, \"peak_second\": %.6f, \"longest_gap\": %.6f, "
            "\"longest_gap_start\": %.6f, \"skipped_bytes\": %lld%s}\n",
            JsonString(path).c_str(), s.duration, records, bytes, empty, s.meanRate, peak, s.peakSecond,
            s.longestGap, s.longestGapStart, skipped, native.c_str());
    } else {
        std::fprintf(out,
            "%s: %.2f s, %llu records, %llu bytes, mean %.0f bytes/s, peak %llu bytes/s at %.0f s, longest "
            "gap "
            "%.2f s at %.2f s, %llu empty record(s)\n",
            PrintableName(path).c_str(), s.duration, records, bytes, s.meanRate, peak, s.peakSecond,
            s.longestGap, s.longestGapStart, empty);
        std::fputs(native.c_str(), out);
    }
    return FinishOutput(out, err);
}
