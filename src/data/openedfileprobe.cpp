#include "openedfileprobe.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

COpenedFileProbe::COpenedFileProbe(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_length = static_cast<int64_t>(info.st_size);
    m_before = OpenOnFile();
}

bool COpenedFileProbe::Find()
{
    m_fd = -1;
    if (m_length < 0)
        return false;
    for (const int fd : OpenOnFile()) {
        if (!std::binary_search(m_before.begin(), m_before.end(), fd)) {
            m_fd = fd;
            return true;
        }
    }
    return false;
}

int64_t COpenedFileProbe::GetPosition() const
{
    // The code that opened it may have closed it, and the number may have been given again.
    if (m_fd < 0 || !IsTheFile(m_fd))
        return -1;
    return static_cast<int64_t>(::lseek(m_fd, 0, SEEK_CUR));
}

std::vector<int> COpenedFileProbe::OpenOnFile() const
{
    std::vector<int> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return found;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        if (IsTheFile(static_cast<int>(fd)))
            found.push_back(static_cast<int>(fd));
    }
    ::closedir(folder);
    std::sort(found.begin(), found.end());
    return found;
}

bool COpenedFileProbe::IsTheFile(int fd) const
{
    struct stat info { };
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == m_device
        && info.st_ino == m_inode;
}
