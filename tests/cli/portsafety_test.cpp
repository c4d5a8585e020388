// The companion program at both ends of a port, as a CI job uses it: every byte recorded or
// delivered (or the loss counted, with exit 1), no endless wait, the port used by it alone.
#include "childprocess.h"
#include "ptypair.h"
#include "scratchdir.h"
#include "serialdevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string CLI = VELORIN_CLI;

// One .ser record: marker, hundredths (little-endian), count, data, newline.
std::string SerRecord(uint32_t hundredths, const std::string& data)
{
    std::string bytes = "\x53\x01";
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((hundredths >> (8 * i)) & 0xFF);
    bytes += static_cast<char>(data.size());
    return bytes + data + "\x0a";
}

std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return bytes;
}

// `bytes` as records of 255 at time 0, then the end marker at 0.01 s.
std::string SerOf(const std::string& bytes)
{
    std::string file;
    for (size_t i = 0; i < bytes.size(); i += 255)
        file += SerRecord(0, bytes.substr(i, 255));
    return file + SerRecord(1, "");
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads `fd` in bites of `bite` bytes, one bite every `pause`, until `count` came or 60 s passed.
std::string ReadSlowly(int fd, size_t count, size_t bite, std::chrono::milliseconds pause)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, std::min(bite, sizeof buffer));
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        std::this_thread::sleep_for(pause);
    }
    return got;
}

bool WaitForSlaveOpen(int master)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p { master, 0, 0 };
        if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0)
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

class PortSafety : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
    }

    std::vector<std::string> Env() const { return { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") }; }
    ProgramResult Run(const std::vector<std::string>& args) const { return RunProgram(CLI, args, Env()); }

    // The data bytes of a recording, through `velorin-cli cat`.
    std::string Recorded(const std::string& path) const
    {
        const ProgramResult cat = Run({ "cat", path });
        EXPECT_EQ(cat.code, 0) << cat.err;
        std::string bytes;
        std::istringstream in(cat.out);
        std::string row;
        while (std::getline(in, row)) {
            std::istringstream fields(row);
            double time = 0;
            fields >> time;
            std::string hex;
            while (fields >> hex)
                bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
        }
        return bytes;
    }
};

// The other side writes a burst and closes at once: every byte is in the recording.
TEST_F(PortSafety, ABurstWrittenJustBeforeClosingIsRecordedWhole)
{
    for (const size_t size : { size_t(4096), size_t(19592), size_t(100000) }) {
        ChildProcess record;
        ASSERT_TRUE(record.Start(CLI, { "record", "--virtual", "-o", Path("burst.ser"), "-q" }, Env()));
        const std::string path = record.FirstLine(20000);
        ASSERT_FALSE(path.empty()) << record.Err();
        const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(port, 0);
        const std::string sent = Pattern(size);
        ASSERT_TRUE(WriteAll(port, sent));
        ::close(port);
        ASSERT_EQ(record.Wait(60000), 0) << size << ": " << record.Err();
        const std::string got = Recorded(Path("burst.ser"));
        EXPECT_EQ(got.size(), size);
        EXPECT_TRUE(got == sent) << size;
    }
}

// Play lets go of a virtual port only once the other side has read everything, however slowly.
TEST_F(PortSafety, PlayWaitsUntilASlowReaderHasEveryByte)
{
    const struct {
        size_t size;
        size_t bite;
        std::chrono::milliseconds pause;
    } cases[] = {
        { 16, 4, 50ms },
        { 30000, 1000, 10ms },
    };
    for (const auto& c : cases) {
        const std::string sent = Pattern(c.size);
        WriteText(Path("out.ser"), SerOf(sent));
        ChildProcess play;
        ASSERT_TRUE(play.Start(CLI, { "play", Path("out.ser"), "--virtual", "-q" }, Env()));
        const std::string path = play.FirstLine(20000);
        ASSERT_FALSE(path.empty()) << play.Err();
        const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(port, 0);
        const std::string got = ReadSlowly(port, c.size, c.bite, c.pause);
        EXPECT_EQ(play.Wait(60000), 0) << c.size << ": " << play.Err();
        ::close(port);
        EXPECT_EQ(got.size(), c.size);
        EXPECT_TRUE(got == sent) << c.size;
    }
}

// A reader that never reads: after the drain timeout the run fails and says how much it missed.
TEST_F(PortSafety, PlayCountsWhatTheOtherSideNeverReadAndFails)
{
    const std::string sent = Pattern(30000);
    WriteText(Path("out.ser"), SerOf(sent));
    for (const char* timing : { "precise", "tick" }) {
        ChildProcess play;
        ASSERT_TRUE(play.Start(CLI,
            { "play", Path("out.ser"), "--virtual", "--drain-timeout", "0.5", "--timing", timing, "-q" },
            Env()));
        const std::string path = play.FirstLine(20000);
        ASSERT_FALSE(path.empty()) << play.Err();
        const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(port, 0);
        EXPECT_EQ(play.Wait(60000), 1) << timing;
        ::close(port);
        EXPECT_NE(play.Err().find(" 30000 bytes"), std::string::npos) << timing << ": " << play.Err();
        EXPECT_EQ(play.Err().rfind("velorin-cli: the other side ", 0), 0u) << play.Err();
    }
}

// The port is set up before the other side can open it; modes the software sets right after
// opening stay.
TEST_F(PortSafety, ModesTheSoftwareSetsAsItOpensThePortStay)
{
    WriteText(Path("a.ser"), SerRecord(0, "AB") + SerRecord(30, "C") + SerRecord(40, ""));
    ChildProcess play;
    ASSERT_TRUE(play.Start(CLI, { "play", Path("a.ser"), "--virtual", "--baud", "19200", "-q" }, Env()));
    const std::string path = play.FirstLine(20000);
    ASSERT_FALSE(path.empty()) << play.Err();
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0);
    PortTermios line {};
    ASSERT_EQ(PortGetTermios(port, &line), 0);
    EXPECT_EQ(line.c_ospeed, 19200u) << "set before the other side came";
    EXPECT_EQ(line.c_lflag & ICANON, 0u);

    termios tio {};
    ASSERT_EQ(::tcgetattr(port, &tio), 0);

    ::cfsetspeed(&tio, B57600);
    tio.c_cc[VMIN] = 3;
    tio.c_cc[VTIME] = 2;
    ASSERT_EQ(::tcsetattr(port, TCSANOW, &tio), 0);
    // The first record arrives once the program has opened its end: the modes are looked at then.
    EXPECT_EQ(ReadSlowly(port, 3, 8, 1ms), "ABC");
    PortTermios after {};
    ASSERT_EQ(PortGetTermios(port, &after), 0);
    EXPECT_EQ(after.c_ospeed, 57600u);
    EXPECT_EQ(after.c_cc[VMIN], 3);
    EXPECT_EQ(after.c_cc[VTIME], 2);
    EXPECT_EQ(play.Wait(20000), 0) << play.Err();
    ::close(port);
}

// Every wait has an end a script can set.
TEST_F(PortSafety, WaitsEndAsTheTimeoutsSay)
{
    enum Peer { NOBODY, SILENT, SENDS };
    const std::string out = Path("out.ser");
    WriteText(Path("a.ser"), SerRecord(0, "AB") + SerRecord(10, ""));
    const struct {
        std::vector<std::string> args;
        Peer peer;
        int code;
        std::string message; // the start of standard error; empty: nothing
        std::string recorded; // "-": the old output is left as it was
    } cases[] = {
        { { "record", "--virtual", "-o", out, "--open-timeout", "0.5" }, NOBODY, 1,
            "velorin-cli: nobody opened the virtual port ", "-" },
        { { "record", "--virtual", "-o", out, "--duration", "0.5" }, NOBODY, 1,
            "velorin-cli: nobody opened the virtual port ", "-" },
        { { "play", Path("a.ser"), "--virtual", "--open-timeout", "0.5" }, NOBODY, 1,
            "velorin-cli: nobody opened the virtual port ", "-" },
        { { "record", "--virtual", "-o", out, "--idle-timeout", "0.5" }, SENDS, 0, "", "abc" },
        { { "record", "--virtual", "-o", out, "--idle-timeout", "0.5" }, SILENT, 0, "", "" },
        { { "record", "--virtual", "-o", out, "--idle-timeout", "0.5", "--fail-if-empty" }, SILENT, 1,
            "velorin-cli: nothing was recorded on ", "-" },
        { { "record", "--virtual", "-o", out, "--duration", "0.5", "--fail-if-empty" }, SENDS, 0, "", "abc" },
    };
    for (const auto& c : cases) {
        WriteText(out, "old");
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        ChildProcess run;
        ASSERT_TRUE(run.Start(CLI, args, Env()));
        const std::string path = run.FirstLine(20000);
        ASSERT_FALSE(path.empty()) << run.Err();
        int port = -1;
        if (c.peer != NOBODY) {
            port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(port, 0);
            if (c.peer == SENDS) {
                ASSERT_TRUE(WriteAll(port, "abc"));
            }
        }
        // The other side stays; the run must end by itself.
        EXPECT_EQ(run.Wait(30000), c.code)
            << args[0] << " " << args[3] << " " << args[4] << ": " << run.Err();
        if (port >= 0)
            ::close(port);
        if (c.message.empty()) {
            EXPECT_EQ(run.Err(), "");
        } else {
            EXPECT_EQ(run.Err().rfind(c.message, 0), 0u) << run.Err();
        }
        if (c.recorded == "-") {
            EXPECT_EQ(ReadBytes(out).size(), 3u) << args[4] << ": the old output stays";
        } else {
            EXPECT_EQ(Recorded(out), c.recorded) << args[4];
        }
    }
}

// An output that cannot be written is found before the port is opened or offered.
TEST_F(PortSafety, ABadOutputIsRefusedBeforeRecording)
{
    WriteText(Path("a-file"), "x");
    ASSERT_EQ(::mkdir(Path("folder.ser").c_str(), 0700), 0);
    const struct {
        std::string output;
        std::string reason;
    } cases[] = {
        { Path("nofolder/out.txt"), strerror(ENOENT) },
        { Path("a-file/out.ser"), strerror(ENOTDIR) },
        { Path("folder.ser"), strerror(EISDIR) },
    };
    for (const auto& c : cases) {
        const ProgramResult result = Run({ "record", "--virtual", "-o", c.output, "--duration", "30" });
        EXPECT_EQ(result.code, 1) << c.output;
        EXPECT_EQ(result.out, "") << "no port was offered";
        EXPECT_EQ(result.err, "velorin-cli: " + c.output + ": " + c.reason + "\n");
    }
}

// A recording whose save fails at the end is kept, and the message says where.
TEST_F(PortSafety, ARecordingThatCannotBeSavedIsKept)
{
    ASSERT_EQ(::mkdir(Path("gone").c_str(), 0700), 0);
    ChildProcess record;
    ASSERT_TRUE(record.Start(CLI, { "record", "--virtual", "-o", Path("gone/out.ser"), "-q" }, Env()));
    const std::string path = record.FirstLine(20000);
    ASSERT_FALSE(path.empty()) << record.Err();
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    ASSERT_TRUE(WriteAll(port, "keep me"));
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::rmdir(Path("gone").c_str()), 0);
    ::close(port);
    EXPECT_EQ(record.Wait(20000), 1);
    const std::string marker = "; the recording is kept in ";
    const std::string::size_type at = record.Err().find(marker);
    ASSERT_NE(at, std::string::npos) << record.Err();
    EXPECT_EQ(record.Err().rfind("velorin-cli: " + Path("gone/out.ser") + ": ", 0), 0u) << record.Err();
    std::string kept = record.Err().substr(at + marker.size());
    kept.erase(kept.find('\n'));
    EXPECT_EQ(Recorded(kept), "keep me");
}

// Opens `path` as another program would; as root (who passes the exclusive mark) from a child
// that has given up its rights first. The errno, or 0 when the open worked.
int OpenAsAnotherProgram(const std::string& path)
{
    if (::geteuid() != 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    }
    ::chmod(path.c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd < 0 ? errno : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port is this program's alone while it records: a second opener is refused, and a second
// run of the program names the holder.
TEST_F(PortSafety, ASecondOpenerIsRefusedAndTheHolderNamed)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    const std::string lockFile = "/var/lock/LCK.." + pty.SlavePath().substr(pty.SlavePath().rfind('/') + 1);
    {
        ChildProcess record;
        ASSERT_TRUE(
            record.Start(CLI, { "record", "--port", pty.SlavePath(), "-o", Path("a.ser"), "-q" }, Env()));
        ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
        std::this_thread::sleep_for(100ms);

        EXPECT_EQ(OpenAsAnotherProgram(pty.SlavePath()), EBUSY);
        const ProgramResult second = Run({ "record", "--port", pty.SlavePath(), "-o", Path("b.ser"), "-q" });
        EXPECT_EQ(second.code, 1);
        EXPECT_TRUE(std::regex_match(second.err,
            std::regex("velorin-cli: cannot open " + pty.SlavePath() + ": " + strerror(EBUSY)
                + " \\(in use by velorin-cli \\(pid [0-9]+\\)\\)\n")))
            << second.err;
        EXPECT_FALSE(Exists(Path("b.ser")));
        if (::access("/var/lock/", W_OK) == 0) {
            EXPECT_TRUE(Exists(lockFile)) << "the lock file terminal programs look for";
        }

        ASSERT_TRUE(pty.WriteMaster("mine"));
        std::this_thread::sleep_for(200ms);
        record.Signal(SIGINT);
        EXPECT_EQ(record.Wait(20000), 0) << record.Err();
        EXPECT_EQ(Recorded(Path("a.ser")), "mine");
    }
    EXPECT_FALSE(Exists(lockFile));
    EXPECT_EQ(OpenAsAnotherProgram(pty.SlavePath()), 0) << "free again once the program let go";
}

} // namespace
