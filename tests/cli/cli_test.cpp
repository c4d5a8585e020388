#include "childprocess.h"
#include "ptypair.h"
#include "scratchdir.h"
#include "scratchfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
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
    // Once converted with exit 0 into a recording of 85,899,344 s.
    WriteText(Path("backwards.txt"), "0.5 41\n1.0 42\n0.25 43\n");
    // Nobody writes into it: reading it would wait for ever.
    ASSERT_EQ(::mkfifo(Path("pipe.txt").c_str(), 0600), 0);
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
                + ": cannot tell the format from the name (.ser or .txt); name it with --format or "
                  "--from\n" },
        { { "convert", Path("a.ser"), Path("out.x"), "--format", "nosuch" },
            "velorin-cli: no format named nosuch\n" },
        { { "convert", Path("a.ser"), Path("nofolder/out.ser") },
            "velorin-cli: " + Path("nofolder/out.ser") + ": No such file or directory\n" },
        // The plugin's reason, once.
        { { "convert", Path("bad.txt"), Path("keep.ser") },
            "velorin-cli: " + Path("bad.txt") + ", line 2: data byte 1 is not two hex digits\n" },
        { { "convert", Path("backwards.txt"), Path("keep.ser") },
            "velorin-cli: " + Path("backwards.txt") + ", line 3: the time goes back from the line before\n" },
        { { "info", Path("pipe.txt") }, "velorin-cli: " + Path("pipe.txt") + ": not a regular file\n" },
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

namespace {

// The companion with the fixture plugin installed as the user's own plugin, in a folder chain
// nobody else can write to (the build tree; /tmp is not such a place).
class CliPlugins : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        ASSERT_TRUE(m_data.IsValid());
        const std::string folder = m_data.Path("velorin/plugins");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(VELORIN_FIXTURE_PLUGIN, folder + "/fx.so");
        for (std::filesystem::path p = folder + "/fx.so"; p.string().size() > m_data.Root().size();
             p = p.parent_path())
            std::filesystem::permissions(p,
                std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                std::filesystem::perm_options::remove);
    }
    ProgramResult RunWith(const std::vector<std::string>& args, std::vector<std::string> env = {}) const
    {
        std::vector<std::string> all = Env();
        all.push_back("XDG_DATA_HOME=" + m_data.Root());
        all.push_back("VELORIN_PLUGIN_TIMEOUT=1");
        all.insert(all.end(), env.begin(), env.end());
        return RunProgram(CLI, args, all);
    }

    ScratchDir m_data { VELORIN_CLI_SCRATCH_BASE };
};

} // namespace

// A plugin that crashes, hangs or overflows in its file functions is named in one line, the run
// fails, and the file an export would have replaced is as it was.
TEST_F(CliPlugins, APluginThatFailsIsNamedAndTheOldFileStays)
{
    const std::string killed = "velorin-cli: The plugin fx.so stopped: it was killed by signal 11";
    const std::string hung = "velorin-cli: The plugin fx.so stopped: it did not answer within 1 s.\n";
    const struct {
        std::vector<std::string> args;
        std::string message; // the start of it
        const char* kept;
    } cases[] = {
        { { "convert", "--from", "fx", Path("crash-open.bin"), Path("out.ser") }, killed, "out.ser" },
        { { "convert", "--from", "fx", Path("crash-read.bin"), Path("out.ser") }, killed, "out.ser" },
        { { "convert", "--from", "fx", Path("hang-read.bin"), Path("out.ser") }, hung, "out.ser" },
        { { "convert", "--format", "fx", Path("a.ser"), Path("crash-write.bin") }, killed,
            "crash-write.bin" },
        { { "convert", "--format", "fx", Path("a.ser"), Path("hang-close.bin") }, hung, "hang-close.bin" },
        { { "convert", "--format", "fx", Path("a.ser"), Path("fail-close.bin") },
            "velorin-cli: fixture could not close the file\n", "fail-close.bin" },
        { { "convert", "--format", "fx", Path("a.ser"), Path("refuse-write.bin") },
            "velorin-cli: fixture refused record 2\n", "refuse-write.bin" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3] + " " + c.args[4]);
        for (const std::string& name : { c.args[3], c.args[4] }) {
            if (name != Path("a.ser"))
                WriteText(name, "the old file");
        }
        const ProgramResult result = RunWith(c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(ReadFile(Path(c.kept)), "the old file");
    }
}

TEST_F(CliPlugins, APluginMissingAFunctionIsRefusedByName)
{
    WriteText(Path("data.bin"), "abc");
    const ProgramResult result = RunWith(
        { "convert", "--from", "fx", Path("data.bin"), Path("out.ser") }, { "VELORIN_FIXTURE_MISSING=read" });
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(
        result.err, "velorin-cli: The plugin fx.so cannot be used: its file object has no read function.\n");
    EXPECT_FALSE(Exists(Path("out.ser")));
}

// convert and record to a text file on a full disk fail, and leave the old file whole.
TEST_F(Cli, TextOutputOnAFullDiskFailsAndKeepsTheOldFile)
{
    ASSERT_EQ(::mkdir(Path("disk").c_str(), 0700), 0);
    ScratchFileSystem disk(Path("disk"), "size=64k,mode=0700");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here (needs root with the right to mount)";
    std::string big;
    for (uint32_t i = 0; i < 400; ++i)
        big += SerRecord(i, Pattern(255));
    WriteText(Path("big.ser"), big);
    WriteText(Path("disk/out.txt"), "the old export\n");

    const ProgramResult convert = Run({ "convert", Path("big.ser"), Path("disk/out.txt") });
    EXPECT_EQ(convert.code, 1);
    EXPECT_EQ(convert.err,
        "velorin-cli: " + Path("disk/out.txt")
            + ": not every record could be written: No space left on device\n");
    EXPECT_EQ(ReadFile(Path("disk/out.txt")), "the old export\n");

    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    ChildProcess record;
    ASSERT_TRUE(record.Start(CLI,
        { "record", "--port", pty.SlavePath(), "-o", Path("disk/out.txt"), "--duration", "1", "-q" }, Env()));
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
    ASSERT_TRUE(pty.WriteMaster(Pattern(60000)));
    EXPECT_EQ(record.Wait(20000), 1) << record.Err();
    EXPECT_NE(record.Err().find("No space left on device"), std::string::npos) << record.Err();
    EXPECT_EQ(ReadFile(Path("disk/out.txt")), "the old export\n");
}
