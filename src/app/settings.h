#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class QSettings;

// The five line settings as the settings store and the dialog keep them. Parity defaults to 256:
// only its low byte reaches the port, so it acts as no parity and shows as N.
struct DeviceSettings {
    QString port = QStringLiteral("COM1");
    int baud = 9600;
    int dataBits = 8;
    int parity = 256;
    int stopBits = 0;
    int flowControl = 0; // FLOW_NONE, FLOW_RTS_CTS or FLOW_XON_XOFF of serialdevice.h
};

// "Window"/"Position": left, top, width and height in screen pixels, as stored.
struct WindowPosition {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const WindowPosition& o) const
    {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

// Window state codes of "Window"/"WindowState".
enum { WINDOW_STATE_NORMAL = 0, WINDOW_STATE_MINIMISED = 1, WINDOW_STATE_MAXIMISED = 2 };

// What start-up reads, with the defaults applied.
struct StartupSettings {
    std::optional<WindowPosition> position; // absent when not usable
    int windowState = WINDOW_STATE_NORMAL;
    bool alwaysOnTop = false;
    bool autoloop = false;
    DeviceSettings device;
    // "Options/PreciseTiming" (0 off, anything else on) and "Options/Speed".
    bool preciseTiming = true;
    double speed = 1.0;
    // "Options/UseRecordedLine" (0 off, anything else on): Play uses a recording's line settings.
    bool useRecordedLine = true;
};

// What shutdown writes, in the order it is written.
struct ShutdownSettings {
    int windowState = WINDOW_STATE_NORMAL;
    QRect frame; // the window's rectangle; stored as the position only in the normal state
    bool alwaysOnTop = false;
    bool autoloop = false;
    QStringList recentFiles; // most recent first
    DeviceSettings device;
    bool preciseTiming = true;
    double speed = 1.0;
    bool useRecordedLine = true;
};

// "Options/Speed", limited to 0.1..16; 1 when missing or not a number.
double ReadSpeed(const QSettings& settings);

// The per-user store: organisation "Orvane", application name = executable name.
std::unique_ptr<QSettings> OpenVelorinSettings();

StartupSettings ReadStartupSettings(const QSettings& settings);
void WriteShutdownSettings(QSettings& settings, const ShutdownSettings& values);

DeviceSettings ReadDeviceSettings(const QSettings& settings);
void WriteDeviceSettings(QSettings& settings, const DeviceSettings& device);

// "Device"/"RecentNetworkPorts": the network ports used before, newest first.
QStringList ReadRecentNetworkPorts(const QSettings& settings);
void WriteRecentNetworkPorts(QSettings& settings, const QStringList& ports);

std::optional<WindowPosition> ReadWindowPosition(const QSettings& settings);
void WriteWindowPosition(QSettings& settings, const WindowPosition& position);

// "RecentFiles"/"1".."5", "1" the most recent. Empty values are left out.
QStringList ReadRecentFiles(const QSettings& settings);
void WriteRecentFiles(QSettings& settings, const QStringList& files);

// 2 when maximised, else 1 when minimised, else 0; minimised wins when both hold.
int WindowStateCode(bool minimised, bool maximised);

// "Window"/"DataView": the data window's size and position as Qt saves a window's geometry;
// empty when none was stored.
QByteArray ReadDataWindowGeometry(const QSettings& settings);
void WriteDataWindowGeometry(QSettings& settings, const QByteArray& geometry);

// "Options/LastFolder": where the Open and Save dialogs start; empty when none was stored.
QString ReadLastFolder(const QSettings& settings);
void WriteLastFolder(QSettings& settings, const QString& folder);
