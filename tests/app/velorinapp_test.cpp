/*
 * Drives the start-up and shutdown of the main window through CVelorinApp, with everything the
 * program touches redirected into one temporary folder: its settings, its state and temporary
 * folders. Its questions are answered from ScriptedPrompts. Most checks build a CVelorinDlg, call
 * Start, inspect the window, call End and then reread the settings file to see what was written.
 * Start and End each open a fresh settings object, so two Start/End pairs behave as two runs of
 * the program. The last checks run the whole application through InitInstance, with timers acting
 * on the window from inside its loop and a safety timer that ends a run that hangs.
 */
#include "documentfakes.h"

#include "lcddisplay.h"
#include "ptypair.h"
#include "recoveryfile.h"
#include "settings.h"
#include "velorinapp.h"
#include "velorindlg.h"
#include "velorintempfile.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// The main window started and ended as the program does, with its settings in a folder of the
// test's own and its questions answered from a script.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Start-up collects leftover working folders and offers recovered recordings: only
        // this test's own.
        ::setenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path() + "/state").constData(), 1);
        // The old value of each variable is kept, or its absence, so TearDown can restore it
        // exactly.
        for (const char* name : { "TMPDIR", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
            const char* old = std::getenv(name);
            m_savedEnv.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, QFile::encodeName(m_dir.path()).constData(), 1);
        }
        // Native user-scope settings now live under the temporary folder; clearing and syncing
        // there makes every check start from an empty settings file.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + "/config");
        m_settings = OpenVelorinSettings();
        m_settings->clear();
        m_settings->sync();
    }

    // Writes two records with SerRecord and returns the full path; the QFile closes on return, so
    // the data is on disk before the caller loads it.
    QString WriteSer(const QString& name)
    {
        QFile f(m_dir.path() + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SerRecord(0, "AB") + SerRecord(120, "C"));
        return f.fileName();
    }

    // A SHA-256 of the whole file, taken after sync, changes if any byte is rewritten; a missing
    // file gives an empty array.
    QByteArray SettingsDigest()
    {
        m_settings->sync();
        QFile f(m_settings->fileName());
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    // Start-up and shutdown with a fresh settings object each time, as two runs of the program.
    bool Start(CVelorinDlg& dlg, const QStringList& arguments = {})
    {
        // The settings object is destroyed on return, as at the end of a run, so nothing it holds
        // carries over to End.
        const auto settings = OpenVelorinSettings();
        return CVelorinApp::OnInitDialog(dlg, *settings, arguments);
    }
    void End(CVelorinDlg& dlg)
    {
        const auto settings = OpenVelorinSettings();
        // Destroying this object writes what OnDestroy stored; m_settings->sync() afterwards
        // rereads the file and sees it.
        CVelorinApp::OnDestroy(dlg, *settings);
    }

    void TearDown() override
    {
        ::unsetenv("XDG_STATE_HOME");
        for (const auto& [name, value] : m_savedEnv) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    // The names point at string literals, so they stay valid until TearDown.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_savedEnv;

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    // Holds the scripted answers, the questions asked, the save paths and the errors for every
    // window a check creates.
    ScriptedPrompts prompts;
};

TEST_F(StartupTest, FirstStartShowsDefaultsAndWritesThemBackAtExit)
{
    {
        // The window lives in a block so that it is destroyed before the settings are read below.
        CVelorinDlg dlg(&prompts);
        ASSERT_TRUE(Start(dlg));
        EXPECT_EQ(dlg.Lcd().GetText(), "COM1:9600,8,N,1");
        EXPECT_FALSE(dlg.Transport().GetLoop());
        EXPECT_FALSE(dlg.IsTopMost());
        EXPECT_EQ(dlg.windowTitle(), "Velorin - untitled.ser");
        ASSERT_NE(dlg.Transport().GetWorkingFile(), nullptr);
        // The working file exists from start-up on; its path is kept to check that End removes it.
        const QString working = QString::fromStdString(dlg.Transport().GetWorkingFile()->GetFileName());
        EXPECT_TRUE(QFileInfo::exists(working));
        // An empty recent list still shows one entry carrying that text.
        ASSERT_EQ(dlg.RecentMenu()->actions().size(), 1);
        EXPECT_EQ(dlg.RecentMenu()->actions()[0]->text(), "No recent files");

        End(dlg);
        EXPECT_EQ(dlg.Transport().GetWorkingFile(), nullptr);
        EXPECT_FALSE(QFileInfo::exists(working)) << "the working file goes at exit";
    }
    // Rereads the file that End's own settings object wrote.
    m_settings->sync();
    EXPECT_EQ(m_settings->value("Device/Parity").toInt(), 256);
    EXPECT_EQ(m_settings->value("Device/Port").toString(), "COM1");
    EXPECT_EQ(m_settings->value("Device/Baud").toInt(), 9600);
    EXPECT_EQ(m_settings->value("Window/WindowState").toInt(), 0);
    EXPECT_EQ(m_settings->value("Window/AlwaysOnTop").toInt(), 0);
    EXPECT_EQ(m_settings->value("Options/Autoloop").toInt(), 0);
    // The window's place is stored as a 16-byte value.
    EXPECT_EQ(m_settings->value("Window/Position").toByteArray().size(), 16);
}

TEST_F(StartupTest, StoredSettingsComeBack)
{
    // Left 123, top 45 and a 10 by 10 size; only the corner is expected back.
    WriteWindowPosition(*m_settings, WindowPosition { 123, 45, 10, 10 });
    m_settings->setValue("Window/AlwaysOnTop", 1);
    m_settings->setValue("Options/Autoloop", 1);
    m_settings->setValue("Device/Port", "ttyUSB3");
    // A baud of -1 is expected to come back as 9600, while port, parity, data bits and stop bits
    // return as stored; parity 2 is expected to show as E.
    m_settings->setValue("Device/Baud", -1);
    m_settings->setValue("Device/Parity", 2);
    m_settings->setValue("Device/Databits", 7);
    m_settings->setValue("Device/Stopbits", 2);
    m_settings->sync();

    CVelorinDlg dlg(&prompts);
    ASSERT_TRUE(Start(dlg));
    EXPECT_EQ(dlg.pos(), QPoint(123, 45));
    EXPECT_NE(dlg.size(), QSize(10, 10)) << "no sizing frame: only the position comes back";
    EXPECT_TRUE(dlg.IsTopMost());
    EXPECT_TRUE(dlg.Transport().GetLoop());
    EXPECT_EQ(dlg.Lcd().GetText(), "ttyUSB3:9600,7,E,2");
    End(dlg);
}

TEST_F(StartupTest, PositionOffEveryScreenComesBackOntoThePrimaryScreen)
{
    // The largest 32-bit value puts the stored corner far beyond any screen.
    const int32_t far = 0x7FFFFFFF;
    WriteWindowPosition(*m_settings, WindowPosition { far, far, 10, 10 });
    m_settings->sync();
    CVelorinDlg dlg(&prompts);
    ASSERT_TRUE(Start(dlg));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Start-up is expected to bring the corner into the primary screen's available area.
    EXPECT_TRUE(screen.contains(dlg.pos())) << dlg.pos().x() << "," << dlg.pos().y();
    End(dlg);
    m_settings->sync();
    const std::optional<WindowPosition> written = ReadWindowPosition(*m_settings);
    ASSERT_TRUE(written.has_value());
    // End writes back the moved position, so the next start also begins on screen.
    EXPECT_TRUE(screen.contains(QPoint(written->left, written->top)));
    EXPECT_GT(written->width, 0);
    EXPECT_GT(written->height, 0);
}

TEST_F(StartupTest, ExitingMaximisedWritesState2AndKeepsThePosition)
{
    WriteWindowPosition(*m_settings, WindowPosition { 77, 88, 300, 100 });
    m_settings->sync();
    CVelorinDlg dlg(&prompts);
    ASSERT_TRUE(Start(dlg));
    // Maximising before End is expected to store state 2 while keeping the rectangle read at
    // start, not the maximised one.
    dlg.setWindowState(Qt::WindowMaximized);
    End(dlg);
    m_settings->sync();
    EXPECT_EQ(m_settings->value("Window/WindowState").toInt(), 2);
    EXPECT_EQ(*ReadWindowPosition(*m_settings), (WindowPosition { 77, 88, 300, 100 }));
}

TEST_F(StartupTest, RecentFilesSurviveARestart)
{
    const QString a = WriteSer("a.ser");
    const QString b = WriteSer("b.ser");
    {
        CVelorinDlg dlg(&prompts);
        ASSERT_TRUE(Start(dlg));
        dlg.Documents().LoadFile(a);
        // Loading b after a puts b first in the recent list.
        dlg.Documents().LoadFile(b);
        End(dlg);
    }
    CVelorinDlg dlg(&prompts);
    ASSERT_TRUE(Start(dlg));
    QStringList shown;
    for (QAction* action : dlg.RecentMenu()->actions())
        shown << action->text();
    EXPECT_EQ(shown, QStringList({ b, a }));

    // The second entry through the menu, as a user picks it.
    ASSERT_TRUE(dlg.RunCommand(ID_RECENT_FILE_FIRST + 1));
    EXPECT_EQ(dlg.Documents().GetFileName(), a);
    EXPECT_EQ(dlg.windowTitle(), "Velorin - a.ser");
    End(dlg);
}

TEST_F(StartupTest, CommandLineLoadsAndPlaysAndQuitModeWritesNothing)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    // The port is the PtyPair's slave path so playback can really open it; loop playback is on so
    // /q can be seen turning it off.
    m_settings->setValue("Device/Port", QString::fromStdString(pty.SlavePath()));
    m_settings->setValue("Options/Autoloop", 1);
    m_settings->sync();
    // Taken before start so the end can show that quit mode left the settings file byte for byte
    // as it was.
    const QByteArray before = SettingsDigest();
    const QString file = WriteSer("with space in name.ser");

    CVelorinDlg dlg(&prompts);
    // The play switch is given upper case here and lower case elsewhere; both are expected to
    // work.
    ASSERT_TRUE(Start(dlg, { file, "/P", "/q" }));
    EXPECT_EQ(dlg.Documents().GetFileName(), file);
    EXPECT_EQ(dlg.Transport().GetState(), STATE_PLAYING);
    EXPECT_FALSE(dlg.Transport().GetLoop()) << "/q switches loop playback off";
    EXPECT_TRUE(dlg.Transport().GetQuitWhenClosed());

    // Maximised on purpose: in a normal run a state change would be written at End.
    dlg.setWindowState(Qt::WindowMaximized);
    End(dlg);
    EXPECT_EQ(SettingsDigest(), before);
}

TEST_F(StartupTest, CommandLineWithoutPlayOrFileChangesLittle)
{
    const QString file = WriteSer("a.ser");
    {
        CVelorinDlg dlg(&prompts);
        // With no file to play, /p loads nothing and /q does not set quit-when-closed.
        ASSERT_TRUE(Start(dlg, { "/p", "/q" }));
        EXPECT_TRUE(dlg.Documents().GetFileName().isEmpty());
        EXPECT_EQ(dlg.Transport().GetState(), STATE_STOPPED);
        EXPECT_FALSE(dlg.Transport().GetQuitWhenClosed());
    }
    {
        // A relative name is taken from the current folder and kept as a full path.
        const QString current = QDir::currentPath();
        // The current folder is restored before the ASSERT, so a failed start cannot leave the
        // process in the temporary folder.
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
        CVelorinDlg dlg(&prompts);
        const bool started = Start(dlg, { "a.ser", "/q" });
        QDir::setCurrent(current);
        ASSERT_TRUE(started);
        EXPECT_EQ(dlg.Documents().GetFileName(), file);
        EXPECT_EQ(dlg.Transport().GetState(), STATE_STOPPED);
        EXPECT_FALSE(dlg.Transport().GetQuitWhenClosed()) << "/q alone has no effect";
    }
}

TEST_F(StartupTest, PlayAndQuitOfAMissingFileDoesNotWaitForever)
{
    CVelorinDlg dlg(&prompts);
    // With /p and /q and a file that cannot be loaded, Start returns false, so the caller ends
    // instead of waiting for a playback that never comes.
    EXPECT_FALSE(Start(dlg, { m_dir.path() + "/missing.ser", "/p", "/q" }));
    EXPECT_TRUE(dlg.Documents().GetFileName().isEmpty());
    EXPECT_EQ(dlg.Transport().GetState(), STATE_STOPPED);

    // Without /q the program just stays with its empty document.
    CVelorinDlg other(&prompts);
    // The same missing file with /p alone still starts, returning true.
    EXPECT_TRUE(Start(other, { m_dir.path() + "/missing.ser", "/p" }));
}

TEST_F(StartupTest, CloseBoxAsksAboutUnsavedDataAndCancelStays)
{
    CVelorinDlg dlg(&prompts);
    ASSERT_TRUE(Start(dlg));
    dlg.show();
    dlg.SetModified(true);
    // Modified with a non-zero length, so there is recorded data that could be lost.
    dlg.Transport().SetLength(1.0);

    // One scripted answer for the one question the close box asks.
    prompts.answers = { IUserPrompts::Answer::Cancel };
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());
    // The question text keeps its CR LF as passed to the prompts.
    EXPECT_EQ(prompts.questions.value(0),
        "Serial data has not been saved.\r\nDo you want to save the data before exiting?");

    prompts.answers = { IUserPrompts::Answer::Yes }; // Save as cancelled: stay
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());

    prompts.answers = { IUserPrompts::Answer::Yes };
    prompts.savePaths = { m_dir.path() + "/exit.ser" };
    // With a save path scripted, Yes saves to it and the window goes; the file must then exist.
    dlg.OnExit();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(QFileInfo::exists(m_dir.path() + "/exit.ser"));
    End(dlg);
}

TEST_F(StartupTest, MinimisingWithoutANotificationAreaMinimises)
{
    CVelorinDlg dlg(&prompts);
    ASSERT_TRUE(Start(dlg));
    dlg.show();
    // Asks for hide-on-minimise, which needs a notification area that the offscreen platform
    // lacks.
    CVelorinApp::HideToTrayOnMinimise(dlg);
    dlg.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible()) << "offscreen there is no notification area to come back from";
    End(dlg);
}

TEST_F(StartupTest, ProgramEndsWithItsWindowAlsoFromTheNotificationArea)
{
    // The whole application run: the window is hidden (as to the notification area), then
    // Exit is chosen; the run must end by itself and store the settings.
    int exits = 0;
    // A zero-delay shot fires once InitInstance's loop runs, when the main window is among the
    // top-level widgets.
    QTimer::singleShot(0, [&exits]() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CVelorinDlg*>(widget)) {
                // Hidden first, as in the notification area, so the run must end without a visible
                // window to close.
                dlg->hide();
                dlg->OnExit();
                ++exits;
            }
        }
    });
    QTimer safety;
    safety.setSingleShot(true);
    // If the run never ends by itself, the safety timer ends it with 99 so the check fails instead
    // of hanging.
    QObject::connect(&safety, &QTimer::timeout, []() { QCoreApplication::exit(99); });
    safety.start(10000);

    CVelorinApp app;
    // 0 is the normal end of the run; 99 would mean the safety timer stopped it.
    EXPECT_EQ(app.InitInstance({}), 0);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(safety.isActive()) << "the run did not end by itself";
    // The run changes this application-wide flag; it is set back to Qt's default so later checks
    // are unaffected.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    m_settings->sync();
    EXPECT_EQ(m_settings->value("Device/Parity").toInt(), 256);
    EXPECT_EQ(m_settings->value("Window/WindowState").toInt(), 0);
}

// SIGTERM, SIGINT or SIGHUP (a logout) while the start-up question about a recovered recording
// is shown: the question closes, the recording is kept for the next start, and the program ends
// as asked, with 128 + the signal's number, without going on into its main loop.
TEST_F(StartupTest, EndSignalAtTheRecoveryQuestionKeepsTheRecordingAndEnds)
{
    // Each signal gets a fresh working file, recovery file and application run.
    for (const int number : { SIGTERM, SIGINT, SIGHUP }) {
        const QString working = m_dir.path() + "/velorin-abcdef.dat";
        {
            // One record is written into a working file under the temporary folder, like unsaved
            // data left by an abrupt end.
            CVelorinTempFile data;
            ASSERT_TRUE(data.Open(working.toStdString()));
            CSerialRecord r(0.5, "unsaved", 7);
            data.Write(&r);
            data.Close();
            data.SetFileName(std::string());
        }
        std::string recovery;
        // SaveRecovery returns 0 on success and gives the recovery file's path, which start-up
        // then offers to recover.
        ASSERT_EQ(SaveRecovery(working.toStdString(), &recovery), 0);

        int asked = 0;
        QTimer watch;
        // Waits for the start-up question, a message box, then raises the signal once from inside
        // its modal loop.
        QObject::connect(&watch, &QTimer::timeout, [&asked, &watch, number]() {
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) == nullptr)
                return;
            ++asked;
            watch.stop();
            ::raise(number);
        });
        watch.start(10);
        QTimer safety;
        safety.setSingleShot(true);
        // Closes any question still open before ending with 99, so a program that ignores the
        // signal fails the exit-code check rather than hanging.
        QObject::connect(&safety, &QTimer::timeout, []() {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            QCoreApplication::exit(99);
        });
        safety.start(20000);

        CVelorinApp app;
        // For example, with SIGTERM as 15, as on Linux, the expected code is 143.
        EXPECT_EQ(app.InitInstance({}), 128 + number) << number;
        EXPECT_EQ(asked, 1) << number;
        EXPECT_TRUE(safety.isActive()) << number;
        EXPECT_TRUE(QFile::exists(QString::fromStdString(recovery))) << number << ": kept for later";
        QGuiApplication::setQuitOnLastWindowClosed(true);
        // Removed so that the next round's start-up finds only its own recording and asks exactly
        // once.
        ASSERT_EQ(::unlink(recovery.c_str()), 0);
    }
}

} // namespace
