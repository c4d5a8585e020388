/*
 * Tests how serial line settings become termios flags, how port names become device paths, and how
 * CSerialDevice opens, configures and closes a pseudo-terminal. ApplyLineSettings and
 * ApplyFlowControl change a PortTermios in place and return 0 or an errno value. On failure they
 * leave the flags untouched. PortTermios carries explicit c_ispeed and c_ospeed with the
 * PORT_BOTHER speed code, so rates off the standard list, such as 31250 and 250000, are accepted.
 * Device tests open the slave side and read back through the master with PortGetTermios.
 */
#include "ptypair.h"
#include "serialdevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace {

// A port as a previous program might have left it: cooked, echoing, XON/XOFF on.
PortTermios CookedTermios(bool hardwareHandshake)
{
    // The cooked, echoing, software-flow state lets each check show that applying the settings
    // clears what a previous program left.
    PortTermios tio {};
    tio.c_iflag = ICRNL | IXON | IXOFF | INPCK | ISTRIP;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    // CRTSCTS is set only for the handshake pass, to check that ApplyLineSettings keeps it as it
    // found it.
    tio.c_cflag = B9600 | CS7 | PARENB | CSTOPB | HUPCL | (hardwareHandshake ? CRTSCTS : 0);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 5;
    return tio;
}

// result is 0 or the expected errno; the remaining fields give the flags expected on success.
struct MappingCase {
    int32_t speed;
    uint8_t dataBits;
    uint8_t parity;
    uint8_t stopBits;
    int result;
    uint32_t size;
    uint32_t parityFlags; // PARENB | PARODD | CMSPAR as wanted
    bool twoStopBits;
};

TEST(LineSettings, MapToTermiosFlags)
{
    // One and a half stop bits are accepted only with 5 data bits and show as CSTOPB. Speed must
    // be positive, data bits 5 to 8, and parity and stop-bit codes within range; anything else
    // gives EINVAL.
    const MappingCase cases[] = {
        { 9600, 8, PARITY_NONE, STOPBITS_ONE, 0, CS8, 0, false },
        { 150, 7, PARITY_ODD, STOPBITS_ONE, 0, CS7, PARENB | PARODD, false },
        { 460800, 8, PARITY_EVEN, STOPBITS_TWO, 0, CS8, PARENB, true },
        { 14400, 8, PARITY_MARK, STOPBITS_ONE, 0, CS8, PARENB | PARODD | CMSPAR, false },
        { 28800, 6, PARITY_SPACE, STOPBITS_TWO, 0, CS6, PARENB | CMSPAR, true },
        { 115200, 5, PARITY_NONE, STOPBITS_ONE_HALF, 0, CS5, 0, true },
        { 31250, 8, PARITY_NONE, STOPBITS_ONE, 0, CS8, 0, false },
        { 9600, 8, PARITY_NONE, STOPBITS_ONE_HALF, EINVAL, 0, 0, false },
        { 9600, 6, PARITY_EVEN, STOPBITS_ONE_HALF, EINVAL, 0, 0, false },
        { 0, 8, PARITY_NONE, STOPBITS_ONE, EINVAL, 0, 0, false },
        { -9600, 8, PARITY_NONE, STOPBITS_ONE, EINVAL, 0, 0, false },
        { 9600, 4, PARITY_NONE, STOPBITS_ONE, EINVAL, 0, 0, false },
        { 9600, 9, PARITY_NONE, STOPBITS_ONE, EINVAL, 0, 0, false },
        { 9600, 8, 5, STOPBITS_ONE, EINVAL, 0, 0, false },
        { 9600, 8, PARITY_NONE, 3, EINVAL, 0, 0, false },
    };
    for (bool handshake : { false, true }) {
        for (const MappingCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.speed << " " << int(c.dataBits) << " " << int(c.parity)
                                            << " " << int(c.stopBits) << " rtscts " << handshake);
            const PortTermios before = CookedTermios(handshake);
            PortTermios tio = before;
            ASSERT_EQ(ApplyLineSettings(tio, c.speed, c.dataBits, c.parity, c.stopBits), c.result);
            // A refused setting must leave both flag words exactly as before.
            if (c.result != 0) {
                EXPECT_EQ(tio.c_cflag, before.c_cflag);
                EXPECT_EQ(tio.c_iflag, before.c_iflag);
                continue;
            }
            EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
            EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
            EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
            // The speed travels in c_ospeed and c_ispeed under PORT_BOTHER. CIBAUD stays clear, so
            // the input speed is the one stored in c_ispeed.
            EXPECT_EQ(tio.c_cflag & CBAUD, PORT_BOTHER);
            EXPECT_EQ(tio.c_cflag & CIBAUD, 0u);
            EXPECT_EQ(tio.c_ospeed, uint32_t(c.speed));
            EXPECT_EQ(tio.c_ispeed, uint32_t(c.speed));
            EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, handshake);
            // Raw mode: the receiver is enabled and modem lines are ignored. Software flow, CR
            // translation and bit stripping are off, but parity checking stays on.
            EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), uint32_t(CREAD | CLOCAL));
            EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
            EXPECT_EQ(tio.c_iflag & INPCK, uint32_t(INPCK));
            EXPECT_EQ(tio.c_oflag & OPOST, 0u);
            EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
            // VMIN 1 and VTIME 0 make a read wait for at least one byte, with no timer.
            EXPECT_EQ(tio.c_cc[VMIN], 1);
            EXPECT_EQ(tio.c_cc[VTIME], 0);
        }
    }
}

TEST(PortPath, MapsPortNamesToDevicePaths)
{
    // COMn with n of 1 or more (any case) maps to ttyS(n-1). Other bare names get "/dev/" in
    // front, absolute paths stay as they are, and names holding "://" are network ports passed
    // through unchanged.
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        { "COM1", "/dev/ttyS0" },
        { "COM3", "/dev/ttyS2" },
        { "com12", "/dev/ttyS11" },
        { "ttyUSB0", "/dev/ttyUSB0" },
        { "ttyACM1", "/dev/ttyACM1" },
        { "/dev/pts/4", "/dev/pts/4" },
        { "/tmp/vport", "/tmp/vport" },
        { "COM0", "/dev/COM0" },
        { "COMX", "/dev/COMX" },
        { "COM", "/dev/COM" },
        // Network ports are not paths.
        { "rfc2217://lab-rack:2001", "rfc2217://lab-rack:2001" },
        { "tcp://[::1]:3000", "tcp://[::1]:3000" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortPath(c.name), c.path) << c.name;
}

TEST(SerialDevice, AppliesEveryListedSpeedAndTheLineSettingsToAPty)
{
    const int32_t speeds[] = { 150, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600,
        115200, 230400, 460800, 250000 };
    const struct {
        uint8_t dataBits, parity, stopBits;
        // Only PARODD, CMSPAR and CSTOPB are compared, as listed here; the other flags are not
        // checked.
        uint32_t kept; // the flags a pseudo-terminal keeps
    } lines[] = {
        { 8, PARITY_NONE, STOPBITS_ONE, 0 },
        { 8, PARITY_ODD, STOPBITS_TWO, PARODD | CSTOPB },
        { 7, PARITY_MARK, STOPBITS_ONE, PARODD | CMSPAR },
        { 8, PARITY_SPACE, STOPBITS_TWO, CMSPAR | CSTOPB },
        { 5, PARITY_EVEN, STOPBITS_ONE_HALF, CSTOPB },
    };
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    CSerialDevice device;
    size_t n = 0;
    for (int32_t speed : speeds) {
        // The five line settings are used in turn across the sixteen speeds, since n % 5 cycles
        // through them.
        const auto& line = lines[n++ % std::size(lines)];
        SCOPED_TRACE(testing::Message() << speed << " " << int(line.parity) << " " << int(line.stopBits));
        ASSERT_TRUE(device.Open(pty.SlavePath(), speed, line.dataBits, line.parity, line.stopBits))
            << std::strerror(errno);
        PortTermios seen {};
        ASSERT_EQ(PortGetTermios(pty.Master(), &seen), 0);
        EXPECT_EQ(seen.c_ospeed, uint32_t(speed));
        EXPECT_EQ(seen.c_cflag & (PARODD | CMSPAR | CSTOPB), line.kept);
        EXPECT_EQ(seen.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(seen.c_lflag & (ICANON | ECHO), 0u);
        device.Close();
        // Close must reset the handle before the next Open in the loop.
        EXPECT_EQ(device.GetHandle(), CSerialDevice::INVALID_HANDLE);
    }
}

TEST(SerialDevice, FlowControlNoneKeepsTheHardwareHandshakeThePortHad)
{
    // FLOW_NONE keeps whatever hardware handshake the port had and clears XON/XOFF. FLOW_RTS_CTS
    // sets the handshake. FLOW_XON_XOFF clears it and sets both IXON and IXOFF.
    const struct {
        bool handshakeBefore;
        uint8_t flow;
        bool rtsCts;
        bool xonXoff;
    } cases[] = {
        { true, FLOW_NONE, true, false },
        { false, FLOW_NONE, false, false },
        { false, FLOW_RTS_CTS, true, false },
        { true, FLOW_RTS_CTS, true, false },
        { true, FLOW_XON_XOFF, false, true },
        { false, FLOW_XON_XOFF, false, true },
    };
    for (const auto& c : cases) {
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        termios tio {};
        ASSERT_EQ(tcgetattr(pty.Master(), &tio), 0);
        // The earlier state is set through the master, the same side the results are read back
        // from.
        tio.c_cflag = c.handshakeBefore ? (tio.c_cflag | CRTSCTS) : (tio.c_cflag & ~CRTSCTS);
        tio.c_iflag |= IXON | IXOFF;
        ASSERT_EQ(tcsetattr(pty.Master(), TCSANOW, &tio), 0);

        CSerialDevice device;
        ASSERT_TRUE(device.Open(pty.SlavePath(), 9600, 8, PARITY_EVEN, STOPBITS_TWO, c.flow));
        PortTermios seen {};
        ASSERT_EQ(PortGetTermios(pty.Master(), &seen), 0);
        EXPECT_EQ((seen.c_cflag & CRTSCTS) != 0, c.rtsCts) << c.handshakeBefore << int(c.flow);
        EXPECT_EQ(seen.c_iflag & (IXON | IXOFF), c.xonXoff ? uint32_t(IXON | IXOFF) : 0u)
            << c.handshakeBefore << int(c.flow);
    }

    PortTermios tio = CookedTermios(true);
    // Flow codes 3 and 255 are rejected; Open with flow 3 fails with errno EINVAL and stays
    // closed.
    EXPECT_EQ(ApplyFlowControl(tio, 3), EINVAL);
    EXPECT_EQ(ApplyFlowControl(tio, 255), EINVAL);
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    CSerialDevice device;
    errno = 0;
    EXPECT_FALSE(device.Open(pty.SlavePath(), 9600, 8, PARITY_NONE, STOPBITS_ONE, 3));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(device.IsOpen());
}

TEST(SerialDevice, RefusedOpensLeaveItClosedWithTheReason)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    // mkstemp fills in the XXXXXX. A regular file opens, but it is no terminal, so the expected
    // error is ENOTTY.
    char plainFile[] = "/tmp/velorin-notatty-XXXXXX";
    const int fd = mkstemp(plainFile);
    ASSERT_GE(fd, 0);
    close(fd);

    const struct {
        std::string path;
        uint8_t dataBits, stopBits;
        int error;
    } cases[] = {
        { "/dev/velorin-no-such-port", 8, STOPBITS_ONE, ENOENT },
        { plainFile, 8, STOPBITS_ONE, ENOTTY },
        { pty.SlavePath(), 8, STOPBITS_ONE_HALF, EINVAL },
    };
    for (const auto& c : cases) {
        CSerialDevice device;
        errno = 0;
        EXPECT_FALSE(device.Open(c.path, 9600, c.dataBits, PARITY_NONE, c.stopBits)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        // After each refusal the handle is still invalid.
        EXPECT_EQ(device.GetHandle(), CSerialDevice::INVALID_HANDLE);
    }
    std::remove(plainFile);
}

TEST(SerialDevice, IsNotSharedAndReopensCleanly)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    CSerialDevice first;
    CSerialDevice second;
    ASSERT_TRUE(first.Open(pty.SlavePath(), 9600, 8, PARITY_NONE, STOPBITS_ONE));
    // A second object on the same device is refused with EBUSY while the first holds it.
    EXPECT_FALSE(second.Open(pty.SlavePath(), 9600, 8, PARITY_NONE, STOPBITS_ONE));
    EXPECT_EQ(errno, EBUSY);
    // A second Open on the same object must give up the first handle, or the lock would refuse it.
    EXPECT_TRUE(first.Open(pty.SlavePath(), 19200, 8, PARITY_NONE, STOPBITS_ONE));
    first.Close();
    // A second Close on a closed device is harmless.
    first.Close();
    EXPECT_EQ(first.GetHandle(), CSerialDevice::INVALID_HANDLE);
    // Once the first object has closed, the second may open the port.
    EXPECT_TRUE(second.Open(pty.SlavePath(), 9600, 8, PARITY_NONE, STOPBITS_ONE));
}

TEST(SerialDevice, ClosedDeviceRefusesEverything)
{
    CSerialDevice device;
    char byte = 0;
    uint32_t flags = 7;
    // Read and Write on a closed device return -1, and ClearError returns false.
    EXPECT_EQ(device.Write(&byte, 1), -1);
    EXPECT_EQ(device.Read(&byte, 1), -1);
    EXPECT_FALSE(device.ClearError(&flags));

    PtyPair pty;
    ASSERT_TRUE(device.Open(pty.SlavePath(), 9600, 8, PARITY_NONE, STOPBITS_ONE));
    // A pseudo-terminal has no error counters: nothing to report, but the call works.
    EXPECT_TRUE(device.ClearError(&flags));
    EXPECT_EQ(flags, 0u);
    // A null flags pointer is accepted.
    EXPECT_TRUE(device.ClearError(nullptr));
}

} // namespace
