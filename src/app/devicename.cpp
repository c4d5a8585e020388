/*
 * Shortens a serial port name for the LCD line, and gives the core's port error text as a QString.
 */
#include "devicename.h"

#include "linesettings.h"

#include <QRegularExpression>

QString ShortDeviceName(const QString& port)
{
    QString name = port.section(QLatin1Char('/'), -1);
    // A path ending in '/' has an empty last component, so the whole port stands instead.
    if (name.isEmpty())
        name = port;
    if (port.contains(QLatin1String("/by-id/")) || port.contains(QLatin1String("/by-path/"))) {
        static const QRegularExpression busPrefix(QStringLiteral("^(usb|pci|platform)-"));
        static const QRegularExpression interfaceSuffix(QStringLiteral("(-if\\d+)?(-port\\d+)?$"));
        name.remove(busPrefix);
        name.remove(interfaceSuffix);
    }
    // A 12-character name becomes the ellipsis plus its last 7 characters, exactly
    // SHORT_DEVICE_NAME_MAX.
    if (name.size() > SHORT_DEVICE_NAME_MAX)
        name = QChar(0x2026) + name.right(SHORT_DEVICE_NAME_MAX - 1);
    return name;
}

QString PortErrorText(const QString& port, const QString& reason)
{
    return QString::fromStdString(PortErrorText(port.toStdString(), reason.toStdString()));
}
