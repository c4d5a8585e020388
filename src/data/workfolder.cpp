#include "workfolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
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

void RemoveContents(int folderFd)
{
    for (const std::string& name : EntryNames(folderFd))
        ::unlinkat(folderFd, name.c_str(), 0);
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
    for (const char* name : { "XDG_RUNTIME_DIR", "TMPDIR" }) {
        const char* value = std::getenv(name);
        // A runtime folder left over from another login is not where this user's files go.
        if (value != nullptr && *value == '/' && (IsDirectory(value) || std::strcmp(name, "TMPDIR") == 0))
            return WithoutTrailingSlash(value);
    }
    return "/tmp";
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
    if (m_baseFromEnvironment)
        m_base = BaseFromEnvironment();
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
    return true;
}

std::string CWorkFolder::DescribeFailure() const
{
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
        return std::string();
    }
    ::close(fd);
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

std::vector<CWorkFolder::Leftover> CWorkFolder::FindLeftovers(const std::string& base)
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
        if (IsOwnPrivateFolder(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            Leftover leftover;
            leftover.path = WithoutTrailingSlash(base) + "/" + name;
            struct stat st;
            leftover.unsaved = ::fstatat(fd, UNSAVED_MARK, &st, AT_SYMLINK_NOFOLLOW) == 0;
            const std::string data = DocumentFile(fd);
            if (!data.empty())
                leftover.dataFile = leftover.path + "/" + data;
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
    if (ours) {
        RemoveContents(fd);
        ::rmdir(path.c_str());
    }
    ::close(fd);
    return ours;
}
