/*
 * Runs the built program as a child process with its own config and scratch folders and checks
 * what a script sees from its command line: the exit code, what goes to standard output and what
 * goes to standard error, with and without a display. A further test plays a one-record file into
 * a pseudo-terminal with no display in the environment.
 */
#include "programenv.h"
#include "ptypair.h"
#include "serbytes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// exitCode stays -1 when the program did not start or finish in time, and is -2 when it ended by a
// crash or a signal.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The real program with a private configuration and scratch folder; `withDisplay` false takes
// every way of reaching a display out of its environment.
ProgramRun RunProgram(const QTemporaryDir& root, const QStringList& arguments, bool withDisplay)
{
    QProcessEnvironment env = ProgramEnvironment(root.path() + "/config", root.path());
    if (withDisplay) {
        // The offscreen platform stands in for a display, so a window can be made without one.
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
    }
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(VELORIN_EXECUTABLE, arguments);
    ProgramRun run;
    // 10 s to start and 30 s to finish. Past either limit the child is killed and briefly waited
    // for, so none is left behind, and the defaults of -1 and empty output are returned.
    if (!program.waitForStarted(10000) || !program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished(5000);
        return run;
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
    run.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(program.readAllStandardError());
    return run;
}

// What a script sees: the exit code and the one place each answer goes to.
TEST(CommandLine, ExitCodesAndAnswersOfTheRealProgram)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const struct {
        QStringList arguments;
        bool withDisplay;
        int exitCode;
        const char* out; // the start of standard output
        const char* err; // a part of standard error
    } cases[] = {
        { { "--help" }, false, 0, "usage: velorin [FILE.ser [/p] [/q]] [--speed X]", "" },
        { { "a.ser", "/p", "/q", "--help" }, true, 0, "usage: velorin", "" },
        { { "--version" }, false, 0, "Velorin 2.4\n", "" },
        { { "-platform", "offscreen", "--version" }, true, 0, "Velorin 2.4\n", "" },
        { { "/p", "/q" }, true, 2, "", "usage: velorin" },
        { { "-platform", "offscreen", "/p", "/q" }, false, 2, "", "/p /q needs a file to play" },
        // A window without a display: one clear line instead of Qt's abort.
        { {}, false, 1, "", "velorin: no display; use -platform offscreen to play without one\n" },
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments.join(' ').toStdString();
        const ProgramRun run = RunProgram(root, c.arguments, c.withDisplay);
        EXPECT_EQ(run.exitCode, c.exitCode) << name << "\n" << run.err.toStdString();
        // An empty expected output means standard output must be empty; otherwise it must start
        // with the given text. Standard error only has to contain its part, and an empty part is
        // contained in any text.
        EXPECT_TRUE(c.out[0] == '\0' ? run.out.isEmpty() : run.out.startsWith(QString::fromLatin1(c.out)))
            << name << ": " << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.err))) << name << ": " << run.err.toStdString();
        // For exit code 1, standard error must be that one line and nothing more.
        if (c.exitCode == 1) {
            EXPECT_EQ(run.err, QString::fromLatin1(c.err)) << name;
        }
    }
}

TEST(CommandLine, PlayAndQuitWithoutADisplayRunsOffscreenByItself)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    const QString serPath = root.path() + "/one.ser";
    ASSERT_TRUE(WriteWholeFile(serPath, SerRecord(0, "hello") + SerRecord(10, "")));
    {
        // The block ends the QSettings object, so its values are on disk before the program
        // starts.
        QSettings settings(ProgramSettingsPath(root.path() + "/config"), QSettings::IniFormat);
        settings.setValue("Device/Port", QString::fromStdString(pty.SlavePath()));
    }
    pty.ReleaseSlave();

    const ProgramRun run = RunProgram(root, { serPath, "/p", "/q" }, false);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The first record's bytes must reach the master end; the second record is empty and adds
    // nothing.
    EXPECT_EQ(pty.ReadMaster(5, 5000), "hello");
}

} // namespace
