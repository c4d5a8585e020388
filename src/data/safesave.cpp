#include "safesave.h"

#include "posixfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

// The name limit of a folder entry is 255; the temporary adds its prefix and suffix.
const size_t NAME_KEPT = 200;
const int CREATE_TRIES = 100;
// As many links as the kernel follows in one path.
const int MAX_LINKS = 40;
const size_t STREAM_CHUNK = 65536;
const char* const STREAM_PREFIX = ".velorin-stream-";

// The folder part and the last name of `path`; the name is empty for "dir/".
void SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::string::size_type slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string(".")
                                        : (slash == 0 ? std::string("/") : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel's protected-symlinks rule: in a sticky folder that others may write to, a link is
// followed only when it belongs to the follower or to the folder's owner. Anyone could have
// planted any other link there.
bool MayFollow(const struct stat& folder, const struct stat& link)
{
    if ((folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & S_IWOTH) == 0)
        return true;
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

bool IsProcFolder(int folderFd)
{
    struct statfs fs;
    return ::fstatfs(folderFd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a save writes: the name of a regular file (or of none yet) in an open folder, or a stream.
struct SaveTarget {
    ~SaveTarget()
    {
        if (folderFd >= 0)
            ::close(folderFd);
        if (streamFd >= 0)
            ::close(streamFd);
    }
    int folderFd = -1;
    std::string name;
    bool exists = false;
    mode_t mode = 0;
    bool stream = false;
    int streamFd = -1;
};

// A link inside /proc: its text ("pipe:[123]", "socket:[4]") is no path to walk. One of this
// program's own descriptors (/dev/stdout ends here) is taken as it is; anything else only when it
// is a pipe or a character device.
int ResolveProcLink(int folderFd, const std::string& name, bool open, SaveTarget& target)
{
    struct stat here;
    struct stat own;
    if (::fstat(folderFd, &here) == 0 && ::stat("/proc/self/fd", &own) == 0 && SameFile(here, own)
        && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10) {
        const int number = std::stoi(name);
        const int flags = ::fcntl(number, F_GETFL);
        if (flags < 0)
            return CPosixFile::ERROR_DANGLING_LINK;
        if ((flags & O_ACCMODE) == O_RDONLY)
            return EBADF;
        struct stat st;
        if (::fstat(number, &st) == 0 && S_ISDIR(st.st_mode))
            return EISDIR;
        target.stream = true;
        if (open && (target.streamFd = ::fcntl(number, F_DUPFD_CLOEXEC, 3)) < 0)
            return errno;
        return 0;
    }
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, 0) != 0)
        return errno == ENOENT ? CPosixFile::ERROR_DANGLING_LINK : errno;
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : CPosixFile::ERROR_LINK_NOT_FILE;
    target.stream = true;
    if (open && (target.streamFd = ::openat(folderFd, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0)
        return errno;
    return 0;
}

// Walks `path` to what a save writes, one link at a time, checking each link as the kernel would
// before following it. The folders on the way are opened by the kernel, whose own rule guards
// the links among them. With `open` a stream is opened (which waits for a pipe's reader).
int ResolveTarget(const std::string& path, bool open, SaveTarget& target)
{
    std::string folder;
    std::string name;
    SplitPath(path, folder, name);
    if (name.empty())
        return EISDIR;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    target.folderFd = fd;
    for (int links = 0;; ++links) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return errno;
            if (links > 0)
                return CPosixFile::ERROR_DANGLING_LINK;
            target.name = name;
            return 0;
        }
        if (S_ISREG(st.st_mode)) {
            // Replacing it would take it from its owner (and a rename in a sticky folder fails
            // only after the whole recording was written).
            if (st.st_uid != ::geteuid())
                return CPosixFile::ERROR_FOREIGN_FILE;
            target.name = name;
            target.exists = true;
            target.mode = st.st_mode & 0777;
            return 0;
        }
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            target.stream = true;
            if (open
                && (target.streamFd
                       = ::openat(fd, name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC))
                    < 0)
                return errno;
            return 0;
        }
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISLNK(st.st_mode))
            return links > 0 ? CPosixFile::ERROR_LINK_NOT_FILE : CPosixFile::ERROR_NOT_REGULAR;

        if (links >= MAX_LINKS)
            return ELOOP;
        struct stat folderStat;
        if (::fstat(fd, &folderStat) != 0)
            return errno;
        if (!MayFollow(folderStat, st))
            return CPosixFile::ERROR_FOREIGN_LINK;
        if (IsProcFolder(fd))
            return ResolveProcLink(fd, name, open, target);
        std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlinkat(fd, name.c_str(), text.data(), text.size());
        if (length < 0)
            return errno;
        if (static_cast<size_t>(length) >= text.size())
            return ENAMETOOLONG; // the link changed meanwhile
        SplitPath(std::string(text.data(), static_cast<size_t>(length)), folder, name);
        if (name.empty())
            return EISDIR;
        const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return errno == ENOENT ? CPosixFile::ERROR_DANGLING_LINK : errno;
        ::close(fd);
        fd = target.folderFd = next;
    }
}

mode_t CurrentUmask()
{
    // The umask can only be read by setting it, which would race with other threads; Linux
    // shows it in /proc.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    return 022;
}

int CloseChecked(int fd)
{
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

// Writes all of `from` to the stream `to`. A reader that went away is an error (EPIPE), not a
// signal that ends the program: SIGPIPE is held back in this thread and a pending one dropped.
int CopyToStream(int from, int to)
{
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const bool wasBlocked = sigismember(&before, SIGPIPE) == 1;

    int error = 0;
    std::vector<char> buffer(STREAM_CHUNK);
    off_t offset = 0;
    while (error == 0) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        offset += got;
        for (ssize_t sent = 0; sent < got && error == 0;) {
            const ssize_t n = ::write(to, buffer.data() + sent, static_cast<size_t>(got - sent));
            if (n > 0) {
                sent += n;
            } else if (n < 0 && errno == EAGAIN) {
                // A descriptor the shell left non-blocking: wait until it takes more.
                pollfd ready { to, POLLOUT, 0 };
                ::poll(&ready, 1, -1);
            } else if (n == 0 || errno != EINTR) {
                error = n == 0 ? EIO : errno;
            }
        }
    }

    if (error == EPIPE && !wasBlocked) {
        const timespec now { 0, 0 };
        while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) { }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
}

} // namespace

CSafeSave::~CSafeSave()
{
    if (m_tempFd >= 0)
        ::close(m_tempFd);
    if (!m_committed && !m_tempName.empty() && m_folderFd >= 0)
        ::unlinkat(m_folderFd, m_tempName.c_str(), 0);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    if (m_streamFd >= 0)
        ::close(m_streamFd);
}

std::string CSafeSave::TempPrefix(const std::string& targetName)
{
    return "." + targetName.substr(0, NAME_KEPT) + ".velorin-";
}

int CSafeSave::Check(const std::string& path)
{
    SaveTarget target;
    if (const int error = ResolveTarget(path, false, target); error != 0)
        return error;
    if (!target.stream && ::faccessat(target.folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

int CSafeSave::Begin(const std::string& path, int newFileMode)
{
    SaveTarget target;
    if (const int error = ResolveTarget(path, true, target); error != 0)
        return error;

    if (target.stream) {
        std::swap(m_streamFd, target.streamFd);
        // The whole output is made first, so that a failed save sends nothing down the stream.
        const char* tmp = std::getenv("TMPDIR");
        if (tmp != nullptr && *tmp != '\0')
            m_folderFd = ::open(tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folderFd < 0)
            m_folderFd = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folderFd < 0)
            return errno;
        return CreateTemp(STREAM_PREFIX);
    }

    std::swap(m_folderFd, target.folderFd);
    m_targetName = target.name;
    // The temporary is the user's alone until it is complete; then it gets what the user meant:
    // the permissions of the file saved over, or those any new file would get. Set-id and sticky
    // bits never come along.
    if (target.exists)
        m_mode = target.mode;
    else
        m_mode = (newFileMode >= 0 ? static_cast<mode_t>(newFileMode) : (0666 & ~CurrentUmask())) & 0777;

    RemoveStale();
    return CreateTemp(TempPrefix(m_targetName));
}

int CSafeSave::CreateTemp(const std::string& prefix)
{
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof LETTERS - 2);
    for (int attempt = 0; attempt < CREATE_TRIES; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += LETTERS[pick(random)];
        m_tempFd
            = ::openat(m_folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_tempFd >= 0) {
            m_tempName = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

void CSafeSave::RemoveStale()
{
    const std::string prefix = TempPrefix(m_targetName);
    const int copy = ::dup(m_folderFd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);

    for (const std::string& name : names) {
        const int fd = ::openat(m_folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        // Only this user's own files, and none that a save running right now still writes.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(m_folderFd, name.c_str(), 0);
        ::close(fd);
    }
}

int CSafeSave::CommitStream()
{
    int error = CopyToStream(m_tempFd, m_streamFd);
    ::close(m_tempFd);
    m_tempFd = -1;
    ::unlinkat(m_folderFd, m_tempName.c_str(), 0);
    m_tempName.clear();
    const int closeError = CloseChecked(m_streamFd);
    m_streamFd = -1;
    if (error == 0)
        error = closeError;
    m_committed = error == 0;
    return error;
}

int CSafeSave::Commit()
{
    if (m_tempFd < 0)
        return EBADF;
    if (m_streamFd >= 0)
        return CommitStream();
    int error = ::fsync(m_tempFd) != 0 ? errno : 0;
    if (error == 0 && ::fchmod(m_tempFd, m_mode) != 0)
        error = errno;
    const int closeError = CloseChecked(m_tempFd);
    m_tempFd = -1;
    if (error == 0)
        error = closeError;
    if (error == 0 && ::renameat(m_folderFd, m_tempName.c_str(), m_folderFd, m_targetName.c_str()) != 0)
        error = errno;
    if (error != 0)
        return error;
    m_committed = true;
    // The data is safe already; this only hurries the new name to the disk.
    ::fsync(m_folderFd);
    return 0;
}

std::string MentionTarget(const std::string& text, const std::string& temp, const std::string& target)
{
    if (temp.empty())
        return text;
    std::string out;
    std::string::size_type from = 0;
    for (std::string::size_type at; (at = text.find(temp, from)) != std::string::npos;
         from = at + temp.size())
        out.append(text, from, at - from).append(target);
    return out.append(text, from, std::string::npos);
}

SaveResult ReplaceFileSafely(
    const std::string& path, const std::function<int(const std::string& temp)>& write)
{
    return ReplaceFileSafely(path, [&write](const std::string& temp, std::string&) { return write(temp); });
}

SaveResult ReplaceFileSafely(
    const std::string& path, const std::function<int(const std::string& temp, std::string& reason)>& write)
{
    CSafeSave save;
    if (const int error = save.Begin(path); error != 0)
        return SaveResult { error };
    // The folder's open descriptor names the folder the save began in, whatever the path says now.
    const std::string temp = "/proc/self/fd/" + std::to_string(save.GetFolderFd()) + "/" + save.GetTempName();
    std::string reason;
    if (const int error = write(temp, reason); error != 0)
        return SaveResult { error, MentionTarget(reason, temp, path) };
    return SaveResult { save.Commit() };
}
