#include "posixfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CPosixFile::~CPosixFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CPosixFile::SetError(int error)
{
    if (m_error == 0)
        m_error = error != 0 ? error : EIO;
}

void CPosixFile::SetWriteError(int error)
{
    SetError(error);
    if (m_writeError == 0)
        m_writeError = error != 0 ? error : EIO;
}

namespace {

// Another user could have planted the file, or linked one of ours under a name they chose.
int CheckPrivate(const struct stat& st)
{
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0
        || st.st_nlink != 1)
        return EACCES;
    return 0;
}

int OpenRetrying(int folderFd, const char* path, int oflags, mode_t mode)
{
    int fd;
    do
        fd = ::openat(folderFd, path, oflags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool CPosixFile::Open(const std::string& path, unsigned flags, mode_t createMode)
{
    return OpenAt(AT_FDCWD, path, flags, createMode);
}

namespace {

// Opens `path` with the flags of CPosixFile::Open; -1 with errno. `created` tells whether a
// private file was made by this open.
int OpenDescriptor(int folderFd, const std::string& path, unsigned flags, mode_t createMode, bool& created)
{
    // Non-blocking for the open itself: a named pipe without a writer would otherwise hold the
    // program here. Reads and writes block as usual once the file is known.
    int oflags = O_CLOEXEC | O_NONBLOCK | ((flags & CPosixFile::modeReadWrite) ? O_RDWR : O_RDONLY);
    created = false;
    if ((flags & CPosixFile::modePrivate) == 0) {
        if (flags & CPosixFile::modeCreate)
            oflags |= O_CREAT;
        return OpenRetrying(folderFd, path.c_str(), oflags, createMode);
    }
    oflags |= O_NOFOLLOW;
    if ((flags & CPosixFile::modeCreate) == 0)
        return OpenRetrying(folderFd, path.c_str(), oflags, 0);
    int fd = OpenRetrying(folderFd, path.c_str(), oflags | O_CREAT | O_EXCL, createMode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = OpenRetrying(folderFd, path.c_str(), oflags, 0);
    return fd;
}

// Whether an open descriptor is a file this class may use as asked: 0, or why not. Locks it,
// cuts it when it is to be replaced, and makes it blocking.
int PrepareOpened(int fd, unsigned flags, bool created)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && (flags & CPosixFile::modeRegularOnly))
        return CPosixFile::ERROR_NOT_REGULAR;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if ((flags & CPosixFile::modePrivate) && !created && CheckPrivate(st) != 0)
        return CheckPrivate(st);
    if (regular && ::flock(fd, ((flags & CPosixFile::modeReadWrite) ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno;
    // A file opened to be replaced is cut only once it is known and locked: one that another
    // program holds is left whole.
    const bool truncate = (flags & CPosixFile::modeCreate) && !(flags & CPosixFile::modeNoTruncate);
    if (truncate && !created && regular && ::ftruncate(fd, 0) != 0)
        return errno;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

} // namespace

bool CPosixFile::OpenAt(int folderFd, const std::string& path, unsigned flags, mode_t createMode)
{
    if (m_fd >= 0)
        Close();
    m_error = 0;
    m_writeError = 0;
    m_path = path;

    bool created = false;
    const int fd = OpenDescriptor(folderFd, path, flags, createMode, created);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    if (const int error = PrepareOpened(fd, flags, created)) {
        ::close(fd);
        SetError(error);
        return false;
    }
    m_fd = fd;
    return true;
}

void CPosixFile::Close()
{
    if (m_fd < 0)
        return;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(m_fd) != 0 && errno != EINTR)
        SetWriteError(errno);
    m_fd = -1;
}

int64_t CPosixFile::Seek(int64_t offset, SeekPosition from)
{
    if (m_fd < 0) {
        SetError(EBADF);
        return -1;
    }
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (result < 0)
        SetError(errno);
    return result;
}

size_t CPosixFile::Read(void* buffer, size_t n)
{
    if (m_fd < 0) {
        SetError(EBADF);
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(m_fd, out + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            SetError(errno);
            break;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void CPosixFile::Write(const void* buffer, size_t n)
{
    if (m_fd < 0) {
        SetWriteError(EBADF);
        return;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(m_fd, in + done, n - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            SetWriteError(errno);
            return;
        }
        if (put == 0) {
            SetWriteError(EIO);
            return;
        }
        done += static_cast<size_t>(put);
    }
}

void CPosixFile::Flush()
{
    if (m_fd < 0)
        return;
    // Devices and pipes cannot be synchronised; that is not a failure of the data.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        SetWriteError(errno);
}

size_t CPosixFile::ReadAt(void* buffer, size_t n, int64_t offset) const
{
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (m_fd >= 0 && done < n) {
        const ssize_t got
            = ::pread(m_fd, out + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool CPosixFile::WriteAt(const void* buffer, size_t n, int64_t offset)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (m_fd >= 0 && done < n) {
        const ssize_t put
            = ::pwrite(m_fd, in + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return done == n;
}

bool CPosixFile::Truncate(int64_t length)
{
    if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        return false;
    return ::lseek(m_fd, static_cast<off_t>(length), SEEK_SET) == static_cast<off_t>(length);
}

std::string CPosixFile::ErrorText(int error)
{
    if (error == ERROR_NOT_REGULAR)
        return "not a regular file";
    if (error == ERROR_FOREIGN_LINK)
        return "a link another user made in a shared folder; it is not followed";
    if (error == ERROR_FOREIGN_FILE)
        return "the file belongs to another user; it is not replaced";
    if (error == ERROR_DANGLING_LINK)
        return "a link to a file that does not exist; it is not replaced";
    if (error == ERROR_LINK_NOT_FILE)
        return "a link to something that is not a file; it is not replaced";
    // Only the lock taken by Open fails so; the system's "Resource temporarily unavailable"
    // would not tell a user what is wrong.
    if (error == EWOULDBLOCK)
        return "in use by another program";
    char buffer[256];
    return ::strerror_r(error != 0 ? error : EIO, buffer, sizeof buffer);
}

bool CPosixFile::Delete(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // A symbolic link or a file we may not read is deleted as it is: no CPosixFile holds it.
        return errno != ENOENT && ::unlink(path.c_str()) == 0;
    }
    struct stat st;
    const bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    const bool deleted = !held && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return deleted;
}

int64_t CPosixFile::GetPosition() const
{
    return m_fd >= 0 ? static_cast<int64_t>(::lseek(m_fd, 0, SEEK_CUR)) : -1;
}

int64_t CPosixFile::GetLength() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}
