#pragma once

#include <QString>

// Longest device name the LCD text line shows, so that speed and format always fit behind it.
constexpr int SHORT_DEVICE_NAME_MAX = 8;

// The name of a port as the LCD shows it: COM names and bare names as they are, a path by its
// last component ("/dev/ttyUSB0" -> "ttyUSB0"), a /dev/serial/by-id link without its bus
// prefix and interface suffix, and anything still longer than SHORT_DEVICE_NAME_MAX by its
// end behind an ellipsis, since the end tells adapters of one make apart.
QString ShortDeviceName(const QString& port);

// A port error as the user sees it, naming the port and the device it stands for:
// "COM3 (/dev/ttyS2): No such file or directory"; a port given as a path is named once.
QString PortErrorText(const QString& port, const QString& reason);
