#include "cli.h"

#include "cliargs.h"
#include "recordformats.h"
#include "recoveryfile.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A recording a run left behind: the working file of a program that ended without saving it (a
// kill, a power cut), or a recovery file the window program wrote when it had to end.
struct LeftRecording {
    std::string path;
    std::string folder; // the working folder it lies in; empty for a recovery file
    bool running = false;
    std::string source;
};

std::vector<LeftRecording> FindLeftRecordings()
{
    std::vector<LeftRecording> found;
    for (const std::string& base : CWorkFolder::LeftoverBases()) {
        for (const CWorkFolder::Leftover& leftover : CWorkFolder::FindLeftovers(base, true)) {
            if (leftover.dataFile.empty() || leftover.path == CWorkFolder::ForProcess().GetPath())
                continue;
            LeftRecording left;
            left.path = leftover.dataFile;
            left.folder = leftover.path;
            left.running = leftover.running;
            left.source = leftover.program.empty() ? std::string("an earlier version") : leftover.program;
            if (leftover.pid > 0)
                left.source += " (pid " + std::to_string(leftover.pid) + ")";
            left.source += leftover.running ? ", still running" : ", ended";
            if (!leftover.MayHoldUnsavedData())
                left.source += ", a copy of a file that exists";
            found.push_back(left);
        }
    }
    for (const std::string& path : ListRecoveries()) {
        LeftRecording left;
        left.path = path;
        left.source = "kept by the window program";
        found.push_back(left);
    }
    return found;
}

std::string LocalTime(int64_t seconds)
{
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local {};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int List(std::FILE* out, std::FILE* err)
{
    for (const LeftRecording& left : FindLeftRecordings()) {
        const RecordingSummary summary = SummariseRecording(left.path);
        std::fprintf(out, "%s\t%s\t%llu bytes\t%.2f s\t%s\n", left.path.c_str(),
            LocalTime(summary.modified).c_str(), static_cast<unsigned long long>(summary.bytes),
            summary.duration, left.source.c_str());
    }
    if (std::fflush(out) != 0 || std::ferror(out))
        return Failure(err, std::string("cannot write the output: ") + std::strerror(errno));
    return 0;
}

} // namespace

int RunRecover(const CliOptions& options, std::FILE* out, std::FILE* err)
{
    if (options.list)
        return List(out, err);

    // Only what --list shows: a name given here is never read, nor removed, otherwise.
    const std::string& asked = options.files[0];
    const std::vector<LeftRecording> all = FindLeftRecordings();
    const auto match = std::find_if(all.begin(), all.end(),
        [&asked](const LeftRecording& left) { return left.path == asked || left.folder == asked; });
    if (match == all.end())
        return Failure(err, asked + ": not a recording a run left (velorin-cli recover --list shows them)");
    const LeftRecording& left = *match;
    if (left.running)
        return Failure(err, left.path + ": its program still runs");

    CRecordFormats formats(CPluginList::DefaultFolders());
    RecordFormat target;
    std::string error;
    if (!formats.Find(options.output, std::string(), PLUGIN_CAN_EXPORT, target, error))
        return Failure(err, error);

    // Copied into a working file of this run, so the end marker a killed run never wrote can be
    // added without touching what it left.
    CVelorinTempFile source;
    if (!source.Open(left.path)) {
        source.SetFileName(std::string());
        return Failure(err, left.path + ": " + CPosixFile::ErrorText(source.GetError()));
    }
    CVelorinTempFile working;
    error = OpenWorkingFile(working);
    if (!error.empty()) {
        source.Close();
        source.SetFileName(std::string());
        return Failure(err, error);
    }
    double length = 0.0;
    bool endMarker = false;
    CSerialRecord record;
    while (source.Read(&record) && working.Write(&record)) {
        length = std::max(length, record.record.time);
        endMarker = record.record.count == 0;
    }
    source.Close();
    // Whatever happens, what the run left stays until it is saved.
    source.SetFileName(std::string());
    if (!endMarker)
        working.AppendEndMarker(length);
    if (working.GetError() != 0)
        return Failure(err, "the working file failed: " + CPosixFile::ErrorText(working.GetError()));
    working.Rewind();
    const std::string saveError = formats.Save(target, working, options.output);
    if (!saveError.empty())
        return Failure(err, saveError);

    // Saved: what the run left has done its work.
    if (!left.folder.empty())
        CWorkFolder::RemoveLeftover(left.folder);
    else
        ::unlink(left.path.c_str());
    return 0;
}
