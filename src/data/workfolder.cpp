#include "workfolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char FOLDER_PREFIX[] = "velorin-";
const size_t FOLDER_NAME_LENGTH = sizeof FOLDER_PREFIX - 1 + 6;
const char DATA_PREFIX[] = "velorin-";
const char UNSAVED_MARK[] = "unsaved";
const char OWNER_FILE[] = "owner";

bool IsDirectory(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A folder that only this user can enter, so that what is inside cannot be planted or swapped.
bool IsOwnPrivateFolder(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

int OpenFolder(int at, const char* path)
{
    return ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::vector<std::string> EntryNames(int folderFd)
{
    std::vector<std::string> names;
    const int copy = ::dup(folderFd);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Only what a working folder holds: anything else (another program's link in a folder of the
// same name pattern) keeps the folder, since rmdir then fails.
void RemoveContents(int folderFd)
{
    for (const std::string& name : EntryNames(folderFd)) {
        if (name.compare(0, sizeof DATA_PREFIX - 1, DATA_PREFIX) == 0 || name == UNSAVED_MARK
            || name == OWNER_FILE)
            ::unlinkat(folderFd, name.c_str(), 0);
    }
}

// $XDG_CACHE_HOME/velorin, else ~/.cache/velorin; empty when neither can be told.
std::string CacheBase()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/')
        return WithoutTrailingSlash(cache) + "/velorin";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/' && std::strcmp(home, "/") != 0)
        return WithoutTrailingSlash(home) + "/.cache/velorin";
    return std::string();
}

// Makes the folders of `path` that are missing (mode 0700); true when `path` is then a folder of
// this user that nobody else may write into.
bool MakePrivateBase(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 022) == 0;
}

// Which program made the folder, for a later start and `velorin-cli recover --list`.
void WriteOwner(int folderFd)
{
    const int fd = ::openat(folderFd, OWNER_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text
        = std::string(program_invocation_short_name) + " " + std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void ReadOwner(int folderFd, std::string& program, long& pid)
{
    const int fd = ::openat(folderFd, OWNER_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return;
    std::string text(buffer, static_cast<size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const size_t space = text.rfind(' ');
    if (space == std::string::npos || space == 0)
        return;
    program = text.substr(0, space);
    pid = std::strtol(text.c_str() + space + 1, nullptr, 10);
}

bool IsFolderName(const std::string& name)
{
    if (name.size() != FOLDER_NAME_LENGTH || name.compare(0, sizeof FOLDER_PREFIX - 1, FOLDER_PREFIX) != 0)
        return false;
    return std::all_of(name.begin() + sizeof FOLDER_PREFIX - 1, name.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The working file that holds the document in a folder a program left behind. A timing tool
// writes the longer name while the shorter one still holds the whole document, and deletes the
// shorter one only after the longer one is complete.
std::string DocumentFile(int folderFd)
{
    std::string found;
    for (const std::string& entry : EntryNames(folderFd)) {
        struct stat st;
        if (entry.compare(0, sizeof DATA_PREFIX - 1, DATA_PREFIX) != 0
            || ::fstatat(folderFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_size == 0)
            continue;
        if (found.empty() || entry.size() < found.size())
            found = entry;
    }
    return found;
}

} // namespace

CWorkFolder::CWorkFolder(std::string base)
    : m_base(WithoutTrailingSlash(std::move(base)))
    , m_baseFromEnvironment(m_base.empty())
{
}

CWorkFolder::~CWorkFolder()
{
    Remove();
}

CWorkFolder& CWorkFolder::ForProcess()
{
    static CWorkFolder folder;
    return folder;
}

std::string CWorkFolder::BaseFromEnvironment()
{
    // TMPDIR is the user's own choice; the cache folder lies on a disk with room, survives a
    // logout and is this user's alone.
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp == '/')
        return WithoutTrailingSlash(tmp);
    const std::string cache = CacheBase();
    return cache.empty() ? std::string("/tmp") : cache;
}

std::vector<std::string> CWorkFolder::LeftoverBases()
{
    std::vector<std::string> bases { BaseFromEnvironment() };
    const std::string cache = CacheBase();
    if (!cache.empty())
        bases.push_back(cache);
    // Earlier versions worked in the runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && IsDirectory(runtime))
        bases.push_back(WithoutTrailingSlash(runtime));
    const char* tmp = std::getenv("TMPDIR");
    bases.push_back(tmp != nullptr && *tmp == '/' ? WithoutTrailingSlash(tmp) : std::string("/tmp"));
    std::vector<std::string> unique;
    for (const std::string& base : bases) {
        if (std::find(unique.begin(), unique.end(), base) == unique.end())
            unique.push_back(base);
    }
    return unique;
}

bool CWorkFolder::Ensure()
{
    if (m_fd >= 0) {
        // Cleaners of old files in /tmp may have taken the folder away under a long-running program.
        struct stat st;
        if (::fstat(m_fd, &st) == 0 && st.st_nlink > 0)
            return true;
        ::close(m_fd);
        m_fd = -1;
        m_path.clear();
    }
    if (m_baseFromEnvironment) {
        m_base = BaseFromEnvironment();
        if (m_base == CacheBase() && !MakePrivateBase(m_base))
            m_base = "/tmp";
    }
    m_fileFailed = false;
    const std::string& base = m_base;
    std::string path = base + "/" + FOLDER_PREFIX + "XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        m_error = errno;
        return false;
    }
    const int fd = OpenFolder(AT_FDCWD, path.c_str());
    int error = fd < 0 ? errno : 0;
    if (error == 0 && !IsOwnPrivateFolder(fd))
        error = EACCES;
    // The lock tells a later start that this folder is in use; it goes with the descriptor.
    if (error == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = errno;
    if (error != 0) {
        if (fd >= 0)
            ::close(fd);
        ::rmdir(path.c_str());
        m_error = error;
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_error = 0;
    m_owner = static_cast<int>(::getpid());
    WriteOwner(fd);
    return true;
}

std::string CWorkFolder::DescribeFailure() const
{
    if (m_fileFailed && !m_path.empty())
        return "Cannot create a working file in " + m_path + ": "
            + std::strerror(m_error != 0 ? m_error : EIO);
    const std::string base = m_base.empty() ? BaseFromEnvironment() : m_base;
    return "Cannot create a working folder in " + base + ": " + std::strerror(m_error != 0 ? m_error : EIO);
}

std::string CWorkFolder::NewFileName()
{
    if (!Ensure())
        return std::string();
    std::string name = m_path + "/" + DATA_PREFIX + "XXXXXX.dat";
    // mkstemps creates the file with O_EXCL and mode 0600.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        m_error = errno;
        m_fileFailed = true;
        return std::string();
    }
    ::close(fd);
    m_fileFailed = false;
    return name;
}

void CWorkFolder::SetUnsaved(bool unsaved)
{
    if (m_fd < 0)
        return;
    if (!unsaved) {
        ::unlinkat(m_fd, UNSAVED_MARK, 0);
        return;
    }
    const int fd = ::openat(m_fd, UNSAVED_MARK, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void CWorkFolder::Keep()
{
    if (m_fd < 0)
        return;
    SetUnsaved(true);
    // Remove then only lets go of the descriptor, and the lock goes with it.
    m_owner = 0;
}

void CWorkFolder::Remove()
{
    if (m_fd < 0)
        return;
    if (m_owner == static_cast<int>(::getpid())) {
        RemoveContents(m_fd);
        ::rmdir(m_path.c_str());
    }
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    if (m_baseFromEnvironment)
        m_base.clear();
}

std::vector<CWorkFolder::Leftover> CWorkFolder::FindLeftovers(const std::string& base, bool withRunning)
{
    std::vector<Leftover> found;
    const int baseFd = OpenFolder(AT_FDCWD, base.c_str());
    if (baseFd < 0)
        return found;
    std::vector<std::string> names = EntryNames(baseFd);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!IsFolderName(name))
            continue;
        const int fd = OpenFolder(baseFd, name.c_str());
        if (fd < 0)
            continue;
        const bool ours = IsOwnPrivateFolder(fd);
        const bool running = ours && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (ours && (!running || withRunning)) {
            Leftover leftover;
            leftover.path = WithoutTrailingSlash(base) + "/" + name;
            leftover.running = running;
            struct stat st;
            leftover.unsaved = ::fstatat(fd, UNSAVED_MARK, &st, AT_SYMLINK_NOFOLLOW) == 0;
            ReadOwner(fd, leftover.program, leftover.pid);
            if (::fstat(fd, &st) == 0)
                leftover.modified = st.st_mtime;
            const std::string data = DocumentFile(fd);
            if (!data.empty()) {
                leftover.dataFile = leftover.path + "/" + data;
                if (::fstatat(fd, data.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    leftover.dataSize = st.st_size;
                    leftover.modified = st.st_mtime;
                }
            }
            found.push_back(leftover);
        }
        ::close(fd);
    }
    ::close(baseFd);
    return found;
}

bool CWorkFolder::RemoveLeftover(const std::string& path)
{
    const int fd = OpenFolder(AT_FDCWD, path.c_str());
    if (fd < 0)
        return false;
    const bool ours = IsOwnPrivateFolder(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool removed = false;
    if (ours) {
        RemoveContents(fd);
        removed = ::rmdir(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}
