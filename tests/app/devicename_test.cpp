/*
 * Checks ShortDeviceName on a table of port names, from bare names and /dev paths to serial by-id
 * and by-path links and the root alone, comparing each result with its expected text and holding
 * every result within SHORT_DEVICE_NAME_MAX characters.
 */
#include "devicename.h"

#include <gtest/gtest.h>

namespace {

TEST(ShortDeviceName, LeavesRoomForTheSettingsOnTheLcd)
{
    const struct {
        const char* port;
        const char* shown;
    } cases[] = {
        { "COM1", "COM1" },
        { "ttyUSB0", "ttyUSB0" },
        { "/dev/ttyUSB0", "ttyUSB0" },
        { "/tmp/ttyV0", "ttyV0" },
        { "/dev/pts/4", "4" },
        { "/dev/ttyACM10", "ttyACM10" },
        { "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "\u202650285BI" },
        { "/dev/serial/by-id/usb-Maker_A1-if00", "Maker_A1" },
        { "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "\u20260:2:1.0" },
        { "/home/ann/very-long-device-name", "\u2026ce-name" },
        { "/", "/" },
    };
    for (const auto& c : cases) {
        const QString shown = ShortDeviceName(QString::fromUtf8(c.port));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.port;
        // The length bound is checked for every case, so a new case fails here even if its
        // expected text is wrong.
        EXPECT_LE(shown.size(), SHORT_DEVICE_NAME_MAX) << c.port;
    }
}

} // namespace
