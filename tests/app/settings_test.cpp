/*
 * Exercises the settings store: where it lives, what startup reads when keys are missing or
 * malformed, and what shutdown writes back. Each fixture test points the native user-scope store
 * at a fresh temporary folder before opening it. Window positions are stored as a 16-byte record
 * that `PositionBytes` builds for comparison. Further tests cover the numbered recent-file keys,
 * the last dialog folder, file names that are not UTF-8, and where a stored window lands among the
 * given screens.
 */
#include "filenames.h"
#include "settings.h"
#include "windowplacement.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <limits>

namespace {

// Every test gets its own empty settings folder; the user's own settings are never touched.
class SettingsTest : public ::testing::Test {
protected:
    // `setPath` must run before `OpenVelorinSettings`, or the store would open in the user's real
    // settings location; `clear` then removes anything a file of the same name already held.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        m_settings = OpenVelorinSettings();
        m_settings->clear();
    }

    // Packs left, top, width and height as four 32-bit values, least significant byte first,
    // giving 16 bytes; a smaller `size` cuts the record short to make malformed cases.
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
    // An empty store gives no position, a normal window, both options off and the listed device
    // defaults.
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
    // Shutdown writes every device, window and option key, even though each value is still a
    // default.
    EXPECT_EQ(m_settings->value("Device/Parity").toInt(), 256);
    EXPECT_EQ(m_settings->value("Device/Port").toString(), "COM1");
    EXPECT_EQ(m_settings->value("Device/Baud").toInt(), 9600);
    EXPECT_EQ(m_settings->value("Device/Databits").toInt(), 8);
    EXPECT_EQ(m_settings->value("Device/Stopbits").toInt(), 0);
    EXPECT_EQ(m_settings->value("Device/FlowControl").toInt(), 0);
    EXPECT_EQ(m_settings->value("Window/WindowState").toInt(), 0);
    EXPECT_EQ(m_settings->value("Window/AlwaysOnTop").toInt(), 0);
    EXPECT_EQ(m_settings->value("Options/Autoloop").toInt(), 0);
    // The frame is stored as the 16-byte record, so 10, 20, 300, 200 must match `PositionBytes`
    // exactly.
    EXPECT_EQ(m_settings->value("Window/Position").toByteArray(), PositionBytes(10, 20, 300, 200));
}

TEST_F(SettingsTest, BaudBelowOneOrUnreadableBecomes9600)
{
    // Zero, a negative number and text that is not a number all read back as 9600; 115200 shows
    // that a valid baud is kept.
    for (const QVariant& stored : { QVariant(0), QVariant(-5), QVariant("fast") }) {
        m_settings->setValue("Device/Baud", stored);
        EXPECT_EQ(ReadDeviceSettings(*m_settings).baud, 9600) << stored.toString().toStdString();
    }
    m_settings->setValue("Device/Baud", 115200);
    EXPECT_EQ(ReadDeviceSettings(*m_settings).baud, 115200);
}

struct TimingCase {
    // An invalid variant means the key is not written at all, so the read sees it as missing.
    QVariant speed; // invalid: missing
    QVariant precise;
    double wantSpeed;
    bool wantPrecise;
};

// "Options/Speed" (default 1, kept to 0.1..16) and "Options/PreciseTiming" (default on, 0 off).
TEST_F(SettingsTest, SpeedAndPreciseTimingHaveTheirDefaultsAndLimits)
{
    // Speed 100 is clamped to 16 and 0 is raised to 0.1, "0.25" is parsed from text, and "fast"
    // falls back to 1. PreciseTiming is off only for a stored 0; 7 and "x" leave it on.
    const TimingCase cases[] = {
        { QVariant(), QVariant(), 1.0, true },
        { QVariant(2.0), QVariant(0), 2.0, false },
        { QVariant("0.25"), QVariant(1), 0.25, true },
        { QVariant(100), QVariant(7), 16.0, true },
        { QVariant(0), QVariant("x"), 0.1, true },
        { QVariant("fast"), QVariant(), 1.0, true },
    };
    for (const TimingCase& c : cases) {
        // Clearing the store on each pass stops one case's keys from leaking into the next.
        m_settings->clear();
        if (c.speed.isValid())
            m_settings->setValue("Options/Speed", c.speed);
        if (c.precise.isValid())
            m_settings->setValue("Options/PreciseTiming", c.precise);
        const StartupSettings s = ReadStartupSettings(*m_settings);
        EXPECT_DOUBLE_EQ(s.speed, c.wantSpeed) << c.speed.toString().toStdString();
        EXPECT_EQ(s.preciseTiming, c.wantPrecise) << c.precise.toString().toStdString();
    }
    ShutdownSettings out;
    out.speed = 0.5;
    out.preciseTiming = false;
    WriteShutdownSettings(*m_settings, out);
    EXPECT_DOUBLE_EQ(m_settings->value("Options/Speed").toDouble(), 0.5);
    EXPECT_EQ(m_settings->value("Options/PreciseTiming").toInt(), 0);
}

// "Options/UseRecordedLine": on unless stored as 0.
TEST_F(SettingsTest, UsingARecordingsLineSettingsIsOnUnlessTurnedOff)
{
    const std::pair<QVariant, bool> cases[]
        = { { QVariant(), true }, { QVariant(0), false }, { QVariant(1), true }, { QVariant("x"), true } };
    for (const auto& [stored, want] : cases) {
        m_settings->clear();
        if (stored.isValid())
            m_settings->setValue("Options/UseRecordedLine", stored);
        EXPECT_EQ(ReadStartupSettings(*m_settings).useRecordedLine, want) << stored.toString().toStdString();
    }
    ShutdownSettings out;
    out.useRecordedLine = false;
    WriteShutdownSettings(*m_settings, out);
    EXPECT_EQ(m_settings->value("Options/UseRecordedLine").toInt(), 0);
    EXPECT_FALSE(ReadStartupSettings(*m_settings).useRecordedLine);
}

TEST_F(SettingsTest, ANetworkPortAndTheRecentOnesSurviveAReopen)
{
    ShutdownSettings out;
    // A network address is kept as the port string exactly as given, brackets and scheme included.
    out.device = DeviceSettings { "rfc2217://[fd00::7]:2001", 115200, 8, 0, 0, 0 };
    WriteShutdownSettings(*m_settings, out);
    WriteRecentNetworkPorts(*m_settings, { "rfc2217://[fd00::7]:2001", "tcp://lab:2002" });
    // Destroying the store flushes it, so the reopened store reads what actually reached the file.
    m_settings.reset();

    const std::unique_ptr<QSettings> reopened = OpenVelorinSettings();
    EXPECT_EQ(ReadStartupSettings(*reopened).device.port, "rfc2217://[fd00::7]:2001");
    EXPECT_EQ(
        ReadRecentNetworkPorts(*reopened), QStringList({ "rfc2217://[fd00::7]:2001", "tcp://lab:2002" }));
}

TEST_F(SettingsTest, StoredValuesSurviveAReopen)
{
    ShutdownSettings out;
    out.windowState = WINDOW_STATE_NORMAL;
    // A negative left edge is a valid corner and must come back unchanged.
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
    // 3, -1 and "rts" are all read as 0, while 2 is kept, so only 0 through 2 pass.
    for (const QVariant& stored : { QVariant(3), QVariant(-1), QVariant("rts") }) {
        m_settings->setValue("Device/FlowControl", stored);
        EXPECT_EQ(ReadDeviceSettings(*m_settings).flowControl, 0) << stored.toString().toStdString();
    }
    m_settings->setValue("Device/FlowControl", 2);
    EXPECT_EQ(ReadDeviceSettings(*m_settings).flowControl, 2);
}

TEST_F(SettingsTest, OnlyA16BytePositionWithUsableCornerIsTaken)
{
    // The most negative 32-bit value is refused as a corner coordinate, but the same value does
    // not matter for the size.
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
    // A position stored as text is not read as a record.
    m_settings->setValue("Window/Position", QString("not a position"));
    EXPECT_FALSE(ReadWindowPosition(*m_settings).has_value());
}

TEST_F(SettingsTest, ExitingMaximisedWritesState2AndKeepsThePosition)
{
    // A maximised exit writes state 2 but leaves the stored position alone, so a later normal
    // start reuses 11, 22, 333, 444 rather than the full-screen frame.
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
    // Minimised gives 1, maximised gives 2 and neither gives 0; when both flags are set, minimised
    // decides.
    EXPECT_EQ(WindowStateCode(false, false), 0);
    EXPECT_EQ(WindowStateCode(true, false), 1);
    EXPECT_EQ(WindowStateCode(false, true), 2);
    EXPECT_EQ(WindowStateCode(true, true), 1);
}

TEST_F(SettingsTest, RecentFilesAreNumberedFromOneAndHigherValuesStay)
{
    // Writing two names overwrites only keys 1 and 2, so keys 3 to 5 from the earlier five still
    // read back.
    WriteRecentFiles(*m_settings, { "a", "b", "c", "d", "e" });
    WriteRecentFiles(*m_settings, { "x", "y" });
    EXPECT_EQ(ReadRecentFiles(*m_settings), QStringList({ "x", "y", "c", "d", "e" }));
    // An empty value under a numbered key is skipped when reading, and the later entries move up.
    m_settings->setValue("RecentFiles/2", QString());
    EXPECT_EQ(ReadRecentFiles(*m_settings), QStringList({ "x", "c", "d", "e" }));
}

// The folder the file dialogs start in survives the run; nothing known, nothing written.
TEST_F(SettingsTest, LastFolderIsKept)
{
    // A missing key reads as empty, and an empty folder is not written at all.
    EXPECT_EQ(ReadLastFolder(*m_settings), "");
    WriteLastFolder(*m_settings, QString());
    EXPECT_FALSE(m_settings->contains("Options/LastFolder"));
    WriteLastFolder(*m_settings, "/home/me/captures");
    EXPECT_EQ(ReadLastFolder(*m_settings), "/home/me/captures");
    // A stored number is not taken as a folder and reads as empty.
    m_settings->setValue("Options/LastFolder", 42);
    EXPECT_EQ(ReadLastFolder(*m_settings), "");
}

} // namespace

namespace {

// A name that is not UTF-8 comes back from the store byte for byte; a UTF-8 name stays text.
TEST_F(SettingsTest, RecentNamesThatAreNotUtf8ComeBackWhole)
{
    // The first name carries a byte that is not valid UTF-8 on its own, and the second is the same
    // name as proper text; both must survive the store.
    const QString latin1 = QString::fromStdU16String(DecodeFileName("/data/caf\xe9.ser"));
    const QStringList files = { latin1, QStringLiteral("/data/caf\u00e9.ser") };
    WriteRecentFiles(*m_settings, files);
    m_settings->sync();
    // Reading the file again through a separate INI-format object shows what was really written,
    // rather than values still held in memory.
    QSettings reread(m_settings->fileName(), QSettings::IniFormat);
    EXPECT_EQ(ReadRecentFiles(reread), files);
    // The UTF-8 name is still stored as a string, not as raw bytes.
    EXPECT_EQ(reread.value("RecentFiles/2").typeId(), QMetaType::QString);
}

// Malformed values are survived, and what is written back is what was used, never the junk.
TEST_F(SettingsTest, MalformedValuesAreReplacedByWhatWasUsed)
{
    // Each value has the wrong type or form: text for the baud, a list for the data bits and the
    // port, and a 5-byte position.
    m_settings->setValue("Device/Baud", "fast");
    m_settings->setValue("Device/Databits", QStringList { "7", "8" });
    m_settings->setValue("Device/Port", QVariantList { 1, 2 });
    m_settings->setValue("Window/Position", QByteArray("short"));
    m_settings->sync();
    const StartupSettings read = ReadStartupSettings(*m_settings);
    EXPECT_FALSE(read.position.has_value());
    ShutdownSettings values;
    values.device = read.device;
    values.frame = QRect(10, 20, 300, 100);
    WriteShutdownSettings(*m_settings, values);
    // Shutdown writes the values startup actually used, so 9600, 8 and "COM1" replace the junk and
    // the new frame replaces the short record.
    EXPECT_EQ(m_settings->value("Device/Baud").toString(), "9600");
    EXPECT_EQ(m_settings->value("Device/Databits").toString(), "8");
    EXPECT_EQ(m_settings->value("Device/Port").toString(), "COM1");
    EXPECT_EQ(*ReadWindowPosition(*m_settings), (WindowPosition { 10, 20, 300, 100 }));
}

// Stored corners are clamped before any sum is made, and a window off every screen comes back
// onto the primary one.
TEST(WindowPlacement, StoredCornersAreClampedAndKeptOnAScreen)
{
    // With this frame, the centred point is ((1920 - 300) / 2, (1040 - 100) / 2) = (810, 470) on
    // the primary screen.
    const QSize frame(300, 100);
    const QRect primary(0, 0, 1920, 1040);
    const QList<QRect> screens = { primary, QRect(1920, 0, 1280, 1024) };
    const QPoint centred(810, 470);
    const int32_t maxInt = std::numeric_limits<int32_t>::max();
    const struct {
        const char* what;
        WindowPosition stored;
        // The second screen spans x 1920 to 3200, so a left edge of 3190 leaves only 10 pixels
        // visible and the window is centred instead.
        QPoint placed;
    } cases[] = {
        { "on the primary screen", { 100, 50, 300, 100 }, { 100, 50 } },
        { "on the second screen", { 2000, 500, 300, 100 }, { 2000, 500 } },
        { "partly off, grip still shown", { 1880, -80, 300, 100 }, { 1880, -80 } },
        { "only a sliver shown", { 3190, 10, 300, 100 }, centred },
        { "left of every screen", { -5000, 10, 300, 100 }, centred },
        { "below every screen", { 10, 4000, 300, 100 }, centred },
        { "0x7FFFFFFF corner", { maxInt, maxInt, 300, 100 }, centred },
        { "most negative corner", { -maxInt, -maxInt, 300, 100 }, centred },
        { "huge size ignored", { 100, 50, maxInt, maxInt }, { 100, 50 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceWindow(c.stored, frame, screens, primary), c.placed) << c.what;
}

} // namespace
