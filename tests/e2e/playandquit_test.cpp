#include "ptypair.h"
#include "serbytes.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    unsigned hundredths;
    std::string data;
};

QByteArray FileDigest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The program as a user runs it from a script: `velorin -platform offscreen "<file>" /p /q`.
TEST(PlayAndQuit, PlaysAFileOutOfThePortWithItsTimingAndEnds)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());

    // A recording in a folder whose name holds a space.
    const std::vector<Chunk> chunks = {
        { 0, "AB" },
        { 30, "CDE" },
        { 60, "F" },
        { 100, "GHIJ" },
        { 135, std::string("\x00\x0a\xff", 3) },
    };
    const QString folder = root.path() + "/my recordings";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString serPath = folder + "/session one.ser";
    {
        QByteArray bytes;
        for (const Chunk& c : chunks)
            bytes += SerRecord(c.hundredths, c.data);
        bytes += SerRecord(150, "");
        QFile f(serPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The user's settings: the port is our pseudo-terminal, and looping is on (which /q must
    // switch off for this run without storing it).
    const QString config = root.path() + "/config";
    const QString settingsPath = config + "/Orvane/velorin.conf";
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue("Device/Port", QString::fromStdString(pty.SlavePath()));
        settings.setValue("Device/Baud", 115200);
        settings.setValue("Options/Autoloop", 1);
        settings.setValue("RecentFiles/1", folder + "/older.ser");
    }
    const QByteArray digestBefore = FileDigest(settingsPath);
    ASSERT_FALSE(digestBefore.isEmpty());
    const QDateTime modifiedBefore = QFileInfo(settingsPath).lastModified();
    pty.ReleaseSlave();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    const QString temp = root.path() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(temp));
    env.insert("TMPDIR", temp);
    env.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(VELORIN_EXECUTABLE, { "-platform", "offscreen", serPath, "/p", "/q" });
    ASSERT_TRUE(program.waitForStarted(10000));

    // Every byte with the moment it arrived at the other end.
    std::string expected;
    for (const Chunk& c : chunks)
        expected += c.data;
    std::string received;
    std::vector<Clock::time_point> arrival;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (received.size() < expected.size() && Clock::now() < deadline) {
        pollfd p { pty.Master(), POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(pty.Master(), buf, sizeof buf);
        if (n <= 0)
            continue;
        const Clock::time_point now = Clock::now();
        received.append(buf, static_cast<size_t>(n));
        arrival.insert(arrival.end(), static_cast<size_t>(n), now);
    }
    ASSERT_EQ(received, expected);

    // Each record leaves at the first 50 ms tick at or after its time, so the gaps between
    // records match the recorded gaps within a tick, plus room for a busy machine.
    const double tickMs = 50.0;
    size_t index = 0;
    const Clock::time_point first = arrival[0];
    for (const Chunk& c : chunks) {
        const double gapMs = std::chrono::duration<double, std::milli>(arrival[index] - first).count();
        const double recordedMs = c.hundredths * 10.0;
        EXPECT_GE(gapMs, recordedMs - tickMs - 30.0) << "record at " << recordedMs << " ms";
        EXPECT_LE(gapMs, recordedMs + tickMs + 250.0) << "record at " << recordedMs << " ms";
        index += c.data.size();
    }

    // The program ends by itself once the port is closed, and leaves the settings alone.
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(FileDigest(settingsPath), digestBefore);
    EXPECT_EQ(QFileInfo(settingsPath).lastModified(), modifiedBefore);
    EXPECT_EQ(QDir(config + "/Orvane").entryList(QDir::Files | QDir::Hidden), QStringList { "velorin.conf" });
    EXPECT_EQ(QDir(temp).entryList({ "velorin*" }, QDir::Files | QDir::Dirs | QDir::Hidden), QStringList {})
        << "the working data file and its folder are deleted at the end";

    // Nothing more was sent: loop playback was off.
    pollfd p { pty.Master(), POLLIN, 0 };
    if (::poll(&p, 1, 300) > 0) {
        char buf[64];
        const ssize_t n = ::read(pty.Master(), buf, sizeof buf);
        EXPECT_LE(n, 0) << "bytes after the end of the recording";
    }
}

// SIGTERM (a service manager, `timeout`) ends a play-and-quit run at once: exit 143, and its
// working folder is gone.
TEST(PlayAndQuit, TerminationEndsTheRunAndRemovesItsWorkingFiles)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    const QString serPath = root.path() + "/long.ser";
    {
        QByteArray bytes;
        for (unsigned n = 0; n < 600; ++n)
            bytes += SerRecord(n * 10, "x");
        QFile f(serPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString config = root.path() + "/config";
    {
        QSettings settings(config + "/Orvane/velorin.conf", QSettings::IniFormat);
        settings.setValue("Device/Port", QString::fromStdString(pty.SlavePath()));
    }
    pty.ReleaseSlave();
    const QString temp = root.path() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(temp));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("XDG_STATE_HOME", root.path() + "/state");
    env.insert("TMPDIR", temp);
    env.remove("XDG_RUNTIME_DIR");
    env.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(VELORIN_EXECUTABLE, { "-platform", "offscreen", serPath, "/p", "/q" });
    ASSERT_TRUE(program.waitForStarted(10000));

    // Playing: the first byte has arrived.
    bool playing = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (!playing && Clock::now() < deadline) {
        pollfd p { pty.Master(), POLLIN, 0 };
        char buf[64];
        playing = ::poll(&p, 1, 100) > 0 && ::read(pty.Master(), buf, sizeof buf) > 0;
    }
    ASSERT_TRUE(playing);
    EXPECT_EQ(QDir(temp).entryList({ "velorin-*" }, QDir::Dirs).size(), 1);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 143);
    EXPECT_EQ(QDir(temp).entryList({ "velorin*" }, QDir::AllEntries | QDir::Hidden), QStringList {});
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/state/velorin")) << "nothing of the user's to keep";
}

// A port that cannot be opened must not leave a headless play-and-quit run waiting for ever.
TEST(PlayAndQuit, EndsWithAnErrorWhenThePortCannotBeOpened)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString serPath = root.path() + "/one.ser";
    {
        QFile f(serPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SerRecord(0, "AB") + SerRecord(50, ""));
    }
    const QString config = root.path() + "/config";
    {
        QSettings settings(config + "/Orvane/velorin.conf", QSettings::IniFormat);
        settings.setValue("Device/Port", root.path() + "/no-such-port");
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("TMPDIR", root.path());
    env.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(env);
    program.start(VELORIN_EXECUTABLE, { "-platform", "offscreen", serPath, "/p", "/q" });
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("No such file or directory"));
}

TEST(PlayAndQuit, SaysWhyWhenTheFileCannotBeOpened)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString missing = root.path() + "/gone.ser";

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", root.path() + "/config");
    env.insert("TMPDIR", root.path());
    env.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(env);
    program.start(VELORIN_EXECUTABLE, { "-platform", "offscreen", missing, "/p", "/q" });
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(missing + ": Cannot open file: No such file or directory"))
        << errors.toStdString();
}

} // namespace
