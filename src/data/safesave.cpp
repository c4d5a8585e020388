#include "safesave.h"

#include "velorin1file.h"
#include "velorintempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The name limit of a folder entry is 255; the temporary adds its prefix and suffix.
const size_t NAME_KEPT = 200;
const int CREATE_TRIES = 100;

// The file a save really replaces: the target of a symbolic link, so that the link stays.
std::string ResolveTarget(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path; // a dangling link is replaced by the file
    std::string target(resolved);
    std::free(resolved);
    return target;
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

} // namespace

CSafeSave::~CSafeSave()
{
    if (m_tempFd >= 0)
        ::close(m_tempFd);
    if (!m_committed && !m_tempName.empty() && m_folderFd >= 0)
        ::unlinkat(m_folderFd, m_tempName.c_str(), 0);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

std::string CSafeSave::TempPrefix(const std::string& targetName)
{
    return "." + targetName.substr(0, NAME_KEPT) + ".velorin-";
}

int CSafeSave::Begin(const std::string& path, int newFileMode)
{
    const std::string target = ResolveTarget(path);
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos
        ? std::string(".")
        : (slash == 0 ? std::string("/") : target.substr(0, slash));
    m_targetName = slash == std::string::npos ? target : target.substr(slash + 1);
    if (m_targetName.empty())
        return EISDIR;

    m_folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return errno;

    // A file saved over keeps its permissions; a new one gets those any new file would get.
    struct stat st;
    if (::fstatat(m_folderFd, m_targetName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        m_mode = st.st_mode & 07777;
    else
        m_mode = newFileMode >= 0 ? static_cast<mode_t>(newFileMode) : (0666 & ~CurrentUmask());

    RemoveStale();

    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof LETTERS - 2);
    for (int attempt = 0; attempt < CREATE_TRIES; ++attempt) {
        std::string name = TempPrefix(m_targetName);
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

int CSafeSave::Commit()
{
    if (m_tempFd < 0)
        return EBADF;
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

SaveResult ReplaceFileSafely(
    const std::string& path, const std::function<int(const std::string& temp)>& write)
{
    CSafeSave save;
    if (const int error = save.Begin(path); error != 0)
        return SaveResult { error };
    // The folder's open descriptor names the folder the save began in, whatever the path says now.
    const std::string temp = "/proc/self/fd/" + std::to_string(save.GetFolderFd()) + "/" + save.GetTempName();
    if (const int error = write(temp); error != 0)
        return SaveResult { error };
    return SaveResult { save.Commit() };
}

SaveResult SaveRecordsSafely(
    CVelorinTempFile& from, const std::string& path, const std::function<void()>& step)
{
    CSafeSave save;
    if (const int error = save.Begin(path); error != 0)
        return SaveResult { error };

    CVelorin1File writer(false);
    if (!writer.OpenIn(save.GetFolderFd(), save.GetTempName()))
        return SaveResult { writer.GetError() != 0 ? writer.GetError() : EIO };

    const int readErrorBefore = from.GetError();
    CSerialRecord record;
    while (from.Read(&record)) {
        writer.Write(&record);
        if (step)
            step();
    }
    writer.Close();
    if (writer.HasFailed())
        return SaveResult { writer.GetError() };
    if (readErrorBefore == 0 && from.GetError() != 0)
        return SaveResult { from.GetError() };
    return SaveResult { save.Commit() };
}
