#pragma once

#include <functional>
#include <string>

// How an export reached its file.
struct ExportOutcome {
    // What the writer said went wrong, with the temporary's name replaced by the target's; empty
    // when it succeeded or was never called.
    std::string failure;
    // The errno of the safe save: creating the temporary (`wrote` false) or putting it in place.
    int error = 0;
    bool wrote = false;

    bool Ok() const { return failure.empty() && error == 0; }
};

// Writes a new file at `path` through `write`, which opens the path it is given, writes and
// closes, and returns an empty text or why it failed. A regular file (or a new one) is written as
// a temporary beside it that replaces it only once complete (ReplaceFileSafely), so a failed
// export leaves the old file as it was. A device or a pipe has nothing to replace and is written
// as it is.
ExportOutcome ExportToTarget(
    const std::string& path, const std::function<std::string(const std::string&)>& write);
