#pragma once

#include <string>
#include <sys/types.h>

// Where terminal programs look for the lock files of serial ports.
constexpr const char* PORT_LOCK_FOLDER = "/var/lock";

// The program that holds a port: its process id and name (from /proc/PID/comm); pid 0 when no
// one could be named.
struct PortHolder {
    pid_t pid = 0;
    std::string name;
};

// "in use by minicom (pid 1234)", "in use by process 1234", or, when no holder could be
// named, "in use by another program".
std::string PortHolderText(const PortHolder& holder);

// The process of this user that has the device at `devicePath` open, found by looking through
// /proc/*/fd (other users' processes cannot be looked at). pid 0 when none was found.
PortHolder FindPortHolder(const std::string& devicePath);

// The running process a port's lock file names, without taking the lock; pid 0 when there is
// no lock file or its process has ended.
PortHolder LockFileHolder(const std::string& devicePath, const std::string& folder = PORT_LOCK_FOLDER);

// The lock file that terminal programs (minicom, picocom, cu) agree on for a serial port:
// LCK..<device name> in /var/lock, holding the owner's process id as ten ASCII characters and a
// newline. A lock file whose process has ended is stale and taken over. Where the folder is
// missing or not writable the port is used without a lock file, but a lock file that another
// program left there is still honoured.
class CPortLock {
public:
    CPortLock() = default;
    ~CPortLock();
    CPortLock(const CPortLock&) = delete;
    CPortLock& operator=(const CPortLock&) = delete;

    // 0 when the port may be used (locked by this process, or nobody can lock it), EBUSY when a
    // running process holds the lock (Holder() names it). `folder` is for tests.
    int Acquire(const std::string& devicePath, const std::string& folder = PORT_LOCK_FOLDER);
    // Removes the lock file, if it is still this process's.
    void Release();

    const PortHolder& Holder() const { return m_holder; }
    // The lock file held, empty when none.
    const std::string& LockPath() const { return m_path; }

    // The lock file's name for a device: LCK.. and the device's own name, with the links that
    // lead to it (/dev/serial/by-id/...) followed, so that every name of a port meets one lock.
    static std::string LockFileName(const std::string& devicePath);

private:
    std::string m_path;
    PortHolder m_holder;
};
