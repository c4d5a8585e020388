#include "childprocess.h"
#include "otheruser.h"
#include "ptypair.h"
#include "scratchdir.h"
#include "scratchfs.h"

#include <gtest/gtest.h>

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

const std::string TEXT_HEADER = "# Velorin text recording: time in seconds, then the data bytes in hex\n";
const std::string FIXTURE_TEXT = TEXT_HEADER + "0.000000 41 42\n0.290000 43\n1.500000 00 FF\n2.000000\n";

bool IsLink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Another user plants links and files in a shared folder (/tmp) where this user saves: nothing is
// written through them or over them, each command says why, and `record` says so before it
// records anything.
TEST_F(Cli, SavesRefuseWhatAnotherUserPlantedInASharedFolder)
{
    if (!CanActAsOtherUser())
        GTEST_SKIP() << "only root can plant links and files as another user";
    const std::string shared = Path("tmp");
    ASSERT_TRUE(MakeSharedFolder(shared));
    const std::string victim = Path("notes.txt");
    WriteText(victim, "notes");
    for (const char* name : { "velcap.ser", "velcap.txt" }) {
        ASSERT_EQ(::symlink(victim.c_str(), (shared + "/" + name).c_str()), 0);
        ASSERT_TRUE(GiveToOtherUser(shared + "/" + name));
    }
    WriteText(shared + "/velcap2.ser", "theirs");
    ASSERT_TRUE(GiveToOtherUser(shared + "/velcap2.ser"));
    ASSERT_EQ(::chmod((shared + "/velcap2.ser").c_str(), 0666), 0);
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();

    const std::string link = "a link another user made in a shared folder; it is not followed\n";
    const std::string file = "the file belongs to another user; it is not replaced\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "convert", Path("a.ser"), shared + "/velcap.ser" }, shared + "/velcap.ser: " + link },
        { { "convert", Path("a.ser"), shared + "/velcap.txt" }, shared + "/velcap.txt: " + link },
        { { "convert", Path("a.ser"), shared + "/velcap2.ser" }, shared + "/velcap2.ser: " + file },
        { { "record", "--port", pty.SlavePath(), "-o", shared + "/velcap.txt", "-q" },
            shared + "/velcap.txt: " + link },
        { { "record", "--port", pty.SlavePath(), "-o", shared + "/velcap2.ser", "-q" },
            shared + "/velcap2.ser: " + file },
    };
    for (const auto& c : cases) {
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(result.code, 1) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(result.err, "velorin-cli: " + c.message);
    }
    EXPECT_EQ(ReadFile(victim), "notes");
    EXPECT_EQ(ReadFile(shared + "/velcap2.ser"), "theirs");
    EXPECT_TRUE(IsLink(shared + "/velcap.ser"));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "no temporary left in the shared folder";
}

// An output that is a pipe or a descriptor (/dev/stdout, a link to /proc/self/fd/1) is written
// to as a stream; a link to nothing or to a folder is refused, and stays.
TEST_F(Cli, OutputsThatAreStreamsAreWrittenAndLinksToNothingRefused)
{
    ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout.ser").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout.txt").c_str()), 0);
    ASSERT_EQ(::symlink(Path("none.ser").c_str(), Path("dangling.ser").c_str()), 0);
    ASSERT_EQ(::symlink(Path("run").c_str(), Path("folder.ser").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        { { "convert", "--format", "ser", Path("a.ser"), "/dev/stdout" }, 0, FIXTURE, "" },
        { { "convert", Path("a.ser"), Path("stdout.ser") }, 0, FIXTURE, "" },
        { { "convert", Path("a.ser"), Path("stdout.txt") }, 0, FIXTURE_TEXT, "" },
        { { "convert", Path("a.ser"), Path("dangling.ser") }, 1, "",
            "velorin-cli: " + Path("dangling.ser")
                + ": a link to a file that does not exist; it is not replaced\n" },
        { { "convert", Path("a.ser"), Path("folder.ser") }, 1, "",
            "velorin-cli: " + Path("folder.ser") + ": Is a directory\n" },
    };
    for (const auto& c : cases) {
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(result.code, c.code) << c.args.back() << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.args.back();
        EXPECT_EQ(result.err, c.err);
    }
    for (const char* name : { "stdout.ser", "stdout.txt", "dangling.ser", "folder.ser" })
        EXPECT_TRUE(IsLink(Path(name))) << name;
    EXPECT_TRUE(IsLink("/dev/stdout")) << "the system's link stays, even for root";
    EXPECT_FALSE(Exists(Path("none.ser")));

    // A named pipe is written to, not replaced.
    ASSERT_EQ(::mkfifo(Path("pipe.txt").c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] {
        const int fd = ::open(Path("pipe.txt").c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[256];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            piped.append(buffer, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
    });
    const ProgramResult result = Run({ "convert", Path("a.ser"), Path("pipe.txt") });
    reader.join();
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(piped, FIXTURE_TEXT);
    struct stat st;
    ASSERT_EQ(::lstat(Path("pipe.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Ctrl+C (or SIGTERM) before the first byte: the file the user already has stays, and the
// program says that nothing was recorded.
TEST_F(Cli, RecordStoppedBeforeAnythingCameKeepsTheOldFile)
{
    const struct {
        const char* what;
        int stop;
        bool virtualPort; // stopped while waiting for the other side to open it
    } cases[] = {
        { "Ctrl+C on an open port", SIGINT, false },
        { "SIGTERM on an open port", SIGTERM, false },
        { "Ctrl+C while the virtual port waits", SIGINT, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = Path("kept.ser");
        WriteText(output, "old recording");
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        pty.ReleaseSlave();
        ChildProcess record;
        if (c.virtualPort) {
            ASSERT_TRUE(record.Start(CLI, { "record", "--virtual", "-o", output, "-q" }, Env()));
            ASSERT_FALSE(record.FirstLine(20000).empty()) << record.Err();
        } else {
            ASSERT_TRUE(
                record.Start(CLI, { "record", "--port", pty.SlavePath(), "-o", output, "-q" }, Env()));
            ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
            std::this_thread::sleep_for(100ms);
        }
        record.Signal(c.stop);
        EXPECT_EQ(record.Wait(20000), 1);
        const std::string message
            = "velorin-cli: stopped before anything was recorded; " + output + " was not written\n";
        EXPECT_GE(record.Err().size(), message.size());
        EXPECT_EQ(record.Err().substr(record.Err().size() - std::min(message.size(), record.Err().size())),
            message);
        EXPECT_EQ(ReadFile(output), "old recording");
    }
}

// A name can hold anything but '/' and NUL; what a terminal would act on is shown escaped.
TEST_F(Cli, ControlCharactersInNamesReachTheTerminalEscaped)
{
    const std::string coloured = Path("a\x1b[2J.ser");
    WriteText(coloured, FIXTURE);
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        { { "convert", Path("a.ser"), Path("no\x1b]0;owned\x07/x.ser") }, "",
            "velorin-cli: " + Path("no\\x1b]0;owned\\x07/x.ser") + ": No such file or directory\n" },
        { { "cat",
              Path("m\x9b"
                   "2J\r.ser") },
            "", "velorin-cli: " + Path("m\\x9b2J\\x0d.ser") + ": No such file or directory\n" },
        { { "info", coloured }, Path("a\\x1b[2J.ser") + ": 2.00 s, 4 records", "" },
    };
    for (const auto& c : cases) {
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
    }
}

// The plugin's words about the file it failed to write name the user's file, not the temporary it
// was really writing (under /proc/self/fd).
TEST_F(Cli, APluginsReasonNamesTheUsersFile)
{
    ASSERT_EQ(::mkdir(Path("small").c_str(), 0700), 0);
    ScratchFileSystem small(Path("small"), "size=8k");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here (needs root and a mount namespace)";
    std::string big;
    for (uint32_t i = 0; i < 400; ++i)
        big += SerRecord(i, Pattern(200));
    WriteText(Path("big.ser"), big);
    const std::string output = Path("small/out.txt");
    const ProgramResult result = Run({ "convert", Path("big.ser"), output });
    EXPECT_EQ(result.code, 1);
    const std::string last = result.err.substr(result.err.rfind("velorin-cli: "));
    EXPECT_EQ(last, "velorin-cli: " + output + ": not every record could be written\n") << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(Path("small"))) << "no temporary left";
}

} // namespace
