#pragma once

#include <string>

// The port name under which settings and the device dialog offer the virtual port.
constexpr const char* VIRTUAL_PORT_NAME = "Virtual port";

// A serial cable to other software on the same machine: a pseudo-terminal pair whose master
// this program drives, while the other software opens SlavePath() (/dev/pts/N) as its port.
// While the object lives, a stable link to the slave stays at $XDG_RUNTIME_DIR/velorin/tty (or,
// without a usable runtime folder, in a private folder under /tmp), so a script or a settings
// file can name the port before it exists. The destructor removes the link, if it is still
// ours, and closes the pair; the other side then sees the port hang up.
class CVirtualPort {
public:
    enum class WaitResult { PEER_OPENED, STOPPED, FAILED };

    CVirtualPort() = default;
    ~CVirtualPort();
    CVirtualPort(const CVirtualPort&) = delete;
    CVirtualPort& operator=(const CVirtualPort&) = delete;

    // Creates the pair in raw mode and the link. 0, or the errno of the failed step. A link
    // that cannot be made is no failure: LinkPath() is then empty.
    int Create();
    void Destroy();

    bool IsCreated() const { return m_master >= 0; }
    // The descriptor of this program's end; it stays owned by this object.
    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }
    const std::string& LinkPath() const { return m_linkPath; }

    // Whether some process holds the other end open now.
    bool PeerIsOpen() const;
    // Waits until the other side opens the port. STOPPED as soon as `stopFd` (when not -1)
    // polls readable, FAILED when the pair is gone.
    WaitResult WaitForPeer(int stopFd) const;

private:
    void MakeLink();

    int m_master = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    // A folder this object made for the link and removes again.
    std::string m_privateFolder;
    int m_privateFolderFd = -1; // holds the folder's lock
};
