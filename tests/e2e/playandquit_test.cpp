/*
 * End-to-end tests of headless play-and-quit runs. Each builds a recording out of SerRecord
 * records, writes settings or passes options, starts the built program on the file with /p /q, and
 * reads what reaches the master end of a pseudo-terminal. They check that bytes arrive whole, in
 * order and on time; that the run ends by itself with the right exit code and leaves the settings
 * and working files as they were; and that bad files, ports and options end the run at once with a
 * message. A second RunProgram forks and execs directly, so argument bytes pass untouched and
 * standard error is read while the pty is drained.
 */
#include "programenv.h"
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
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// hundredths is the record's time from the start in hundredths of a second, e.g. 30 for 0.3 s;
// data is what the record sends.
struct Chunk {
    unsigned hundredths;
    std::string data;
};

// Writes raw bytes through stdio. ASSERT_NE in a void helper returns from the helper only, not
// from the calling test.
void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// SHA-256 of the whole file, or empty when it cannot be opened. Comparing digests from before and
// after a run shows whether the program rewrote the file.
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
        // The empty record at 150 marks the end, after the last data at 135.
        bytes += SerRecord(150, "");
        ASSERT_TRUE(WriteWholeFile(serPath, bytes));
    }

    // The user's settings: the port is our pseudo-terminal, and looping is on (which /q must
    // switch off for this run without storing it).
    const QString config = root.path() + "/config";
    const QString settingsPath = ProgramSettingsPath(config);
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue("Device/Port", QString::fromStdString(pty.SlavePath()));
        settings.setValue("Device/Baud", 115200);
        settings.setValue("Options/Autoloop", 1);
        // A recent-files entry is seeded as well, so the later digest check covers that section
        // too.
        settings.setValue("RecentFiles/1", folder + "/older.ser");
    }
    // Taken after the QSettings block has written the file, so both the digest and the time
    // describe the stored settings.
    const QByteArray digestBefore = FileDigest(settingsPath);
    ASSERT_FALSE(digestBefore.isEmpty());
    const QDateTime modifiedBefore = QFileInfo(settingsPath).lastModified();
    pty.ReleaseSlave();

    QProcess program;
    // A separate temporary folder that starts empty, so the check at the end sees only what the
    // run left behind.
    const QString temp = root.path() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(temp));
    QProcessEnvironment env = ProgramEnvironment(config, temp);
    program.setProcessEnvironment(env);
    // The program's standard error goes straight to the test's own output and is not read here.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(VELORIN_EXECUTABLE, { "-platform", "offscreen", serPath, "/p", "/q" });
    ASSERT_TRUE(program.waitForStarted(10000));

    // Every byte with the moment it arrived at the other end.
    std::string expected;
    // Thirteen bytes in all: 2 + 3 + 1 + 4 + 3.
    for (const Chunk& c : chunks)
        expected += c.data;
    std::string received;
    std::vector<Clock::time_point> arrival;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    // Reads in pieces of up to 256 bytes until every expected byte has come or 20 s have passed;
    // an empty poll or read just tries again.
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
        // Every byte of one read gets the same time, so arrival[i] stays the time of received[i].
        arrival.insert(arrival.end(), static_cast<size_t>(n), now);
    }
    // An exact match, so 0x00, 0x0a and 0xff must pass the terminal unaltered.
    ASSERT_EQ(received, expected);

    // Each record leaves at its own time (with the 50 ms tick, at the first tick at or after it),
    // so the gaps between records match the recorded gaps within a tick, plus room for a busy
    // machine.
    const double tickMs = 50.0;
    size_t index = 0;
    const Clock::time_point first = arrival[0];
    for (const Chunk& c : chunks) {
        // index is the sum of earlier chunk sizes (0, 2, 5, 6, 10), so this is the time from the
        // first byte to the first byte of this chunk.
        const double gapMs = std::chrono::duration<double, std::milli>(arrival[index] - first).count();
        // For example, the chunk at 100 hundredths must arrive between 1000 - 50 - 30 = 920 ms and
        // 1000 + 50 + 250 = 1300 ms after the first byte.
        const double recordedMs = c.hundredths * 10.0;
        EXPECT_GE(gapMs, recordedMs - tickMs - 30.0) << "record at " << recordedMs << " ms";
        EXPECT_LE(gapMs, recordedMs + tickMs + 250.0) << "record at " << recordedMs << " ms";
        index += c.data.size();
    }

    // The program ends by itself once the port is closed, and leaves the settings alone.
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The same digest and modification time show the settings file was neither rewritten nor
    // touched.
    EXPECT_EQ(FileDigest(settingsPath), digestBefore);
    EXPECT_EQ(QFileInfo(settingsPath).lastModified(), modifiedBefore);
    // The settings folder may hold only the settings file, hidden files included.
    EXPECT_EQ(QDir(config + "/Orvane").entryList(QDir::Files | QDir::Hidden), QStringList { "velorin.conf" });
    EXPECT_EQ(QDir(temp).entryList({ "velorin*" }, QDir::Files | QDir::Dirs | QDir::Hidden), QStringList {})
        << "the working data file and its folder are deleted at the end";

    // Nothing more was sent: loop playback was off.
    pollfd p { pty.Master(), POLLIN, 0 };
    // Waits 300 ms for any further byte; a loop would start again from the first record.
    if (::poll(&p, 1, 300) > 0) {
        char buf[64];
        const ssize_t n = ::read(pty.Master(), buf, sizeof buf);
        // A read giving nothing or an error, such as after the slave end is closed, still counts
        // as nothing sent.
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
        // 600 one-byte records 10 hundredths apart, the last at 59.9 s, so playback is still under
        // way when the program is terminated.
        for (unsigned n = 0; n < 600; ++n)
            bytes += SerRecord(n * 10, "x");
        ASSERT_TRUE(WriteWholeFile(serPath, bytes));
    }
    const QString config = root.path() + "/config";
    {
        QSettings settings(ProgramSettingsPath(config), QSettings::IniFormat);
        settings.setValue("Device/Port", QString::fromStdString(pty.SlavePath()));
    }
    pty.ReleaseSlave();
    const QString temp = root.path() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(temp));

    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(config, temp);
    // A state folder of its own and no runtime folder, so the check at the end sees whether
    // anything was kept there.
    env.insert("XDG_STATE_HOME", root.path() + "/state");
    env.remove("XDG_RUNTIME_DIR");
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
    // Exactly one working folder exists while playing, so its absence afterwards shows it was
    // removed.
    EXPECT_EQ(QDir(temp).entryList({ "velorin-*" }, QDir::Dirs).size(), 1);

    // On Unix, terminate sends SIGTERM.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // 143 is 128 + 15, the number of SIGTERM, and it comes as a normal exit rather than death by
    // the signal, so the program must catch the signal and exit by itself.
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
    ASSERT_TRUE(WriteWholeFile(serPath, SerRecord(0, "AB") + SerRecord(50, "")));
    const QString config = root.path() + "/config";
    {
        QSettings settings(ProgramSettingsPath(config), QSettings::IniFormat);
        // A port path that does not exist, so opening it fails with ENOENT, whose text the run
        // must print.
        settings.setValue("Device/Port", root.path() + "/no-such-port");
    }

    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(config, root.path());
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
    QProcessEnvironment env = ProgramEnvironment(root.path() + "/config", root.path());
    program.setProcessEnvironment(env);
    program.start(VELORIN_EXECUTABLE, { "-platform", "offscreen", missing, "/p", "/q" });
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    // The line joins the file's path and the system's text for the error after a fixed prefix.
    EXPECT_TRUE(errors.contains("velorin: Cannot open file: " + missing + ": No such file or directory"))
        << errors.toStdString();
}

// A script needs no settings file: port, speed and timing come from the command line, for
// this run only.
TEST(PlayAndQuit, TakesPortSpeedAndTimingFromTheCommandLineAndStoresNone)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    const QString serPath = root.path() + "/one.ser";
    ASSERT_TRUE(WriteWholeFile(serPath, SerRecord(0, "AB") + SerRecord(40, "CD") + SerRecord(80, "")));
    const QString config = root.path() + "/config";
    const QString settingsPath = ProgramSettingsPath(config);
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        // The stored port cannot be opened, so bytes can only arrive if --port overrides it.
        settings.setValue("Device/Port", root.path() + "/no-such-port");
    }
    const QByteArray digestBefore = FileDigest(settingsPath);
    pty.ReleaseSlave();

    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(config, root.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(VELORIN_EXECUTABLE,
        { "-platform", "offscreen", serPath, "/p", "/q", "--port", QString::fromStdString(pty.SlavePath()),
            "--baud", "115200", "--speed", "2", "--timing", "precise" });
    ASSERT_TRUE(program.waitForStarted(10000));
    std::string received;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    // Waits for the four data bytes of the two records; the third record is empty.
    while (received.size() < 4 && Clock::now() < deadline) {
        pollfd p { pty.Master(), POLLIN, 0 };
        char buf[16];
        const ssize_t n = ::poll(&p, 1, 100) > 0 ? ::read(pty.Master(), buf, sizeof buf) : 0;
        if (n > 0)
            received.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(received, "ABCD");
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitCode(), 0);
    // The same digest shows that none of the options was written into the settings.
    EXPECT_EQ(FileDigest(settingsPath), digestBefore);
}

TEST(PlayAndQuit, UnknownOptionsAndBadValuesEndWithTheUsageAndExitCode2)
{
    // Each line is wrong in one way: a misspelt option, a speed of 0, an unknown timing, a baud
    // that is not a number, and --port without a value.
    const QStringList lines[] = {
        { "--sped", "2" },
        { "a.ser", "/p", "/q", "--speed", "0" },
        { "--timing", "exact" },
        { "--baud", "fast" },
        { "--port" },
    };
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const QStringList& line : lines) {
        QProcess program;
        QProcessEnvironment env = ProgramEnvironment(root.path() + "/config", root.path());
        program.setProcessEnvironment(env);
        program.start(VELORIN_EXECUTABLE, QStringList { "-platform", "offscreen" } + line);
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
        EXPECT_EQ(program.exitCode(), 2) << line.join(' ').toStdString();
        EXPECT_TRUE(program.readAllStandardError().contains("usage: velorin"))
            << line.join(' ').toStdString();
    }
    // Runs that refuse their arguments must not create the settings file under the config folder.
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/config/Orvane/velorin.conf"));
}

} // namespace

namespace {

// exitCode stays -1 unless the program exited normally; seconds runs from just before the fork
// until the child has been reaped.
struct RawRun {
    int exitCode = -1;
    std::string errors;
    double seconds = 0.0;
};

// Runs the program with argument bytes exactly as given (QProcess would re-encode a name that is
// not UTF-8), draining the pseudo-terminal's far end, if any, while it runs; killed after 20 s.
RawRun RunProgram(const std::vector<std::string>& arguments, const QString& root, int drain = -1)
{
    RawRun run;
    int errPipe[2];
    // If the pipe cannot be made, the defaults are returned and nothing is run.
    if (::pipe(errPipe) != 0)
        return run;
    const std::string config = (root + "/config").toStdString();
    const std::string temp = root.toStdString();
    // execv takes a null-terminated array of mutable char pointers, so the arguments are copied
    // into strings that outlive the call and their buffers are pointed at.
    std::vector<char*> argv;
    std::string exe = VELORIN_EXECUTABLE;
    argv.push_back(exe.data());
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const Clock::time_point started = Clock::now();
    const pid_t child = ::fork();
    // In the child, standard error goes into the pipe and only the config and temporary folders
    // are set. QT_QPA_PLATFORM is removed so the platform comes from -platform alone. A failed
    // exec exits with 127.
    if (child == 0) {
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(errPipe[0]);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("TMPDIR", temp.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(errPipe[1]);
    const Clock::time_point deadline = started + std::chrono::seconds(20);
    bool open = true;
    // Reading stops at end of file on the pipe, which can only come because the parent closed its
    // write end, or at the 20 s deadline.
    while (open && Clock::now() < deadline) {
        // With no drain, the second entry holds -1 and is left out by passing a count of 1.
        pollfd fds[2] = { { errPipe[0], POLLIN, 0 }, { drain, POLLIN, 0 } };
        if (::poll(fds, drain >= 0 ? 2 : 1, 100) <= 0)
            continue;
        char buf[512];
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(errPipe[0], buf, sizeof buf);
            if (n > 0)
                run.errors.append(buf, static_cast<size_t>(n));
            else
                open = false;
        }
        // Bytes at the far end are read and thrown away, so the terminal's buffer cannot fill and
        // stall the program's writes.
        if (drain >= 0 && (fds[1].revents & POLLIN) != 0)
            static_cast<void>(::read(drain, buf, sizeof buf));
    }
    ::close(errPipe[0]);
    // Still open at the deadline: the child is killed, so the waitpid below cannot hang.
    if (open)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

// Nothing that is not a recording keeps a headless run waiting: each ends at once, with exit code
// 1 and a line naming the file and what is wrong with it.
TEST(PlayAndQuit, EndsAtOnceWhenTheFileIsNoRecording)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string fifo = (root.path() + "/pipe.ser").toStdString();
    // A FIFO: opening it to read would wait for a writer, so this case shows the run ends quickly
    // even so.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = (root.path() + "/notes.txt").toStdString();
    WriteFileBytes(text, "1.00 41 42\n2.00 43\n");
    const struct {
        std::string file;
        std::string line;
    } cases[] = {
        { "/dev/zero", "velorin: Cannot open file: /dev/zero: not a regular file\n" },
        { fifo, "velorin: Cannot open file: " + fifo + ": not a regular file\n" },
        { text,
            "velorin: Cannot open file: " + text
                + ": not a Velorin recording (use File > Import for other formats)\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RawRun run = RunProgram({ "-platform", "offscreen", c.file, "/p", "/q" }, root.path());
        EXPECT_EQ(run.exitCode, 1);
        // Under 15 s, below RunProgram's 20 s kill, so a hang shows up as a failure here.
        EXPECT_LT(run.seconds, 15.0);
        EXPECT_NE(run.errors.find(c.line), std::string::npos) << run.errors;
    }
}

// A file whose name is not UTF-8 plays from the command line, and --verbose says where it went.
TEST(PlayAndQuit, VerboseNamesTheFileTheDeviceAndTheSettings)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    const std::string file = (root.path() + "/caf\xe9.ser").toStdString();
    const QByteArray bytes = SerRecord(0, "AB") + SerRecord(10, "");
    WriteFileBytes(file, std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    {
        QSettings settings(ProgramSettingsPath(root.path() + "/config"), QSettings::IniFormat);
        settings.setValue("Device/Port", QString::fromStdString(pty.SlavePath()));
        settings.setValue("Device/Baud", 115200);
    }
    pty.ReleaseSlave();
    // The master end is passed as the drain, so the played bytes are read away while the run
    // lasts.
    const RawRun run
        = RunProgram({ "-platform", "offscreen", "--verbose", file, "/p", "/q" }, root.path(), pty.Master());
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // The line names the file, the port and the serial settings: 115200 baud, 8 data bits, no
    // parity, 1 stop bit.
    EXPECT_NE(run.errors.find("velorin: playing " + file + " into " + pty.SlavePath() + " at 115200,8,N,1\n"),
        std::string::npos)
        << run.errors;
}

// A recording of 3 MB/s (120 records of 250 bytes a hundredth) played through a
// pseudo-terminal arrives whole and in order in both timings; the rate itself is the
// playback_rate benchmark's.
TEST(PlayAndQuit, AFastRecordingArrivesWholeAndInOrder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString serPath = root.path() + "/fast.ser";
    std::string expected;
    {
        QByteArray bytes;
        unsigned long offset = 0;
        // 50 steps of one hundredth each, with 120 records of 250 bytes per step: 30,000 bytes a
        // hundredth, 1,500,000 bytes in all.
        for (unsigned t = 0; t < 50; ++t) {
            for (int r = 0; r < 120; ++r) {
                std::string data(250, '\0');
                for (char& c : data) {
                    // The pattern is built from a running offset, so a lost, doubled or swapped
                    // piece changes the sequence.
                    c = static_cast<char>((offset * 131u + (offset >> 8)) & 0xff);
                    ++offset;
                }
                bytes += SerRecord(t, data);
                expected += data;
            }
        }
        // The end record at 50 comes after the last data step at 49.
        bytes += SerRecord(50, "");
        ASSERT_TRUE(WriteWholeFile(serPath, bytes));
    }
    // Each timing gets a new pty, so nothing from the first run can be read in the second.
    for (const char* timing : { "precise", "tick" }) {
        SCOPED_TRACE(timing);
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        pty.ReleaseSlave();
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(root.path() + "/config", root.path()));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(VELORIN_EXECUTABLE,
            { "-platform", "offscreen", serPath, "/p", "/q", "--port",
                QString::fromStdString(pty.SlavePath()), "--baud", "4000000", "--timing", timing });
        ASSERT_TRUE(program.waitForStarted(10000));
        std::string received;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(90);
        while (received.size() < expected.size() && Clock::now() < deadline) {
            pollfd p { pty.Master(), POLLIN, 0 };
            char buf[4096];
            const ssize_t n = ::poll(&p, 1, 100) > 0 ? ::read(pty.Master(), buf, sizeof buf) : 0;
            if (n > 0)
                received.append(buf, static_cast<size_t>(n));
        }
        // The size is checked first, and the bytes are then compared as one bool, so a failure
        // does not print 1.5 MB of data.
        ASSERT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the bytes arrived out of order";
        ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
        EXPECT_EQ(program.exitCode(), 0);
    }
}
