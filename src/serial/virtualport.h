#pragma once

#include <cstdint>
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
    enum class WaitResult { PEER_OPENED, STOPPED, TIMED_OUT, FAILED };

    CVirtualPort() = default;
    ~CVirtualPort();
    CVirtualPort(const CVirtualPort&) = delete;
    CVirtualPort& operator=(const CVirtualPort&) = delete;

    // Creates the pair, a raw line with these settings (the codes of serialdevice.h), and the
    // link. The settings are made before anyone can open the other end, so that software which
    // sets its own modes as it opens the port keeps them: this program never sets them again.
    // 0, or the errno of the failed step. A link that cannot be made is no failure: LinkPath()
    // is then empty.
    int Create(int32_t speed = 9600, uint8_t dataBits = 8, uint8_t parity = 0, uint8_t stopBits = 0);
    void Destroy();

    bool IsCreated() const { return m_master >= 0; }
    // The descriptor of this program's end; it stays owned by this object.
    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }
    const std::string& LinkPath() const { return m_linkPath; }

    // Whether some process holds the other end open now.
    bool PeerIsOpen() const;
    // Waits until the other side opens the port. STOPPED as soon as `stopFd` (when not -1)
    // polls readable, TIMED_OUT after `timeoutMs` (when not negative), FAILED when the pair is
    // gone.
    WaitResult WaitForPeer(int stopFd, int64_t timeoutMs = -1) const;

    // Bytes written to the other side that it has not read yet, as far as the line's input
    // buffer shows them; the kernel may still hold more on their way into that buffer, so a 0
    // is sure only when it stays 0 for a moment. -1 when it cannot be looked at (the other
    // side holds the port exclusively).
    long UnreadByPeer() const;
    // Takes every byte the other side has not read out of the line and returns the count (they
    // would go with the pair anyway); -1 when they cannot be reached.
    long TakeUnread() const;

private:
    void MakeLink();

    int m_master = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    // A folder this object made for the link and removes again.
    std::string m_privateFolder;
    int m_privateFolderFd = -1; // holds the folder's lock
};
