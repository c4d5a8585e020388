#include "cli.h"

#include "cliargs.h"
#include "portlist.h"
#include "recordformats.h"
#include "recordtext.h"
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
        return name + ": " + std::strerror(working.GetError() != 0 ? working.GetError() : EIO);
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
    error = reader.Close();
    if (!error.empty())
        return Failure(err, error);
    if (working.HasFailed())
        return Failure(err, std::string("the working file failed: ") + std::strerror(working.GetError()));
    working.Rewind();
    const SaveResult saved = formats.Save(target, working, out);
    if (!saved.Ok())
        return Failure(err, out + ": " + std::strerror(saved.error));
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

int RunInfo(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    (void)options;
    (void)out;
    return Failure(err, "info is not ready");
}
