#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

class CVelorinTempFile;

// Puts a new file in place of a target only once all of it is on the disk. The target is
// resolved once (a symbolic link chosen as the target stays a link and its file is replaced), its
// folder is opened, and from then on everything happens relative to that open folder: the
// temporary ".<name>.velorin-XXXXXX" is created there with O_EXCL | O_NOFOLLOW, synced, and
// renamed over the target, so a link swapped into the path meanwhile cannot redirect the write.
// Temporaries that an earlier save left behind (a killed program) are removed first. Without
// Commit the temporary is removed and the target stays as it was.
class CSafeSave {
public:
    CSafeSave() = default;
    ~CSafeSave();
    CSafeSave(const CSafeSave&) = delete;
    CSafeSave& operator=(const CSafeSave&) = delete;

    // Returns 0, or the errno of the failure. A new file gets `newFileMode`, or when that is
    // negative the permissions any new file would get.
    int Begin(const std::string& path, int newFileMode = -1);
    // Where the writer opens the temporary: this folder and this name inside it.
    int GetFolderFd() const { return m_folderFd; }
    const std::string& GetTempName() const { return m_tempName; }
    // Syncs the written temporary, gives it the target's permissions (a new file those any new
    // file would get) and renames it over the target. Returns 0, or the errno of the failure.
    int Commit();

    // The prefix of this target's temporaries, ".<name>.velorin-".
    static std::string TempPrefix(const std::string& targetName);

private:
    void RemoveStale();

    int m_folderFd = -1;
    int m_tempFd = -1;
    std::string m_targetName;
    std::string m_tempName;
    mode_t m_mode = 0;
    bool m_committed = false;
};

// The result of writing a file: 0 on success, otherwise the errno of the first failure.
struct SaveResult {
    int error = 0;
    bool Ok() const { return error == 0; }
};

// Through CSafeSave: `write` fills the temporary, named by a path that goes through the open
// folder (for writers, such as plugins, that can only open a path), and returns 0 or an errno.
SaveResult ReplaceFileSafely(
    const std::string& path, const std::function<int(const std::string& temp)>& write);

// Writes every record of the working file `from` (from where it stands) as a .ser file at `path`
// through CSafeSave. `step` is called once per record. A read failure of `from` during the copy
// fails the save too: a cut-short recording never replaces a file.
SaveResult SaveRecordsSafely(
    CVelorinTempFile& from, const std::string& path, const std::function<void()>& step = {});
