#pragma once

#include "linecodes.h"
#include "networkport.h"
#include "portlock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

// The kernel's termios2 record, mirrored field by field so that code which also needs
// <termios.h> can handle it (the two headers cannot meet in one source file).
constexpr size_t PORT_NCCS = 19;
struct PortTermios {
    uint32_t c_iflag;
    uint32_t c_oflag;
    uint32_t c_cflag;
    uint32_t c_lflag;
    uint8_t c_line;
    uint8_t c_cc[PORT_NCCS];
    uint32_t c_ispeed;
    uint32_t c_ospeed;
};

// The speed code that makes c_ispeed/c_ospeed the exact rate.
extern const uint32_t PORT_BOTHER;

// TCGETS2 / TCSETS2 (porttermios.cpp). Return 0 or -1 with errno set.
int PortGetTermios(int fd, PortTermios* tio);
int PortSetTermios(int fd, const PortTermios* tio);

// Changes `tio` into a raw data line with the given settings, keeping everything the port's
// own configuration decides (hardware handshake, parity checking of input). Any positive speed
// is set as an exact rate (BOTHER). Returns 0, or EINVAL for settings no line can have (those
// LineSettingsProblem names).
int ApplyLineSettings(PortTermios& tio, int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits);

// Changes the handshake of a record ApplyLineSettings has prepared: RTS/CTS sets CRTSCTS and
// leaves XON/XOFF off, XON/XOFF sets IXON and IXOFF and clears CRTSCTS, none changes nothing.
// Returns 0, or EINVAL for an unknown code.
int ApplyFlowControl(PortTermios& tio, uint8_t flowControl);

// "COM3" -> "/dev/ttyS2", "ttyUSB0" -> "/dev/ttyUSB0", "/dev/pts/4" stays as it is.
std::string PortPath(const std::string& name);

// Owner of one open serial port, opened non-blocking; reads and writes never wait.
class CSerialDevice {
public:
    static constexpr int INVALID_HANDLE = -1;

    CSerialDevice() = default;
    virtual ~CSerialDevice();
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;

    // Bytes a port lost on its way in since the open, as far as its driver counts them: overruns
    // of the receiver (each lost at least one byte) and bytes the driver's buffer had no room for.
    struct LineLoss {
        long overruns = 0;
        long droppedBytes = 0;
    };

    // False with errno telling why (closing on the way out keeps it); the device is closed then.
    // The port is used by this program alone: it takes the port's lock file (PORT_LOCK_FOLDER),
    // an flock and TIOCEXCL, and a port held by another program fails with EBUSY and
    // GetBusyHolder() naming it.
    // A network name (rfc2217://HOST:PORT, tcp://HOST:PORT) connects here, waiting up to the
    // network port's default timeout; a caller that must not wait that long connects a
    // CNetworkPort itself and hands it to AdoptNetworkPort.
    bool Open(const std::string& path, int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits,
        uint8_t flowControl = FLOW_NONE);
    // Takes over a network port that Connect has set up. False when it is not connected (errno
    // and GetProblem tell why, as its Connect left them).
    bool AdoptNetworkPort(std::unique_ptr<CNetworkPort> port);
    // A descriptor already open and configured, such as this program's end of a pseudo-terminal
    // pair, whose line settings belong to its owner (the software at the other end may have set
    // its own since): the device works on a duplicate and changes no setting.
    bool OpenDescriptor(int fd);
    void Close();

    // A single non-blocking write()/read(): the count moved, or -1 with errno (EAGAIN: try
    // again when the port polls ready). -1 with EBADF when no port is open.
    ssize_t Write(const void* data, size_t length);
    ssize_t Read(void* buffer, size_t length);

    // Fetches the line errors counted since the last call (or the open) and forgets them.
    // A port without error counters, such as a pseudo-terminal, reports 0. False when closed.
    bool ClearError(uint32_t* flags);
    // The same flags without forgetting them.
    bool PeekError(uint32_t* flags) const;

    // False where the driver keeps no counters (a pseudo-terminal).
    bool CountLineLoss(LineLoss& loss) const;
    // Who held the port when the last Open failed with EBUSY.
    const PortHolder& GetBusyHolder() const { return m_busyHolder; }

    // Why the last open failed in words, where errno alone says too little (network ports);
    // empty otherwise.
    const std::string& GetProblem() const { return m_problem; }
    // The open network port, or null for a local one.
    CNetworkPort* GetNetworkPort() const { return m_network.get(); }

    int GetHandle() const { return m_handle; }
    bool IsOpen() const { return m_handle != INVALID_HANDLE; }

private:
    struct Counters {
        int frame = 0;
        int overrun = 0;
        int parity = 0;
        int brk = 0;
        int bufOverrun = 0;
    };
    bool ReadCounters(Counters& counters) const;
    uint32_t ChangedFlags(const Counters& now) const;
    // Applies the line settings to `fd` and keeps it; closes it on failure.
    bool Configure(
        int fd, int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits, uint8_t flowControl);

    int m_handle = INVALID_HANDLE;
    Counters m_counters;
    // The counters at the open, for CountLineLoss.
    Counters m_openCounters;
    bool m_hasCounters = false;
    CPortLock m_lock;
    PortHolder m_busyHolder;
    std::unique_ptr<CNetworkPort> m_network;
    std::string m_problem;
};
