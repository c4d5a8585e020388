/*
 * Runs a caller's writer either straight on the path or through ReplaceFileSafely, and folds the
 * writer's text and the save's errno into one ExportOutcome.
 */
#include "exporttarget.h"

#include "safesave.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

bool IsStream(const std::string& path)
{
    struct stat info;
    // It exists but is neither a regular file nor a directory; a missing path fails stat and goes
    // through the safe save.
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    // Resumes after the inserted text, so a replacement containing `from` is not scanned again.
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

ExportOutcome ExportToTarget(
    const std::string& path, const std::function<std::string(const std::string&)>& write)
{
    ExportOutcome outcome;
    if (path.empty() || IsStream(path)) {
        outcome.wrote = true;
        outcome.failure = write(path);
        return outcome;
    }
    const SaveResult saved = ReplaceFileSafely(path, [&](const std::string& temp) {
        outcome.wrote = true;
        outcome.failure = write(temp);
        // Messages name the file the user chose, not the temporary on its way there.
        ReplaceAll(outcome.failure, temp, path);
        return outcome.failure.empty() ? 0 : EIO;
    });
    // A writer failure wins; the save's errno is kept only when the writer reported nothing.
    if (outcome.failure.empty())
        outcome.error = saved.error;
    return outcome;
}
