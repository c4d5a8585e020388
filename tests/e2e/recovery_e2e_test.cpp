#include "programenv.h"
#include "ptypair.h"
#include "serbytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {

// Both programs with one private environment: settings, working folders, recovery files.
QProcessEnvironment Environment(const QTemporaryDir& root)
{
    QProcessEnvironment env = ProgramEnvironment(root.path() + "/config", root.path() + "/tmp");
    env.insert("XDG_STATE_HOME", root.path() + "/state");
    env.insert("XDG_CACHE_HOME", root.path() + "/cache");
    env.insert("XDG_RUNTIME_DIR", root.path() + "/run");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

Finished RunToEnd(const QProcessEnvironment& env, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Finished run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

template <typename Condition> bool WaitFor(Condition condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QStringList Recoveries(const QTemporaryDir& root)
{
    return QDir(root.path() + "/state/velorin").entryList({ "recovered-*.dat" }, QDir::Files);
}

// A `velorin-cli record` killed without a word (a CI job's timeout, the OOM killer): it said where
// its data lies, play-and-quit of the window program leaves that alone, the next start of the
// window keeps it as a recovery (a SIGTERM at the question keeps it for later and ends the
// program), and `velorin-cli recover` lists it and saves every byte.
TEST(Recovery, WhatAKilledRecordLeftIsFoundAndSaved)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const char* folder : { "/tmp", "/run", "/config" })
        ASSERT_TRUE(QDir().mkpath(root.path() + folder));
    QFile::setPermissions(
        root.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QProcessEnvironment env = Environment(root);

    PtyPair recordPort;
    ASSERT_TRUE(recordPort.IsOpen());
    recordPort.ReleaseSlave();
    QProcess record;
    record.setProcessEnvironment(env);
    record.start(VELORIN_CLI,
        { "record", "--port", QString::fromStdString(recordPort.SlavePath()), "-o",
            root.path() + "/never.ser" });
    ASSERT_TRUE(record.waitForStarted(10000));
    QString told;
    ASSERT_TRUE(WaitFor(
        [&]() {
            record.waitForReadyRead(50);
            told += QString::fromLocal8Bit(record.readAllStandardError());
            return told.contains(" (if this run is killed");
        },
        20000))
        << told.toStdString();
    const QString prefix = "velorin-cli: recording into ";
    ASSERT_TRUE(told.startsWith(prefix)) << told.toStdString();
    const QString working = told.mid(prefix.size(), told.indexOf(" (if this run") - prefix.size());
    EXPECT_TRUE(working.startsWith(root.path() + "/tmp/velorin-")) << working.toStdString();

    // Until the program opens the released slave, the master reports a hang-up.
    ASSERT_TRUE(WaitFor(
        [&]() {
            pollfd p { recordPort.Master(), 0, 0 };
            return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
        },
        20000));
    QThread::msleep(200);
    std::string sent;
    for (int i = 0; i < 30; ++i)
        sent += "killed-run-" + std::to_string(i) + ";";
    ASSERT_TRUE(recordPort.WriteMaster(sent));
    // Every byte received is on the disk as soon as the program has it.
    ASSERT_TRUE(
        WaitFor([&]() { return QFileInfo(working).size() >= static_cast<qint64>(sent.size() + 12); }, 20000))
        << working.toStdString() << " holds " << QFileInfo(working).size() << " bytes";
    const qint64 pid = record.processId();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(record.waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(working));

    const Finished listed = RunToEnd(env, VELORIN_CLI, { "recover", "--list" });
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.startsWith(working + "\t")) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QString("\t%1 bytes\t").arg(sent.size()))) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QString("\tvelorin-cli (pid %1), ended\n").arg(pid)))
        << listed.out.toStdString();

    // Play-and-quit from a script: another program's leftover stays untouched.
    PtyPair playPort;
    ASSERT_TRUE(playPort.IsOpen());
    {
        QSettings settings(ProgramSettingsPath(root.path() + "/config"), QSettings::IniFormat);
        settings.setValue("Device/Port", QString::fromStdString(playPort.SlavePath()));
    }
    playPort.ReleaseSlave();
    ASSERT_TRUE(WriteWholeFile(root.path() + "/one.ser", SerRecord(0, "hi") + SerRecord(5, "")));
    const Finished played = RunToEnd(env, VELORIN_EXECUTABLE, { root.path() + "/one.ser", "/p", "/q" });
    EXPECT_EQ(played.exitCode, 0) << played.err.toStdString();
    EXPECT_TRUE(QFile::exists(working)) << "play-and-quit deleted another program's leftover";

    // The next start of the window: the leftover becomes a recovery and is offered; a SIGTERM
    // while the question is shown keeps it and ends the program.
    QProcess window;
    window.setProcessEnvironment(env);
    window.start(VELORIN_EXECUTABLE, {});
    ASSERT_TRUE(window.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&]() { return Recoveries(root).size() == 1; }, 30000));
    EXPECT_FALSE(QFile::exists(working));
    QThread::msleep(1500);
    window.terminate();
    ASSERT_TRUE(window.waitForFinished(30000)) << "the signal was ignored";
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 128 + SIGTERM) << window.readAllStandardError().toStdString();
    ASSERT_EQ(Recoveries(root).size(), 1) << "the recovery was kept for later";
    const QString recovery = root.path() + "/state/velorin/" + Recoveries(root).front();

    const Finished relisted = RunToEnd(env, VELORIN_CLI, { "recover", "--list" });
    EXPECT_TRUE(relisted.out.startsWith(recovery + "\t")) << relisted.out.toStdString();
    const Finished saved
        = RunToEnd(env, VELORIN_CLI, { "recover", recovery, "-o", root.path() + "/saved.ser" });
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    const Finished cat = RunToEnd(env, VELORIN_CLI, { "cat", root.path() + "/saved.ser" });
    QString bytes;
    for (const QString& line : cat.out.split('\n', Qt::SkipEmptyParts)) {
        for (const QString& hex : line.split(' ').mid(1))
            bytes += QChar(hex.toInt(nullptr, 16));
    }
    EXPECT_EQ(bytes.toStdString(), sent);
    EXPECT_TRUE(Recoveries(root).isEmpty()) << "saved, the recovery goes";
    EXPECT_TRUE(RunToEnd(env, VELORIN_CLI, { "recover", "--list" }).out.isEmpty());
}

} // namespace
