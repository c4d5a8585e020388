#pragma once

#include <sched.h>
#include <string>
#include <sys/mount.h>

// A small file system of its own (tmpfs), so that a test can meet a full or read-only disk for
// real. Mounting needs root; the mount lives in a private mount namespace of the test process,
// made at the first use, so nothing outside the test sees it.
class ScratchFileSystem {
public:
    ScratchFileSystem(const std::string& where, const char* options)
        : m_where(where)
    {
        static const bool privateNamespace
            = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        m_mounted = privateNamespace && ::mount("velorin-test", m_where.c_str(), "tmpfs", 0, options) == 0;
    }
    ~ScratchFileSystem()
    {
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    bool MakeReadOnly()
    {
        return ::mount("velorin-test", m_where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string m_where;
    bool m_mounted = false;
};
