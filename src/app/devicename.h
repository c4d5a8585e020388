#pragma once

#include <QString>

// Longest device name the LCD text line shows, so that speed and format always fit behind it.
constexpr int SHORT_DEVICE_NAME_MAX = 8;

// The name of a port as the LCD shows it: COM names and bare names as they are, a path by its
// last component ("/dev/ttyUSB0" -> "ttyUSB0"), a /dev/serial/by-id link without its bus
// prefix and interface suffix, and anything still longer than SHORT_DEVICE_NAME_MAX by its
// end behind an ellipsis, since the end tells adapters of one make apart.
QString ShortDeviceName(const QString& port);

// PortErrorText of the core (linesettings.h), for the window's texts.
QString PortErrorText(const QString& port, const QString& reason);
