/*
 * Configures and owns one serial line, local or reached over the network. ApplyLineSettings and
 * ApplyFlowControl edit a PortTermios record that Configure reads from the port and writes back;
 * Open takes the lock file, an flock and TIOCEXCL before calling Configure. m_handle alone marks
 * the device open, and with m_network set, Read, Write and Close go to that object. Error flags
 * compare the driver's counters with a baseline that ClearError moves forward, while CountLineLoss
 * compares them with those read at the open.
 */
#include "serialdevice.h"

#include "networkport.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int ApplyLineSettings(PortTermios& tio, int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits)
{
    if (LineSettingsProblem(speed, dataBits, parity, stopBits) != nullptr)
        return EINVAL;

    // Raw data: no translation, no line editing, no echo, no signals, no software flow
    // control. INPCK and CRTSCTS stay as the port had them.
    tio.c_iflag
        &= ~uint32_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~uint32_t(OPOST);
    tio.c_lflag &= ~uint32_t(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    // Receiver on; modem status lines are not a reason to hang up a data logger.
    uint32_t cflag = tio.c_cflag | CREAD | CLOCAL;
    // Every size, parity, stop and speed bit is cleared first so the port's old values cannot mix
    // with the new ones. With CBAUD and CIBAUD gone, BOTHER is the only speed code, and the rate
    // itself, say 250000, sits in c_ispeed and c_ospeed.
    cflag &= ~uint32_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | CIBAUD);
    static const uint32_t sizes[] = { CS5, CS6, CS7, CS8 };
    // dataBits 5 gives index 0 and CS5, and 8 gives index 3 and CS8. Only 5 to 8 are in range.
    cflag |= sizes[dataBits - 5];
    switch (parity) {
    case PARITY_ODD:
        cflag |= PARENB | PARODD;
        break;
    case PARITY_EVEN:
        cflag |= PARENB;
        break;
    // CMSPAR fixes the parity bit: with PARODD it is always 1 (mark), without it always 0 (space).
    case PARITY_MARK:
        cflag |= PARENB | CMSPAR | PARODD;
        break;
    case PARITY_SPACE:
        cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (stopBits != STOPBITS_ONE)
        cflag |= CSTOPB;
    // Input speed code 0 means "same as output".
    cflag |= PORT_BOTHER;
    tio.c_cflag = cflag;
    tio.c_ispeed = uint32_t(speed);
    tio.c_ospeed = uint32_t(speed);
    return 0;
}

int ApplyFlowControl(PortTermios& tio, uint8_t flowControl)
{
    switch (flowControl) {
    case FLOW_NONE:
        // ApplyLineSettings keeps CRTSCTS, so with no flow control requested a port that had
        // hardware handshake keeps it.
        return 0;
    case FLOW_RTS_CTS:
        tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~uint32_t(IXON | IXOFF);
        return 0;
    case FLOW_XON_XOFF:
        tio.c_cflag &= ~uint32_t(CRTSCTS);
        tio.c_iflag |= IXON | IXOFF;
        return 0;
    default:
        return EINVAL;
    }
}

std::string PortPath(const std::string& name)
{
    if (name.empty())
        return std::string();
    if (name[0] == '/' || IsNetworkPortName(name))
        return name;
    if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C'
        && std::toupper(static_cast<unsigned char>(name[1])) == 'O'
        && std::toupper(static_cast<unsigned char>(name[2])) == 'M') {
        // At most nine digits pass the size limit, so strtol fits a long. "COM12" gives
        // /dev/ttyS11, while "COM0", "COMX" or a bare "COM" fall through to /dev/ plus the name.
        bool digits = name.size() <= 12;
        for (size_t i = 3; i < name.size() && digits; ++i)
            digits = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        const long number = digits ? std::strtol(name.c_str() + 3, nullptr, 10) : 0;
        if (number >= 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return "/dev/" + name;
}

CSerialDevice::~CSerialDevice()
{
    Close();
}

bool CSerialDevice::Open(const std::string& path, int32_t speed, uint8_t dataBits, uint8_t parity,
    uint8_t stopBits, uint8_t flowControl)
{
    Close();
    m_busyHolder = PortHolder();
    m_problem.clear();
    if (IsNetworkPortName(path)) {
        auto network = std::make_unique<CNetworkPort>();
        network->Connect(NetworkPortName::Parse(path),
            CNetworkPort::LineRequest { speed, dataBits, parity, stopBits, flowControl });
        return AdoptNetworkPort(std::move(network));
    }
    // Every EBUSY exit goes through here. It closes the descriptor if one was opened and gives the
    // lock file back. It then names the holder, from the lock file first and FindPortHolder
    // second, only if none was named already.
    const auto busy = [this, &path](int fd) {
        if (fd >= 0)
            ::close(fd);
        m_lock.Release();
        // Looked for once this program's own descriptor is gone, so only another holder is found.
        if (m_busyHolder.pid == 0)
            m_busyHolder = LockFileHolder(path);
        if (m_busyHolder.pid == 0)
            m_busyHolder = FindPortHolder(path);
        errno = EBUSY;
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // An open refused with EBUSY, as the kernel does for a port under another program's TIOCEXCL,
    // still names the holder; other errors return with open's errno.
    if (fd < 0)
        return errno == EBUSY ? busy(-1) : false;

    // No sharing, whatever the other program honours: the lock file of terminal programs, an
    // flock, and TIOCEXCL, which makes the kernel refuse every further open of the port.
    if (m_lock.Acquire(path) == EBUSY) {
        m_busyHolder = m_lock.Holder();
        return busy(fd);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return busy(fd);
        // errno is saved because close and Release may overwrite it before the caller reads it.
        const int error = errno;
        ::close(fd);
        m_lock.Release();
        errno = error;
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    // Configure has already closed fd on failure, so only the lock file is left to release.
    if (!Configure(fd, speed, dataBits, parity, stopBits, flowControl)) {
        const int error = errno;
        m_lock.Release();
        errno = error;
        return false;
    }
    return true;
}

bool CSerialDevice::AdoptNetworkPort(std::unique_ptr<CNetworkPort> port)
{
    Close();
    m_busyHolder = PortHolder();
    m_problem.clear();
    if (!port || !port->IsOpen()) {
        // A null port gives EINVAL; otherwise errno stays as Connect left it, saved across
        // GetProblem.
        const int error = port ? errno : EINVAL;
        if (port)
            m_problem = port->GetProblem();
        errno = error;
        return false;
    }
    m_network = std::move(port);
    m_handle = m_network->GetHandle();
    m_counters = Counters();
    m_openCounters = m_counters;
    m_hasCounters = false;
    return true;
}

bool CSerialDevice::OpenDescriptor(int fd)
{
    Close();
    m_busyHolder = PortHolder();
    m_problem.clear();
    // A duplicate lets Close shut its own descriptor without touching the caller's. No lock file
    // or flock is taken and no setting is changed.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    ::fcntl(own, F_SETFL, ::fcntl(own, F_GETFL) | O_NONBLOCK);
    m_handle = own;
    m_counters = Counters();
    m_hasCounters = ReadCounters(m_counters);
    m_openCounters = m_counters;
    return true;
}

bool CSerialDevice::Configure(
    int fd, int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits, uint8_t flowControl)
{
    auto fail = [fd](int error) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        errno = error;
        return false;
    };
    PortTermios tio {};
    if (PortGetTermios(fd, &tio) != 0)
        return fail(errno);
    if (const int error = ApplyLineSettings(tio, speed, dataBits, parity, stopBits))
        return fail(error);
    if (const int error = ApplyFlowControl(tio, flowControl))
        return fail(error);
    if (PortSetTermios(fd, &tio) != 0)
        return fail(errno);

    m_handle = fd;
    // Errors that happened before this open are not ours to report.
    m_counters = Counters();
    m_hasCounters = ReadCounters(m_counters);
    m_openCounters = m_counters;
    return true;
}

void CSerialDevice::Close()
{
    if (m_handle == INVALID_HANDLE)
        return;
    // A network port owns its handle, so resetting it is the whole close; no exclusive mark or
    // lock file was taken for it.
    if (m_network) {
        m_network.reset();
        m_handle = INVALID_HANDLE;
        return;
    }
    // The exclusive mark outlives this descriptor on a port whose other end stays open (a
    // pseudo-terminal), and would keep the next program out.
    ::ioctl(m_handle, TIOCNXCL);
    ::close(m_handle);
    m_handle = INVALID_HANDLE;
    m_lock.Release();
}

ssize_t CSerialDevice::Write(const void* data, size_t length)
{
    if (m_handle == INVALID_HANDLE) {
        errno = EBADF;
        return -1;
    }
    if (m_network)
        return m_network->Write(data, length);
    return ::write(m_handle, data, length);
}

ssize_t CSerialDevice::Read(void* buffer, size_t length)
{
    if (m_handle == INVALID_HANDLE) {
        errno = EBADF;
        return -1;
    }
    if (m_network)
        return m_network->Read(buffer, length);
    return ::read(m_handle, buffer, length);
}

bool CSerialDevice::ReadCounters(Counters& counters) const
{
    if (m_network)
        return false;
    serial_icounter_struct icount {};
    if (ioctl(m_handle, TIOCGICOUNT, &icount) != 0)
        return false;
    counters.frame = icount.frame;
    counters.overrun = icount.overrun;
    counters.parity = icount.parity;
    counters.brk = icount.brk;
    counters.bufOverrun = icount.buf_overrun;
    return true;
}

bool CSerialDevice::CountLineLoss(LineLoss& loss) const
{
    loss = LineLoss();
    Counters now;
    if (m_handle == INVALID_HANDLE || !m_hasCounters || !ReadCounters(now))
        return false;
    // With overrun 4 at the open and 7 now, overruns is 3. The difference is taken from the open,
    // never from the last ClearError.
    loss.overruns = long(now.overrun) - m_openCounters.overrun;
    loss.droppedBytes = long(now.bufOverrun) - m_openCounters.bufOverrun;
    return true;
}

uint32_t CSerialDevice::ChangedFlags(const Counters& now) const
{
    uint32_t found = 0;
    // A flag says only that its counter moved since the baseline, not by how much: one new frame
    // error and three give the same CE_FRAME.
    if (now.frame != m_counters.frame)
        found |= CE_FRAME;
    if (now.overrun != m_counters.overrun)
        found |= CE_OVERRUN;
    if (now.parity != m_counters.parity)
        found |= CE_RXPARITY;
    if (now.brk != m_counters.brk)
        found |= CE_BREAK;
    if (now.bufOverrun != m_counters.bufOverrun)
        found |= CE_RXOVER;
    return found;
}

bool CSerialDevice::ClearError(uint32_t* flags)
{
    if (m_handle == INVALID_HANDLE)
        return false;
    // ReadCounters fails for a network port, so the flags it gathered stand. A local port replaces
    // them with counter changes and moves the baseline to now.
    uint32_t found = m_network ? m_network->TakeLineErrors() : 0;
    Counters now;
    if (ReadCounters(now)) {
        found = ChangedFlags(now);
        m_counters = now;
    }
    if (flags)
        *flags = found;
    return true;
}

bool CSerialDevice::PeekError(uint32_t* flags) const
{
    if (m_handle == INVALID_HANDLE)
        return false;
    Counters now;
    // The baseline stays as it is. A network port's gathered errors are not consulted, so it
    // reports 0 there.
    const uint32_t found = ReadCounters(now) ? ChangedFlags(now) : 0;
    if (flags)
        *flags = found;
    return true;
}
