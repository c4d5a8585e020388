#include "childprocess.h"
#include "ptypair.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string CLI = VELORIN_CLI;

// A .ser record as the file stores it: marker, hundredths (little-endian), count, data, newline.
std::string SerRecord(uint32_t hundredths, const std::string& data)
{
    std::string bytes = "\x53\x01";
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((hundredths >> (8 * i)) & 0xFF);
    bytes += static_cast<char>(data.size());
    return bytes + data + "\x0a";
}

std::string ReadFile(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The records of `velorin-cli cat`: time and the bytes of each line.
struct Line {
    double time;
    std::string bytes;
};

std::vector<Line> ParseCat(const std::string& text)
{
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        if (row.empty() || row[0] == '#')
            continue;
        std::istringstream fields(row);
        Line line {};
        fields >> line.time;
        std::string hex;
        while (fields >> hex)
            line.bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
        lines.push_back(line);
    }
    return lines;
}

std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return bytes;
}

// Until someone opens the slave of a released pair the master reports a hang-up.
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

// Reads a port until `count` bytes came, the other end hung up, or 20 s passed.
std::string ReadPort(int fd, size_t count)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

const std::string FIXTURE = SerRecord(0, "AB") + SerRecord(29, "C")
    + SerRecord(150, std::string("\x00\xff", 2)) + SerRecord(200, "");

class Cli : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
        WriteText(Path("a.ser"), FIXTURE);
    }

    std::vector<std::string> Env() const { return { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") }; }
    ProgramResult Run(const std::vector<std::string>& args) const { return RunProgram(CLI, args, Env()); }
    std::string Link() const { return Path("run/velorin/tty"); }
};

TEST_F(Cli, InfoAndCatTellWhatARecordingHolds)
{
    const ProgramResult cat = Run({ "cat", Path("a.ser") });
    EXPECT_EQ(cat.code, 0) << cat.err;
    EXPECT_EQ(cat.out, "0.000000 41 42\n0.290000 43\n1.500000 00 FF\n2.000000\n");

    const ProgramResult info = Run({ "info", Path("a.ser") });
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.out,
        Path("a.ser")
            + ": 2.00 s, 4 records, 5 bytes, mean 2 bytes/s, peak 3 bytes/s at 0 s, longest gap 1.21 s at "
              "0.29 s, "
              "1 empty record(s)\n");

    const ProgramResult json = Run({ "info", "--json", Path("a.ser") });
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out,
        "{\"file\": \"" + Path("a.ser")
            + "\", \"duration\": 2.000000, \"records\": 4, \"bytes\": 5, \"empty_records\": 1, "
              "\"mean_rate\": 2.500, "
              "\"peak_rate\": 3, \"peak_second\": 0.000000, \"longest_gap\": 1.210000, "
              "\"longest_gap_start\": "
              "0.290000}\n");
}

TEST_F(Cli, SerToTextAndBackGivesTheSameFile)
{
    const std::string fixtures[] = {
        FIXTURE,
        std::string(),
        SerRecord(0, Pattern(255)) + SerRecord(1, "") + SerRecord(1030001, "late")
            + SerRecord(4294967295u, "x"),
    };
    for (const std::string& fixture : fixtures) {
        WriteText(Path("in.ser"), fixture);
        const ProgramResult toText = Run({ "convert", Path("in.ser"), Path("mid.txt") });
        ASSERT_EQ(toText.code, 0) << toText.err;
        const ProgramResult back = Run({ "convert", "--format", "ser", Path("mid.txt"), Path("out.bin") });
        ASSERT_EQ(back.code, 0) << back.err;
        EXPECT_EQ(ReadFile(Path("out.bin")), fixture);
        // The text is the one the text plugin writes, and cat writes the same lines.
        const ProgramResult cat = Run({ "cat", Path("in.ser") });
        EXPECT_EQ(ReadFile(Path("mid.txt")),
            "# Velorin text recording: time in seconds, then the data bytes in hex\n" + cat.out);
    }
}

TEST_F(Cli, AFileThatCannotBeReadOrWrittenFailsWithOneLine)
{
    WriteText(Path("bad.txt"), "0.5 41\n1.0 4G\n");
    WriteText(Path("keep.ser"), "old");
    ASSERT_EQ(::mkdir(Path("folder.ser").c_str(), 0700), 0);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "cat", Path("missing.ser") },
            "velorin-cli: " + Path("missing.ser") + ": No such file or directory\n" },
        { { "info", Path("folder.ser") }, "velorin-cli: " + Path("folder.ser") + ": not a regular file\n" },
        { { "convert", Path("a.ser"), Path("out.xyz") },
            "velorin-cli: " + Path("out.xyz")
                + ": cannot tell the format from the name (.velorin, .ser or .txt); name it with --format or "
                  "--from\n" },
        { { "convert", Path("a.ser"), Path("out.x"), "--format", "nosuch" },
            "velorin-cli: no format named nosuch\n" },
        { { "convert", Path("a.ser"), Path("nofolder/out.ser") },
            "velorin-cli: " + Path("nofolder/out.ser") + ": No such file or directory\n" },
        { { "convert", Path("bad.txt"), Path("keep.ser") },
            "textplugin: " + Path("bad.txt") + ", line 2: data byte 1 is not two hex digits\nvelorin-cli: "
                + Path("bad.txt") + ", line 2: data byte 1 is not two hex digits\n" },
        { { "play", Path("a.ser"), "--port", Path("no-such-tty") },
            "velorin-cli: cannot open " + Path("no-such-tty") + ": No such file or directory\n" },
    };
    for (const auto& c : cases) {
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(result.code, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(result.err, c.message);
    }
    EXPECT_EQ(ReadFile(Path("keep.ser")), "old") << "a failed conversion leaves the old file";
    EXPECT_FALSE(Exists(Path("out.xyz")));

    const ProgramResult usage = Run({ "play", Path("a.ser") });
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err.substr(0, usage.err.find('\n')), "velorin-cli: play needs --port PATH or --virtual");
    EXPECT_NE(usage.err.find("usage: velorin-cli "), std::string::npos);
}

// Every byte sent before the stop is in the file, in order, stamped in order, and the recording
// ends with its end marker.
TEST_F(Cli, RecordKeepsEveryByteWhenStoppedBySignal)
{
    for (const int stop : { SIGINT, SIGTERM }) {
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        pty.ReleaseSlave();
        ChildProcess record;
        ASSERT_TRUE(
            record.Start(CLI, { "record", "--port", pty.SlavePath(), "-o", Path("rec.txt"), "-q" }, Env()));
        ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
        const std::string first = "hello";
        const std::string second = Pattern(3000);
        ASSERT_TRUE(pty.WriteMaster(first));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(pty.WriteMaster(second));
        std::this_thread::sleep_for(200ms);
        record.Signal(stop);
        ASSERT_EQ(record.Wait(20000), 0) << record.Err();

        const std::vector<Line> lines = ParseCat(ReadFile(Path("rec.txt")));
        ASSERT_GE(lines.size(), 3u);
        std::string bytes;
        for (size_t i = 0; i < lines.size(); ++i) {
            bytes += lines[i].bytes;
            if (i > 0) {
                EXPECT_GE(lines[i].time, lines[i - 1].time);
            }
        }
        EXPECT_EQ(bytes, first + second);
        EXPECT_TRUE(lines.back().bytes.empty()) << "end marker";
        // The pause before the second write shows in the stamps (bounds left wide for a busy machine).
        EXPECT_GE(lines[1].time - lines[0].time, 0.2);
    }
}

TEST_F(Cli, RecordEndsByItselfAfterTheDuration)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    ChildProcess record;
    ASSERT_TRUE(record.Start(
        CLI, { "record", "--port", pty.SlavePath(), "-o", Path("rec.ser"), "--duration", "0.5" }, Env()));
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
    ASSERT_TRUE(pty.WriteMaster("abc"));
    ASSERT_EQ(record.Wait(20000), 0) << record.Err();
    const std::string saved = ReadFile(Path("rec.ser"));
    ASSERT_GE(saved.size(), 8u);
    EXPECT_EQ(saved.substr(saved.size() - 8), SerRecord(50, "")) << "end marker at the duration";
    EXPECT_NE(saved.find("abc"), std::string::npos);
}

TEST_F(Cli, RecordSavesWhatCameWhenThePortIsLostAndFails)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    ChildProcess record;
    ASSERT_TRUE(record.Start(CLI, { "record", "--port", pty.SlavePath(), "-o", Path("rec.txt") }, Env()));
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
    ASSERT_TRUE(pty.WriteMaster("before the end"));
    std::this_thread::sleep_for(200ms);
    pty.CloseMaster();
    EXPECT_EQ(record.Wait(20000), 1);
    EXPECT_EQ(record.Err().rfind("velorin-cli: port " + pty.SlavePath() + " lost: ", 0), 0u) << record.Err();
    std::string bytes;
    for (const Line& line : ParseCat(ReadFile(Path("rec.txt"))))
        bytes += line.bytes;
    EXPECT_EQ(bytes, "before the end");
}

TEST_F(Cli, PlaySendsEveryRecordInOrderInBothTimings)
{
    for (const char* timing : { "precise", "tick" }) {
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        pty.ReleaseSlave();
        const ProgramResult result = [&] {
            ChildProcess play;
            play.Start(CLI,
                { "play", Path("a.ser"), "--port", pty.SlavePath(), "--timing", timing, "--speed", "4" },
                Env());
            EXPECT_TRUE(WaitForSlaveOpen(pty.Master()));
            const std::string got = ReadPort(pty.Master(), 5);
            EXPECT_EQ(got, std::string("ABC\x00\xff", 5)) << timing;
            ProgramResult r;
            r.code = play.Wait(20000);
            r.err = play.Err();
            return r;
        }();
        EXPECT_EQ(result.code, 0) << timing << ": " << result.err;
    }
}

TEST_F(Cli, VirtualPortPrintsAPathAReaderCanUseAndALinkToIt)
{
    ChildProcess play;
    ASSERT_TRUE(play.Start(CLI, { "play", Path("a.ser"), "--virtual", "--speed", "4" }, Env()));
    const std::string path = play.FirstLine(20000);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << play.Err();
    char target[256] = {};
    ASSERT_GT(::readlink(Link().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path);

    const int port = ::open(Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0);
    EXPECT_EQ(ReadPort(port, 5), std::string("ABC\x00\xff", 5));
    EXPECT_EQ(play.Wait(20000), 0) << play.Err();
    ::close(port);
    EXPECT_FALSE(Exists(Link())) << "the link goes with the port";
}

TEST_F(Cli, VirtualPortStopsCleanlyOnSignals)
{
    // Stopped while it still waits for the other side.
    {
        ChildProcess play;
        ASSERT_TRUE(play.Start(CLI, { "play", Path("a.ser"), "--virtual" }, Env()));
        ASSERT_FALSE(play.FirstLine(20000).empty());
        play.Signal(SIGINT);
        EXPECT_EQ(play.Wait(20000), 0) << play.Err();
        EXPECT_FALSE(Exists(Link()));
    }
    // A looping playback runs until it is stopped.
    {
        ChildProcess play;
        ASSERT_TRUE(
            play.Start(CLI, { "play", Path("a.ser"), "--virtual", "--loop", "--speed", "16" }, Env()));
        const std::string path = play.FirstLine(20000);
        const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(port, 0);
        EXPECT_EQ(ReadPort(port, 15),
            std::string("ABC\x00\xff", 5) + std::string("ABC\x00\xff", 5) + std::string("ABC\x00\xff", 5));
        play.Signal(SIGTERM);
        EXPECT_EQ(play.Wait(20000), 0) << play.Err();
        ::close(port);
    }
}

// The other side closing a virtual port ends a recording as a normal end.
TEST_F(Cli, RecordOnAVirtualPortEndsWhenTheOtherSideCloses)
{
    ChildProcess record;
    ASSERT_TRUE(record.Start(CLI, { "record", "--virtual", "-o", Path("answer.ser") }, Env()));
    const std::string path = record.FirstLine(20000);
    ASSERT_FALSE(path.empty()) << record.Err();
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    ASSERT_EQ(::write(port, "answer", 6), 6);
    std::this_thread::sleep_for(100ms);
    ::close(port);
    EXPECT_EQ(record.Wait(20000), 0) << record.Err();
    EXPECT_NE(ReadFile(Path("answer.ser")).find("answer"), std::string::npos);
}

} // namespace
