#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// How far code in this program that opened a file for itself has read it, without asking that
// code: the file offset of the descriptor it opened, found among the process's descriptors
// (/proc/self/fd) by the file's device and inode. The import wizard measures a plugin's read this
// way; a plugin that reads the file whole as it opens, or through a mapping, has no descriptor left
// to find and the caller shows no percentage.
//
// The probe is made before the file is opened, so descriptors that were already open on the file
// do not count.
class COpenedFileProbe {
public:
    explicit COpenedFileProbe(const std::string& path);

    // Looks in the descriptors of process `pid` instead (0: this process), for code that opens the
    // file in a child forked after the probe was made; the child's inherited descriptors count as
    // already open.
    void WatchProcess(pid_t pid) { m_process = pid; }

    // Looks for a descriptor opened on the file since the probe was made; false when there is none.
    bool Find();
    // The file's size when the probe was made; -1 when it could not be read.
    int64_t GetLength() const { return m_length; }
    // The offset of the descriptor found; -1 before Find succeeded, or once that descriptor is
    // closed or stands for another file.
    int64_t GetPosition() const;

private:
    // The descriptors open on the file now, lowest first.
    std::vector<int> OpenOnFile() const;
    bool IsTheFile(int fd) const;
    // "/proc/self" or "/proc/<pid>".
    std::string ProcessFolder() const;

    dev_t m_device = 0;
    ino_t m_inode = 0;
    int64_t m_length = -1;
    std::vector<int> m_before;
    int m_fd = -1;
    pid_t m_process = 0;
};
