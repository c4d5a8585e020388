#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

class CVelorinTempFile;

// Puts a new file in place of a target only once all of it is on the disk. The target is
// resolved once, link by link, its folder is opened, and from then on everything happens relative
// to that open folder: the temporary ".<name>.velorin-XXXXXX" is created there with O_EXCL |
// O_NOFOLLOW and mode 0600, synced, given the user's intended permissions and renamed over the
// target, so a link swapped into the path meanwhile cannot redirect the write. Temporaries that an
// earlier save left behind (a killed program) are removed first. Without Commit the temporary is
// removed and the target stays as it was.
//
// What a save refuses, so that no other user can steer it (the kernel's protected-symlinks rule,
// which a path resolved in the program would otherwise bypass): a link in a sticky folder that
// others may write to (/tmp), unless the link is the user's own or the folder owner's; a file of
// another user; a link to nothing, or to something other than a file, a pipe or a terminal.
// A target that is a pipe or a character device (a FIFO, /dev/stdout, a terminal) is a stream:
// the temporary is made in $TMPDIR (else /tmp) and Commit writes it to the stream whole, so a
// failed save sends nothing. A descriptor of the program named by /proc/self/fd/N (/dev/stdout,
// /dev/fd/N) is written as the program holds it, with the shell's offset and append mode.
class CSafeSave {
public:
    CSafeSave() = default;
    ~CSafeSave();
    CSafeSave(const CSafeSave&) = delete;
    CSafeSave& operator=(const CSafeSave&) = delete;

    // Returns 0, or the errno (or CPosixFile::ERROR_*) of the failure. A new file gets
    // `newFileMode`, or when that is negative the permissions any new file would get.
    int Begin(const std::string& path, int newFileMode = -1);
    // Whether a save to `path` would be refused, found before anything is written or opened (a
    // stream is not opened, so a pipe without a reader does not hold this up). 0, or the error
    // Begin would give, or why the folder cannot take a new file.
    static int Check(const std::string& path);
    // Where the writer opens the temporary: this folder and this name inside it.
    int GetFolderFd() const { return m_folderFd; }
    const std::string& GetTempName() const { return m_tempName; }
    // Whether the target is a stream that Commit writes to instead of renaming.
    bool IsStream() const { return m_streamFd >= 0; }
    // Syncs the written temporary, gives it the intended permissions (the target's own, a new
    // file those any new file would get; never a set-id or sticky bit) and renames it over the
    // target, or writes it to the stream. Returns 0, or the errno of the failure.
    int Commit();

    // The prefix of this target's temporaries, ".<name>.velorin-".
    static std::string TempPrefix(const std::string& targetName);

private:
    void RemoveStale();
    int CreateTemp(const std::string& prefix);
    int CommitStream();

    int m_folderFd = -1;
    int m_tempFd = -1;
    int m_streamFd = -1;
    std::string m_targetName;
    std::string m_tempName;
    mode_t m_mode = 0;
    bool m_committed = false;
};

// The result of writing a file: 0 on success, otherwise the errno of the first failure.
struct SaveResult {
    int error = 0;
    // The writer's own words for the failure, naming the user's path; empty when the error says
    // it all.
    // (Initialised here so that SaveResult { error } stays a complete initialiser.)
    std::string reason {};
    bool Ok() const { return error == 0; }
};

// `text` with every mention of the temporary path `temp` (a writer's message about the file it
// wrote) replaced by `target`, the path the user chose: the temporary is the program's business.
std::string MentionTarget(const std::string& text, const std::string& temp, const std::string& target);

// Through CSafeSave: `write` fills the temporary, named by a path that goes through the open
// folder (for writers, such as plugins, that can only open a path), and returns 0 or an errno.
SaveResult ReplaceFileSafely(
    const std::string& path, const std::function<int(const std::string& temp)>& write);
// The same, for a writer with words of its own for a failure: it sets `reason`, which comes back
// in the result with the temporary's path replaced by `path`.
SaveResult ReplaceFileSafely(
    const std::string& path, const std::function<int(const std::string& temp, std::string& reason)>& write);

// Writes every record of the working file `from` (from where it stands) as a .ser file at `path`
// through CSafeSave (velorinsave.h gives the copy). `step` is called once per record. A read failure of
// `from` during the copy fails the save too: a cut-short recording never replaces a file.
SaveResult SaveRecordsSafely(
    CVelorinTempFile& from, const std::string& path, const std::function<void()>& step = {});
