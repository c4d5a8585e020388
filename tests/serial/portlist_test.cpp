/*
 * Checks the serial port listing against a small machine built in a scratch directory: tty entries
 * as the kernel shows them in /sys/class/tty, with device and driver links for some, plus a
 * /dev/serial/by-id link. ListSerialPorts is given the scratch directory as its root and must list
 * only ports with a device behind them, drop a serial-core port whose type is 0, give each its
 * driver name and stable name, and order the result by path. A root that does not exist gives an
 * empty list.
 */
#include "portlist.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using PortList = ScratchDirTest;

// A machine in miniature: /sys/class/tty entries as the kernel makes them, and by-id links.
TEST_F(PortList, ListsPortsWithHardwareBehindThemAndTheirStableNames)
{
    namespace fs = std::filesystem;
    const std::string tty = Path("sys/class/tty");
    const std::string devices = Path("sys/devices");
    const std::string drivers = Path("sys/bus/drivers");
    // tty0 and console have no device and are left out; ttyS1 has a driver but type 0, so only
    // ttyS0 of the two serial-core ports is listed.
    const struct {
        const char* name;
        const char* driver; // null: no device behind it
        const char* type; // serial-core UART type, null: none shown
    } entries[] = {
        { "tty0", nullptr, nullptr },
        { "console", nullptr, nullptr },
        { "ttyS0", "serial8250", "4" },
        { "ttyS1", "serial8250", "0" },
        { "ttyUSB0", "ftdi_sio", nullptr },
        { "ttyACM0", "cdc_acm", nullptr },
    };
    for (const auto& e : entries) {
        const std::string folder = tty + "/" + e.name;
        fs::create_directories(folder);
        if (e.type != nullptr)
            WriteText(folder + "/type", std::string(e.type) + "\n");
        if (e.driver == nullptr)
            continue;
        const std::string device = devices + "/" + e.name;
        fs::create_directories(device);
        fs::create_directories(drivers + "/" + e.driver);
        // The device's driver link and the tty's device link point into the scratch tree, so the
        // listing must follow links rather than rely on the real /sys.
        fs::create_symlink(drivers + "/" + e.driver, device + "/driver");
        fs::create_symlink(device, folder + "/device");
    }
    fs::create_directories(Path("dev/serial/by-id"));
    // A relative link, as udev makes it; it must resolve to ttyUSB0 for the stable name to be
    // found.
    fs::create_symlink("../../ttyUSB0", Path("dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"));

    const std::vector<SerialPortInfo> ports = ListSerialPorts(Dir());
    // The expected order is by path, not the order in which the entries were made.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].path, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].driver, "cdc_acm");
    EXPECT_EQ(ports[0].byIdName, "");
    EXPECT_EQ(ports[1].path, "/dev/ttyS0");
    EXPECT_EQ(ports[1].driver, "serial8250");
    EXPECT_EQ(ports[2].path, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].driver, "ftdi_sio");
    EXPECT_EQ(ports[2].byIdName, "usb-FTDI_FT232R_A1B2-if00-port0");

    // A missing root is not an error; it simply gives no ports.
    EXPECT_TRUE(ListSerialPorts(Path("nothing-here")).empty());
}

} // namespace
