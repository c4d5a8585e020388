#pragma once

#include <string>

// Tells whether some other program holds a device node open, for the virtual port's other side
// while this program keeps that side open too (so that the line never hangs up, which also
// hides from the pair itself whether anyone else is there). It counts the opens and closes the
// kernel reports for the node (inotify) from Start on; opens made before Start are not seen,
// so Start right after this program's own open. No thread of its own: the owner polls GetFd()
// for reading and calls Update.
class CPeerWatch {
public:
    CPeerWatch() = default;
    ~CPeerWatch();
    CPeerWatch(const CPeerWatch&) = delete;
    CPeerWatch& operator=(const CPeerWatch&) = delete;

    // 0, or the errno of the failed step (then IsWatching is false).
    int Start(const std::string& path);
    void Stop();
    bool IsWatching() const { return m_fd >= 0; }
    // Readable when there are reports to take; -1 when not watching.
    int GetFd() const { return m_fd; }

    // Takes the reports waiting; true when IsPeerOpen changed with them.
    bool Update();
    // Whether another open of the node is held now. Not watching: false.
    bool IsPeerOpen() const { return m_opens > 0; }

private:
    int m_fd = -1;
    long m_opens = 0;
};
