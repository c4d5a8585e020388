#include "portlock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock file is a few bytes; anything longer is not one.
constexpr size_t LOCK_FILE_MAX = 64;

std::string ProcessName(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    std::string name;
    if (std::FILE* file = std::fopen(path, "re")) {
        char buffer[64] = {};
        if (std::fgets(buffer, sizeof buffer, file) != nullptr)
            name = buffer;
        std::fclose(file);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

bool ProcessRuns(pid_t pid)
{
    // EPERM: it runs, under another user.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The process id a lock file names: ten ASCII digits (padded with spaces) as terminal programs
// write it, or the old binary form of four bytes. 0 when the file names none.
pid_t ReadLockPid(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char buffer[LOCK_FILE_MAX + 1] = {};
    const ssize_t got = ::read(fd, buffer, LOCK_FILE_MAX);
    ::close(fd);
    if (got <= 0)
        return 0;
    const char* text = buffer;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text >= '0' && *text <= '9') {
        char* end = nullptr;
        const long pid = std::strtol(text, &end, 10);
        return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
    }
    if (got == sizeof(int32_t)) {
        int32_t pid = 0;
        std::memcpy(&pid, buffer, sizeof pid);
        return pid > 0 ? static_cast<pid_t>(pid) : 0;
    }
    return 0;
}

// The holder a lock file names, if its process still runs; a stale file names nobody.
PortHolder LiveHolder(const std::string& path)
{
    PortHolder holder;
    const pid_t pid = ReadLockPid(path);
    if (ProcessRuns(pid)) {
        holder.pid = pid;
        holder.name = ProcessName(pid);
    }
    return holder;
}

} // namespace

std::string PortHolderText(const PortHolder& holder)
{
    if (holder.pid <= 0)
        return "in use by another program";
    const std::string pid = std::to_string(holder.pid);
    if (holder.name.empty())
        return "in use by process " + pid;
    return "in use by " + holder.name + " (pid " + pid + ")";
}

PortHolder FindPortHolder(const std::string& devicePath)
{
    PortHolder holder;
    struct stat device;
    if (::stat(devicePath.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
        return holder;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return holder;
    const pid_t self = ::getpid();
    while (holder.pid == 0) {
        const dirent* process = ::readdir(proc);
        if (process == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        DIR* fds = ::opendir(fdFolder.c_str());
        if (fds == nullptr)
            continue;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            struct stat open;
            const std::string fd = fdFolder + "/" + entry->d_name;
            if (::stat(fd.c_str(), &open) == 0 && S_ISCHR(open.st_mode) && open.st_rdev == device.st_rdev) {
                holder.pid = static_cast<pid_t>(pid);
                holder.name = ProcessName(holder.pid);
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return holder;
}

PortHolder LockFileHolder(const std::string& devicePath, const std::string& folder)
{
    return LiveHolder(folder + "/" + CPortLock::LockFileName(devicePath));
}

CPortLock::~CPortLock()
{
    Release();
}

std::string CPortLock::LockFileName(const std::string& devicePath)
{
    char resolved[PATH_MAX];
    std::string path = ::realpath(devicePath.c_str(), resolved) != nullptr ? resolved : devicePath;
    // The last part of the name, as minicom and picocom name their lock files.
    const std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos)
        path.erase(0, slash + 1);
    return "LCK.." + path;
}

int CPortLock::Acquire(const std::string& devicePath, const std::string& folder)
{
    Release();
    m_holder = PortHolder();
    const std::string path = folder + "/" + LockFileName(devicePath);
    char content[16];
    std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(::getpid()));
    const std::string temp = folder + "/LTMP." + std::to_string(::getpid());

    // Written whole under a name of its own and then linked into place, so no reader ever sees
    // a lock file without its process id; a stale one is removed and the link tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ::unlink(temp.c_str());
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            break;
        const size_t length = std::strlen(content);
        const bool written = ::write(fd, content, length) == static_cast<ssize_t>(length);
        ::fchmod(fd, 0644);
        const bool closed = ::close(fd) == 0;
        const bool linked = written && closed && ::link(temp.c_str(), path.c_str()) == 0;
        const int linkError = errno;
        ::unlink(temp.c_str());
        if (linked) {
            m_path = path;
            return 0;
        }
        if (!written || !closed || linkError != EEXIST)
            break;
        m_holder = LiveHolder(path);
        if (m_holder.pid != 0)
            return EBUSY;
        ::unlink(path.c_str());
    }
    // No lock file can be made here; one that another program made still counts.
    m_holder = LiveHolder(path);
    return m_holder.pid != 0 ? EBUSY : 0;
}

void CPortLock::Release()
{
    if (m_path.empty())
        return;
    if (ReadLockPid(m_path) == ::getpid())
        ::unlink(m_path.c_str());
    m_path.clear();
}
