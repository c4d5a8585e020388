/*
 * Reads and writes the program's settings through QSettings under fixed keys; each reader falls
 * back to a default when a value is missing or of the wrong kind. The window position is stored as
 * a 16-byte little-endian block of four 32-bit integers. A recent file name is stored as text, or
 * as raw bytes when text would not give back the same name. ReadStartupSettings and
 * WriteShutdownSettings gather the single readers and writers for start and exit.
 */
#include "settings.h"

#include "filenames.h"
#include "playbackscheduler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <cstdint>
#include <limits>

namespace {

const char* const KEY_POSITION = "Window/Position";
const char* const KEY_WINDOW_STATE = "Window/WindowState";
const char* const KEY_ALWAYS_ON_TOP = "Window/AlwaysOnTop";
const char* const KEY_DATA_WINDOW = "Window/DataView";
const char* const KEY_AUTOLOOP = "Options/Autoloop";
const char* const KEY_LAST_FOLDER = "Options/LastFolder";
const char* const KEY_SPEED = "Options/Speed";
const char* const KEY_PRECISE_TIMING = "Options/PreciseTiming";
const char* const KEY_USE_RECORDED_LINE = "Options/UseRecordedLine";
const char* const KEY_PORT = "Device/Port";
const char* const KEY_BAUD = "Device/Baud";
const char* const KEY_PARITY = "Device/Parity";
const char* const KEY_STOPBITS = "Device/Stopbits";
const char* const KEY_DATABITS = "Device/Databits";
const char* const KEY_FLOW_CONTROL = "Device/FlowControl";
const char* const KEY_RECENT_NETWORK_PORTS = "Device/RecentNetworkPorts";
const char* const GROUP_RECENT = "RecentFiles";

// Recent files are read from the keys numbered 1 up to this count.
const int RECENT_VALUE_COUNT = 5;
// Four little-endian int32 values: left, top, width, height.
const int POSITION_BYTES = 16;

// A missing key and a value that does not convert to an int both give the fallback.
int ReadInt(const QSettings& settings, const char* key, int fallback)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const int result = value.toInt(&ok);
    return ok ? result : fallback;
}

QString ReadText(const QSettings& settings, const QString& key, const QString& fallback)
{
    const QVariant value = settings.value(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return fallback;
    return value.toString();
}

// Assembles four bytes little-endian: 01 00 00 00 gives 1, and FF FF FF FF gives -1. The caller
// keeps offset + 4 within the array, as the size check in ReadWindowPosition does.
int32_t GetInt32(const QByteArray& bytes, int offset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return static_cast<int32_t>(v);
}

void PutInt32(QByteArray& bytes, int32_t value)
{
    // Casting to unsigned first keeps the shifts defined for negative values, so -1 writes FF FF
    // FF FF.
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

} // namespace

std::unique_ptr<QSettings> OpenVelorinSettings()
{
    QString application = QCoreApplication::applicationName();
    // Without an application name, the executable's file name, up to its last dot, names the
    // settings.
    if (application.isEmpty())
        application = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // Native format in the per-user scope, under a fixed organisation name.
    return std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvane"), application);
}

QStringList ReadRecentNetworkPorts(const QSettings& settings)
{
    return settings.value(QLatin1String(KEY_RECENT_NETWORK_PORTS)).toStringList();
}

void WriteRecentNetworkPorts(QSettings& settings, const QStringList& ports)
{
    settings.setValue(QLatin1String(KEY_RECENT_NETWORK_PORTS), ports);
}

std::optional<WindowPosition> ReadWindowPosition(const QSettings& settings)
{
    const QVariant value = settings.value(QLatin1String(KEY_POSITION));
    if (!value.isValid())
        return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    if (bytes.size() != POSITION_BYTES)
        return std::nullopt;
    const int32_t left = GetInt32(bytes, 0);
    const int32_t top = GetInt32(bytes, 4);
    // INT32_MIN as left or top counts as no stored position, and the reader gives back none.
    if (left == std::numeric_limits<int32_t>::min() || top == std::numeric_limits<int32_t>::min())
        return std::nullopt;
    return WindowPosition { left, top, GetInt32(bytes, 8), GetInt32(bytes, 12) };
}

void WriteWindowPosition(QSettings& settings, const WindowPosition& position)
{
    QByteArray bytes;
    PutInt32(bytes, position.left);
    PutInt32(bytes, position.top);
    PutInt32(bytes, position.width);
    PutInt32(bytes, position.height);
    settings.setValue(QLatin1String(KEY_POSITION), bytes);
}

DeviceSettings ReadDeviceSettings(const QSettings& settings)
{
    DeviceSettings device;
    device.port = ReadText(settings, QLatin1String(KEY_PORT), QStringLiteral("COM1"));
    device.baud = ReadInt(settings, KEY_BAUD, 9600);
    // A zero or negative baud is replaced by 9600.
    if (device.baud < 1)
        device.baud = 9600;
    device.parity = ReadInt(settings, KEY_PARITY, 256);
    device.stopBits = ReadInt(settings, KEY_STOPBITS, 0);
    device.dataBits = ReadInt(settings, KEY_DATABITS, 8);
    device.flowControl = ReadInt(settings, KEY_FLOW_CONTROL, 0);
    // An unknown handshake would fail every open; none is what the program always did.
    if (device.flowControl < 0 || device.flowControl > 2)
        device.flowControl = 0;
    return device;
}

void WriteDeviceSettings(QSettings& settings, const DeviceSettings& device)
{
    settings.setValue(QLatin1String(KEY_PORT), device.port);
    settings.setValue(QLatin1String(KEY_BAUD), device.baud);
    settings.setValue(QLatin1String(KEY_PARITY), device.parity);
    settings.setValue(QLatin1String(KEY_DATABITS), device.dataBits);
    settings.setValue(QLatin1String(KEY_STOPBITS), device.stopBits);
    settings.setValue(QLatin1String(KEY_FLOW_CONTROL), device.flowControl);
}

namespace {

// A name that is not UTF-8 is stored as its bytes: the settings file keeps text as UTF-8, which
// would turn those bytes into replacement characters.
QString ReadFileName(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    // A value stored as a byte array by FileNameValue is decoded as file-name bytes; any other
    // kind is read as text.
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromStdU16String(DecodeFileName(value.toByteArray().toStdString()));
    return ReadText(settings, key, QString());
}

QVariant FileNameValue(const QString& path)
{
    const std::string bytes = EncodeFileName(path.toStdU16String());
    // The name is kept as text only when decoding its encoded bytes as a file name and as UTF-8
    // gives the same string; otherwise the bytes themselves are stored, so a reload gives back the
    // same name.
    if (QString::fromStdU16String(DecodeFileName(bytes))
        == QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())))
        return path;
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

QStringList ReadRecentFiles(const QSettings& settings)
{
    QStringList files;
    for (int n = 1; n <= RECENT_VALUE_COUNT; ++n) {
        const QString key = QStringLiteral("%1/%2").arg(QLatin1String(GROUP_RECENT)).arg(n);
        const QString path = ReadFileName(settings, key);
        // Missing or empty numbers are skipped and the gaps close up: with only keys 1 and 3 set,
        // the list holds two names.
        if (!path.isEmpty())
            files.append(path);
    }
    return files;
}

void WriteRecentFiles(QSettings& settings, const QStringList& files)
{
    // Higher-numbered values already stored are left as they are.
    for (int i = 0; i < files.size(); ++i) {
        // An empty entry leaves its stored value as it was rather than clearing it.
        if (files.at(i).isEmpty())
            continue;
        settings.setValue(
            QStringLiteral("%1/%2").arg(QLatin1String(GROUP_RECENT)).arg(i + 1), FileNameValue(files.at(i)));
    }
}

StartupSettings ReadStartupSettings(const QSettings& settings)
{
    StartupSettings values;
    values.position = ReadWindowPosition(settings);
    values.alwaysOnTop = ReadInt(settings, KEY_ALWAYS_ON_TOP, 0) == 1;
    values.windowState = ReadInt(settings, KEY_WINDOW_STATE, WINDOW_STATE_NORMAL);
    values.autoloop = ReadInt(settings, KEY_AUTOLOOP, 0) == 1;
    values.device = ReadDeviceSettings(settings);
    // Precise timing and the recorded line default to on, and any non-zero value means on, while
    // always-on-top and autoloop need exactly 1.
    values.preciseTiming = ReadInt(settings, KEY_PRECISE_TIMING, 1) != 0;
    values.speed = ReadSpeed(settings);
    values.useRecordedLine = ReadInt(settings, KEY_USE_RECORDED_LINE, 1) != 0;
    return values;
}

double ReadSpeed(const QSettings& settings)
{
    bool ok = false;
    const double speed = settings.value(QLatin1String(KEY_SPEED)).toDouble(&ok);
    // A speed that does not parse gives 1.0; one that parses goes through the scheduler's clamp.
    return ok ? CPlaybackScheduler::ClampSpeed(speed) : 1.0;
}

void WriteShutdownSettings(QSettings& settings, const ShutdownSettings& values)
{
    settings.setValue(QLatin1String(KEY_WINDOW_STATE), values.windowState);
    // normalized() turns a negative width or height around, so a frame given with swapped corners
    // is still stored.
    const QRect frame = values.frame.normalized();
    // The position is written only for a non-empty frame in the normal state, so a minimised or
    // maximised exit keeps the last normal geometry.
    if (!frame.isEmpty() && values.windowState == WINDOW_STATE_NORMAL)
        WriteWindowPosition(
            settings, WindowPosition { frame.left(), frame.top(), frame.width(), frame.height() });
    settings.setValue(QLatin1String(KEY_ALWAYS_ON_TOP), values.alwaysOnTop ? 1 : 0);
    settings.setValue(QLatin1String(KEY_AUTOLOOP), values.autoloop ? 1 : 0);
    settings.setValue(QLatin1String(KEY_SPEED), values.speed);
    settings.setValue(QLatin1String(KEY_PRECISE_TIMING), values.preciseTiming ? 1 : 0);
    settings.setValue(QLatin1String(KEY_USE_RECORDED_LINE), values.useRecordedLine ? 1 : 0);
    WriteRecentFiles(settings, values.recentFiles);
    WriteDeviceSettings(settings, values.device);
    // sync() writes the changes out now rather than when the QSettings object goes.
    settings.sync();
}

int WindowStateCode(bool minimised, bool maximised)
{
    // Minimised wins over maximised when both are set.
    if (minimised)
        return WINDOW_STATE_MINIMISED;
    if (maximised)
        return WINDOW_STATE_MAXIMISED;
    return WINDOW_STATE_NORMAL;
}

QByteArray ReadDataWindowGeometry(const QSettings& settings)
{
    const QVariant value = settings.value(QString::fromLatin1(KEY_DATA_WINDOW));
    // Only a byte array counts as geometry; any other kind gives an empty array.
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

void WriteDataWindowGeometry(QSettings& settings, const QByteArray& geometry)
{
    // An empty geometry leaves the stored one in place.
    if (!geometry.isEmpty())
        settings.setValue(QString::fromLatin1(KEY_DATA_WINDOW), geometry);
}

QString ReadLastFolder(const QSettings& settings)
{
    const QVariant value = settings.value(QString::fromLatin1(KEY_LAST_FOLDER));
    // Only a value held as a string is returned; any other type gives an empty folder.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void WriteLastFolder(QSettings& settings, const QString& folder)
{
    // An empty folder never overwrites the stored one.
    if (!folder.isEmpty())
        settings.setValue(QString::fromLatin1(KEY_LAST_FOLDER), folder);
}
