#pragma once

#include <functional>
#include <string>

class CVelorinTempFile;

// The result of writing a file: 0 on success, otherwise the errno of the first failure.
struct SaveResult {
    int error = 0;
    bool Ok() const { return error == 0; }
};

// Puts a new file at `path` only once every byte of it reached the disk. `write` fills a fresh
// temporary file next to the target (its path is given) and returns 0 or an errno; the file is
// then synced, given the target's permissions (those of any new file when there is none) and
// renamed over the target. On any failure the temporary file is removed and an existing file at
// `path` stays as it was. A symbolic link at `path` is kept and its target replaced.
SaveResult ReplaceFileSafely(
    const std::string& path, const std::function<int(const std::string& temp)>& write);

// Writes every record of the working file `from` (from where it stands) as a .ser file at `path`
// through ReplaceFileSafely. `step` is called once per record. A read failure of `from` during
// the copy fails the save too: a cut-short recording never replaces a file.
SaveResult SaveRecordsSafely(
    CVelorinTempFile& from, const std::string& path, const std::function<void()>& step = {});
