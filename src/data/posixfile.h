#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// The platform file under the record files: open, read, write, seek and close on a POSIX
// descriptor. It throws nothing. The first failure since Open is kept (as its errno) so that an
// owner can tell, at the end of a save, that bytes were lost on the way.
class CPosixFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        // A file of this user's own: a symbolic link is never followed, a new file is made with
        // O_EXCL, and an existing one is taken only when it is a regular file of this user that
        // nobody else can write to and that is not linked under a second name (else EACCES).
        modePrivate = 0x4000,
        // Anything but a regular file (a folder, a pipe, a device, a socket) is refused with
        // ERROR_NOT_REGULAR instead of being read, which could block or never end.
        modeRegularOnly = 0x8000,
    };
    // The error of an open refused by modeRegularOnly; errno values are all positive.
    static constexpr int ERROR_NOT_REGULAR = -1;
    // Refusals of the safe save (safesave.h): what a save must not write through or replace.
    static constexpr int ERROR_FOREIGN_LINK = -10;
    static constexpr int ERROR_FOREIGN_FILE = -11;
    static constexpr int ERROR_DANGLING_LINK = -12;
    static constexpr int ERROR_LINK_NOT_FILE = -13;
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CPosixFile() = default;
    // Closes a descriptor still open; nothing else is written.
    virtual ~CPosixFile();
    CPosixFile(const CPosixFile&) = delete;
    CPosixFile& operator=(const CPosixFile&) = delete;

    // Files are never shared: a second open of a file already open elsewhere fails (EWOULDBLOCK).
    // A file opened to be replaced (modeCreate without modeNoTruncate) is cut only once it is ours,
    // so a file another program holds is left whole.
    virtual bool Open(const std::string& path, unsigned flags, mode_t createMode = 0666);
    // Open with `name` taken relative to the open folder `folderFd`, so that no link swapped
    // into the folder's path afterwards can send the file elsewhere.
    bool OpenAt(int folderFd, const std::string& name, unsigned flags, mode_t createMode = 0666);
    virtual void Close();
    // Returns the new position, or -1 on failure.
    virtual int64_t Seek(int64_t offset, SeekPosition from);
    // Returns the bytes read: fewer than n only at the end of the file or on a failure.
    virtual size_t Read(void* buffer, size_t n);
    virtual void Write(const void* buffer, size_t n);
    virtual void Flush();

    // Outside the buffered path: a read or write at `offset` that leaves the position alone,
    // and cutting the file to `length` with the position put at its new end. None of them
    // counts as a failure of the file; they report their own result.
    size_t ReadAt(void* buffer, size_t n, int64_t offset) const;
    bool WriteAt(const void* buffer, size_t n, int64_t offset);
    bool Truncate(int64_t length);

    // Deletes the file, unless a CPosixFile holds it open: then, as on a platform that refuses to
    // delete an open file, it stays and false is returned. Also false when there is no such file.
    static bool Delete(const std::string& path);

    int64_t GetPosition() const;
    int64_t GetLength() const;
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_path; }

    // The reason an error code stands for, as a user reads it ("not a regular file" for
    // ERROR_NOT_REGULAR, "in use by another program" for a file held elsewhere, the system's
    // text for any other errno).
    static std::string ErrorText(int error);

    // errno of the first failure since the last Open, 0 when there was none. Kept after Close.
    int GetError() const { return m_error; }
    bool HasFailed() const { return m_error != 0; }
    void ClearError() { m_error = 0; }
    // errno of the first failed write (or flush, or close) since the last Open, 0 when none:
    // unlike GetError it is not hidden by an earlier read failure.
    int GetWriteError() const { return m_writeError; }

protected:
    void SetError(int error);
    void SetWriteError(int error);

private:
    int m_fd = -1;
    int m_error = 0;
    int m_writeError = 0;
    std::string m_path;
};
