#include "settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <limits>

namespace {

// Every test gets its own empty settings folder; the user's own settings are never touched.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        m_settings = OpenVelorinSettings();
        m_settings->clear();
    }

    QByteArray PositionBytes(qint32 left, qint32 top, qint32 width, qint32 height, int size = 16)
    {
        QByteArray bytes;
        for (qint32 v : { left, top, width, height })
            for (int i = 0; i < 4; ++i)
                bytes.append(static_cast<char>((static_cast<quint32>(v) >> (8 * i)) & 0xff));
        return bytes.left(size);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
};

TEST_F(SettingsTest, StoreIsOrvaneUnderTheApplicationName)
{
    EXPECT_EQ(m_settings->organizationName(), "Orvane");
    EXPECT_EQ(m_settings->applicationName(), QCoreApplication::applicationName());
    EXPECT_TRUE(m_settings->fileName().startsWith(m_dir.path()));
}

TEST_F(SettingsTest, FirstStartTakesTheDefaultsAndWritesParity256Back)
{
    const StartupSettings s = ReadStartupSettings(*m_settings);
    EXPECT_FALSE(s.position.has_value());
    EXPECT_EQ(s.windowState, WINDOW_STATE_NORMAL);
    EXPECT_FALSE(s.alwaysOnTop);
    EXPECT_FALSE(s.autoloop);
    EXPECT_EQ(s.device.port, "COM1");
    EXPECT_EQ(s.device.baud, 9600);
    EXPECT_EQ(s.device.dataBits, 8);
    EXPECT_EQ(s.device.parity, 256);
    EXPECT_EQ(s.device.stopBits, 0);
    EXPECT_EQ(s.device.flowControl, 0);

    ShutdownSettings out;
    out.device = s.device;
    out.frame = QRect(10, 20, 300, 200);
    WriteShutdownSettings(*m_settings, out);
    EXPECT_EQ(m_settings->value("Device/Parity").toInt(), 256);
    EXPECT_EQ(m_settings->value("Device/Port").toString(), "COM1");
    EXPECT_EQ(m_settings->value("Device/Baud").toInt(), 9600);
    EXPECT_EQ(m_settings->value("Device/Databits").toInt(), 8);
    EXPECT_EQ(m_settings->value("Device/Stopbits").toInt(), 0);
    EXPECT_EQ(m_settings->value("Device/FlowControl").toInt(), 0);
    EXPECT_EQ(m_settings->value("Window/WindowState").toInt(), 0);
    EXPECT_EQ(m_settings->value("Window/AlwaysOnTop").toInt(), 0);
    EXPECT_EQ(m_settings->value("Options/Autoloop").toInt(), 0);
    EXPECT_EQ(m_settings->value("Window/Position").toByteArray(), PositionBytes(10, 20, 300, 200));
}

TEST_F(SettingsTest, BaudBelowOneOrUnreadableBecomes9600)
{
    for (const QVariant& stored : { QVariant(0), QVariant(-5), QVariant("fast") }) {
        m_settings->setValue("Device/Baud", stored);
        EXPECT_EQ(ReadDeviceSettings(*m_settings).baud, 9600) << stored.toString().toStdString();
    }
    m_settings->setValue("Device/Baud", 115200);
    EXPECT_EQ(ReadDeviceSettings(*m_settings).baud, 115200);
}

TEST_F(SettingsTest, StoredValuesSurviveAReopen)
{
    ShutdownSettings out;
    out.windowState = WINDOW_STATE_NORMAL;
    out.frame = QRect(-40, 7, 500, 260);
    out.alwaysOnTop = true;
    out.autoloop = true;
    out.device = DeviceSettings { "ttyUSB0", 19200, 7, 2, 2, 1 };
    WriteShutdownSettings(*m_settings, out);
    m_settings.reset();

    const StartupSettings s = ReadStartupSettings(*OpenVelorinSettings());
    ASSERT_TRUE(s.position.has_value());
    EXPECT_EQ(*s.position, (WindowPosition { -40, 7, 500, 260 }));
    EXPECT_TRUE(s.alwaysOnTop);
    EXPECT_TRUE(s.autoloop);
    EXPECT_EQ(s.device.port, "ttyUSB0");
    EXPECT_EQ(s.device.baud, 19200);
    EXPECT_EQ(s.device.dataBits, 7);
    EXPECT_EQ(s.device.parity, 2);
    EXPECT_EQ(s.device.stopBits, 2);
    EXPECT_EQ(s.device.flowControl, 1);
}

TEST_F(SettingsTest, UnknownFlowControlIsNone)
{
    for (const QVariant& stored : { QVariant(3), QVariant(-1), QVariant("rts") }) {
        m_settings->setValue("Device/FlowControl", stored);
        EXPECT_EQ(ReadDeviceSettings(*m_settings).flowControl, 0) << stored.toString().toStdString();
    }
    m_settings->setValue("Device/FlowControl", 2);
    EXPECT_EQ(ReadDeviceSettings(*m_settings).flowControl, 2);
}

TEST_F(SettingsTest, OnlyA16BytePositionWithUsableCornerIsTaken)
{
    const qint32 smallest = std::numeric_limits<qint32>::min();
    struct {
        QByteArray stored;
        bool used;
    } cases[] = {
        { PositionBytes(100, 50, 400, 300), true }, { PositionBytes(100, 50, 400, 300, 12), false },
        { PositionBytes(100, 50, 400, 300) + "x", false }, { PositionBytes(smallest, 50, 400, 300), false },
        { PositionBytes(100, smallest, 400, 300), false },
        { PositionBytes(-3000, -3000, 400, 300), true }, // off every screen, still applied
        { PositionBytes(2000000000, 5, 2000000000, 300), true }, // no overflow on the way
    };
    for (const auto& c : cases) {
        m_settings->setValue("Window/Position", c.stored);
        EXPECT_EQ(ReadWindowPosition(*m_settings).has_value(), c.used) << c.stored.toHex().toStdString();
    }
    m_settings->setValue("Window/Position", QString("not a position"));
    EXPECT_FALSE(ReadWindowPosition(*m_settings).has_value());
}

TEST_F(SettingsTest, ExitingMaximisedWritesState2AndKeepsThePosition)
{
    WriteWindowPosition(*m_settings, WindowPosition { 11, 22, 333, 444 });
    ShutdownSettings out;
    out.windowState = WindowStateCode(false, true);
    out.frame = QRect(0, 0, 1920, 1080);
    WriteShutdownSettings(*m_settings, out);
    EXPECT_EQ(m_settings->value("Window/WindowState").toInt(), 2);
    EXPECT_EQ(*ReadWindowPosition(*m_settings), (WindowPosition { 11, 22, 333, 444 }));

    out.windowState = WindowStateCode(false, false);
    out.frame = QRect();
    WriteShutdownSettings(*m_settings, out);
    EXPECT_EQ(*ReadWindowPosition(*m_settings), (WindowPosition { 11, 22, 333, 444 }))
        << "an empty rectangle is not stored";
}

TEST(WindowStateCode, MinimisedWinsOverMaximised)
{
    EXPECT_EQ(WindowStateCode(false, false), 0);
    EXPECT_EQ(WindowStateCode(true, false), 1);
    EXPECT_EQ(WindowStateCode(false, true), 2);
    EXPECT_EQ(WindowStateCode(true, true), 1);
}

TEST_F(SettingsTest, RecentFilesAreNumberedFromOneAndHigherValuesStay)
{
    WriteRecentFiles(*m_settings, { "a", "b", "c", "d", "e" });
    WriteRecentFiles(*m_settings, { "x", "y" });
    EXPECT_EQ(ReadRecentFiles(*m_settings), QStringList({ "x", "y", "c", "d", "e" }));
    m_settings->setValue("RecentFiles/2", QString());
    EXPECT_EQ(ReadRecentFiles(*m_settings), QStringList({ "x", "c", "d", "e" }));
}

} // namespace
