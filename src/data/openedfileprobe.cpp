/*
 * Records a file's device and inode, then searches a process's /proc fd folder for descriptors
 * that refer to that file. The constructor notes the size and the descriptors already open on the
 * file. Find takes the lowest descriptor on the file that was not in that list, and GetPosition
 * reads its current offset, checking each time that it still refers to the same file. WatchProcess
 * must be called before Find to look in another process.
 */
#include "openedfileprobe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

COpenedFileProbe::COpenedFileProbe(const std::string& path)
{
    struct stat info { };
    // When the file cannot be stat'ed, m_length stays -1 and Find always fails.
    if (::stat(path.c_str(), &info) != 0)
        return;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_length = static_cast<int64_t>(info.st_size);
    // OpenOnFile returns its list sorted, which the binary_search in Find relies on.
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
    if (m_process == 0)
        return static_cast<int64_t>(::lseek(m_fd, 0, SEEK_CUR));
    // Another process's offset is only shown in its fdinfo.
    const std::string info = ProcessFolder() + "/fdinfo/" + std::to_string(m_fd);
    std::FILE* file = std::fopen(info.c_str(), "re");
    if (file == nullptr)
        return -1;
    long long position = -1;
    char line[128];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // The fdinfo file holds a "pos:" line with the offset; when none is read the result stays
        // -1.
        if (std::sscanf(line, "pos: %lld", &position) == 1)
            break;
    }
    std::fclose(file);
    return static_cast<int64_t>(position);
}

std::string COpenedFileProbe::ProcessFolder() const
{
    return m_process == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(m_process);
}

std::vector<int> COpenedFileProbe::OpenOnFile() const
{
    std::vector<int> found;
    DIR* folder = ::opendir((ProcessFolder() + "/fd").c_str());
    if (folder == nullptr)
        return found;
    // For this process, the descriptor opendir holds on the fd folder itself appears in that
    // folder and is skipped.
    const int own = m_process == 0 ? ::dirfd(folder) : -1;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Entries that are not plain numbers, such as "." and "..", are skipped.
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
    // For another process, stat on /proc/<pid>/fd/N follows the link to the file the descriptor
    // names.
    const bool found = m_process == 0
        ? ::fstat(fd, &info) == 0
        : ::stat((ProcessFolder() + "/fd/" + std::to_string(fd)).c_str(), &info) == 0;
    return found && S_ISREG(info.st_mode) && info.st_dev == m_device && info.st_ino == m_inode;
}
