/*
 * Installs the build tree into a private prefix once for the whole suite, then checks the
 * installed copy. SetUpTestSuite runs `cmake --install` and records its log and outcome. SetUp
 * then fails every test with that log when the install failed, and Installed builds paths under
 * the prefix. The tests check that files land in their folders, that the desktop entry and icon
 * agree, and that the installed programs find their plugins and help, play a recording without a
 * screen, and convert through the text plugin. TearDownTestSuite drops the temporary folder with
 * everything installed in it.
 */
#include "programenv.h"
#include "ptypair.h"
#include "serbytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // In the build tree: the installed program loads plugins only from a folder chain nobody
        // else can write to, which /tmp is not.
        s_root = std::make_unique<QTemporaryDir>(QStringLiteral(VELORIN_BUILD_DIR "/install-test-XXXXXX"));
        // A failed ASSERT here only leaves this function; s_installed stays false, so SetUp
        // reports the failure in every test.
        ASSERT_TRUE(s_root->isValid());
        s_prefix = s_root->filePath(QStringLiteral("prefix"));
        QProcess install;
        // Merged channels put the errors in s_installLog together with the normal output.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(VELORIN_CMAKE, { "--install", VELORIN_BUILD_DIR, "--prefix", s_prefix });
        ASSERT_TRUE(install.waitForFinished(60000));
        s_installLog = install.readAll();
        // A crash, or a nonzero exit code, both count as a failed install.
        s_installed = install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0;
    }

    static void TearDownTestSuite() { s_root.reset(); }

    // Gives each test the install log when the suite-level install did not succeed.
    void SetUp() override { ASSERT_TRUE(s_installed) << s_installLog.toStdString(); }

    static QString Installed(const QString& dir, const QString& name)
    {
        // Joins prefix, folder and name, e.g. prefix "p", folder "bin", name "velorin" give
        // "p/bin/velorin".
        return s_prefix + "/" + dir + "/" + name;
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    static QString s_prefix;
    static QByteArray s_installLog;
    static bool s_installed;
};

std::unique_ptr<QTemporaryDir> InstallTest::s_root;
QString InstallTest::s_prefix;
QByteArray InstallTest::s_installLog;
bool InstallTest::s_installed = false;

TEST_F(InstallTest, PlacesEveryPieceInItsStandardFolder)
{
    struct Piece {
        const char* dir;
        const char* name;
        bool executable;
    };
    const Piece pieces[] = {
        { VELORIN_INSTALL_BINDIR, "velorin", true },
        { VELORIN_INSTALL_BINDIR, "velorin-cli", true },
        { VELORIN_INSTALL_MANDIR, "man1/velorin.1", false },
        { VELORIN_INSTALL_MANDIR, "man1/velorin-cli.1", false },
        { VELORIN_INSTALL_LIBDIR, "velorin/plugins/textplugin.so", false },
        { VELORIN_INSTALL_INCLUDEDIR, "velorin/serialplugin.h", false },
        { VELORIN_INSTALL_DOCDIR, "help.html", false },
        { VELORIN_INSTALL_DOCDIR, "plugins.md", false },
        { VELORIN_INSTALL_DOCDIR, "examples/plugins/textplugin.c", false },
        { VELORIN_INSTALL_DATADIR, "applications/velorin.desktop", false },
        { VELORIN_INSTALL_DATADIR, "icons/hicolor/scalable/apps/velorin.svg", false },
    };
    for (const Piece& piece : pieces) {
        const QFileInfo info(Installed(piece.dir, piece.name));
        EXPECT_TRUE(info.isFile()) << info.filePath().toStdString();
        // A zero-size file counts as missing even when it exists.
        EXPECT_GT(info.size(), 0) << info.filePath().toStdString();
        if (piece.executable) {
            EXPECT_TRUE(info.isExecutable()) << info.filePath().toStdString();
        }
    }
}

TEST_F(InstallTest, DesktopEntryStartsTheInstalledProgramWithItsIcon)
{
    QSettings entry(Installed(VELORIN_INSTALL_DATADIR, "applications/velorin.desktop"), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value("Type").toString(), QStringLiteral("Application"));
    EXPECT_EQ(entry.value("Name").toString(), QStringLiteral("Velorin"));
    // Only the first word of Exec is the program, e.g. "velorin somefile" gives "velorin", which
    // must be an executable in the installed bin folder.
    const QString program = entry.value("Exec").toString().section(' ', 0, 0);
    EXPECT_TRUE(QFileInfo(Installed(VELORIN_INSTALL_BINDIR, program)).isExecutable())
        << program.toStdString();
    const QString icon = entry.value("Icon").toString();
    // The Icon value is a bare name and is found as a scalable SVG in the hicolor theme.
    EXPECT_TRUE(QFileInfo(Installed(VELORIN_INSTALL_DATADIR, "icons/hicolor/scalable/apps/" + icon + ".svg"))
                    .isFile())
        << icon.toStdString();
}

// The filters of both wizards and the help page, as the installed program finds them.
TEST_F(InstallTest, InstalledProgramFindsItsPluginsAndHelpPage)
{
    const QString probe = Installed(VELORIN_INSTALL_BINDIR, "velorin-install-probe");
    // QFile::copy does not overwrite, so a probe left by an earlier run is removed first.
    QFile::remove(probe);
    // The probe runs from the installed bin folder, so it looks up plugins and help from there as
    // the installed program would.
    ASSERT_TRUE(QFile::copy(VELORIN_PROBE, probe));
    QFile::setPermissions(probe, QFile::permissions(probe) | QFile::ExeOwner);

    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(probe, {});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Removing the probe again leaves only installed files in the prefix.
    QFile::remove(probe);

    // The canonical path resolves links, so the probe's help line must name the real file.
    const QString help = QFileInfo(Installed(VELORIN_INSTALL_DOCDIR, "help.html")).canonicalFilePath();
    const QStringList expected = {
        "import: Raw Data File",
        "import: Text File",
        "export: Raw Data File",
        "export: Text File",
        "help: " + help,
    };
    // Order matters: both import filters, then both export filters, then the help page.
    EXPECT_EQ(lines, expected);
}

// The installed program on a machine without a screen: play a file out of a port and end.
TEST_F(InstallTest, InstalledProgramPlaysAFileHeadless)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    const QString file = home.filePath("short.ser");
    ASSERT_TRUE(
        WriteWholeFile(file, SerRecord(0, "hello ") + SerRecord(10, "installed") + SerRecord(20, "")));
    const QString config = home.filePath("config");
    {
        QSettings settings(ProgramSettingsPath(config), QSettings::IniFormat);
        settings.setValue("Device/Port", QString::fromStdString(pty.SlavePath()));
    }
    // The slave is released only after its path has gone into the settings, and before the program
    // opens it.
    pty.ReleaseSlave();

    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(config, home.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(
        Installed(VELORIN_INSTALL_BINDIR, "velorin"), { "-platform", "offscreen", file, "/p", "/q" });
    ASSERT_TRUE(program.waitForStarted(10000));

    const std::string expected = "hello installed";
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reading stops once all the bytes have come or after 20 s, so a silent program fails the
    // comparison instead of hanging.
    while (received.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p { pty.Master(), POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
    // The two records' data joined, with nothing from the empty end record.
    EXPECT_EQ(received, expected);
    // The /q option must end the program on its own after playback.
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// The installed companion finds the installed text plugin: .ser to .txt and back.
TEST_F(InstallTest, InstalledCompanionConvertsThroughTheInstalledPlugin)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The empty last record is the end marker and has to survive the round trip too.
    const QByteArray recording = SerRecord(0, "hello ") + SerRecord(10, "installed") + SerRecord(20, "");
    ASSERT_TRUE(WriteWholeFile(home.filePath("a.ser"), recording));
    const QString cli = Installed(VELORIN_INSTALL_BINDIR, "velorin-cli");
    for (const QStringList& args :
        { QStringList { "convert", home.filePath("a.ser"), home.filePath("a.txt") },
            QStringList { "convert", home.filePath("a.txt"), home.filePath("b.ser") } }) {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(cli, args);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0) << args.join(' ').toStdString();
    }
    QFile back(home.filePath("b.ser"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // The file converted back must match the original byte for byte, so times, data and end marker
    // all survive the text form.
    EXPECT_EQ(back.readAll(), recording);
}

} // namespace
