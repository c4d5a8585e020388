/*
 * Runs the command-line program as a child process and checks its exit codes, standard output and
 * error text for each command: info, cat, convert, record, play, formats and ports. Recordings are
 * built in memory with SerRecord, and the cat text is parsed back with ParseCat to compare bytes
 * and time stamps. The Cli fixture gives each test a scratch folder holding a.ser plus a private
 * runtime folder, and passes both to the program through TMPDIR and XDG_RUNTIME_DIR. Record and
 * play tests drive a pseudo-terminal pair, wait with WaitForSlaveOpen until the program has opened
 * its side, and only then write or read with ReadPort. CliPlugins extends the fixture with a
 * plugin folder that only this user can write to, for the plugin failure tests.
 */
#include "childprocess.h"
#include "otheruser.h"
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

// Path of the program under test, defined by the build; every Run, Shell and ChildProcess call
// starts this binary.
const std::string CLI = VELORIN_CLI;

// A .ser record as the file stores it: marker, hundredths (little-endian), count, data, newline.
std::string SerRecord(uint32_t hundredths, const std::string& data)
{
    // The record opens with two fixed bytes; the noise test builds data that never holds the 0x53
    // this first byte carries.
    std::string bytes = "\x53\x01";
    // Writes the low byte first, so 29 gives 1D 00 00 00 and 4294967295 gives four FF bytes.
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((hundredths >> (8 * i)) & 0xFF);
    // The count is a single byte, so the callers here keep data to at most 255 bytes (Pattern(255)
    // is the largest). A record is 8 bytes plus its data: SerRecord(50, "") is exactly 8, which
    // the duration test compares against the tail of the file.
    bytes += static_cast<char>(data.size());
    return bytes + data + "\x0a";
}

std::string ReadFile(const std::string& path)
{
    // ReadBytes comes from the scratch-folder helpers; copying the bytes into a string lets tests
    // compare binary content with EXPECT_EQ.
    const std::vector<unsigned char> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The records of `velorin-cli cat`: time and the bytes of each line.
struct Line {
    // Seconds as cat prints them, for example 0.290000 for a record stamped 29 hundredths.
    double time;
    // The data bytes decoded from the hex fields; empty for an end-marker record such as
    // "2.000000".
    std::string bytes;
};

std::vector<Line> ParseCat(const std::string& text)
{
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        // Skips blank rows and rows starting with '#', so the same parser reads both cat output
        // and a text recording that begins with its header comment.
        if (row.empty() || row[0] == '#')
            continue;
        std::istringstream fields(row);
        Line line {};
        // The first field is the time; the remaining whitespace-separated fields are hex bytes, so
        // "1.500000 00 FF" gives time 1.5 and the two bytes 00 and FF.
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
    // A deterministic byte sequence used as payload, long enough to cross pipe and terminal
    // buffers without being all one value.
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return bytes;
}

// Until someone opens the slave of a released pair the master reports a hang-up.
bool WaitForSlaveOpen(int master)
{
    // Polls the master every 2 ms for up to 20 s, so a program that never opens the port makes the
    // test fail instead of hang.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // No events are requested because POLLHUP is reported whatever the event mask holds; it is
        // the only bit this check reads.
        pollfd p { master, 0, 0 };
        // A poll error also counts as not open yet, because the loop goes on until the deadline.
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
    // Stops at the first of three conditions: the requested count has arrived, the deadline has
    // passed, or a read reports the end or a hard error.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p { fd, POLLIN, 0 };
        // The 100 ms poll timeout lets the loop re-check the deadline even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        // A read may return more than count bytes, so the result can be longer than asked, and a
        // test comparing it exactly then fails.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

// Four records at 0, 0.29, 1.5 and 2 s holding AB, C, 00 FF and nothing: 5 data bytes over 2 s.
// The last, empty record is the end marker. Most tests use this file as a.ser and expect cat to
// print exactly these four lines.
const std::string FIXTURE = SerRecord(0, "AB") + SerRecord(29, "C")
    + SerRecord(150, std::string("\x00\xff", 2)) + SerRecord(200, "");

// Base for every test here: a scratch folder with a.ser, and a run folder that stands in for the
// runtime directory, so the link of a virtual port lands at run/velorin/tty inside the test
// folder.
class Cli : public ScratchDirTest {
protected:
    // The base SetUp has to run first because Path and Dir refer to the scratch folder it makes.
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // 0700 keeps the runtime folder private to this user. ASSERT_EQ inside SetUp aborts the
        // test body when mkdir fails.
        ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
        WriteText(Path("a.ser"), FIXTURE);
    }

    // TMPDIR decides where the program makes its working folder, which is why the messages about
    // working files name Dir(), and XDG_RUNTIME_DIR decides where the virtual port link goes.
    std::vector<std::string> Env() const { return { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") }; }
    // Runs the program with the fixture environment and collects its exit code, standard output
    // and standard error.
    ProgramResult Run(const std::vector<std::string>& args) const { return RunProgram(CLI, args, Env()); }
    // A shell command line in the scratch folder, with the program as $CLI.
    ProgramResult Shell(const std::string& command) const
    {
        // The program path reaches the shell as $CLI, so command lines can quote it as "$CLI"
        // whatever characters the build path holds.
        std::vector<std::string> env = Env();
        env.push_back("CLI=" + CLI);
        // With sh -c, the first argument after the command string becomes $0, so "cd \"$0\""
        // enters the scratch folder and relative names like a.ser resolve there.
        return RunProgram("/bin/sh", { "-c", "cd \"$0\" && " + command, Dir() }, env, 20000);
    }
    // Where a virtual port's link is expected, given the XDG_RUNTIME_DIR set in Env.
    std::string Link() const { return Path("run/velorin/tty"); }
};

TEST_F(Cli, InfoAndCatTellWhatARecordingHolds)
{
    // The four fixture records print as four lines with six decimals: hundredths 29 give 0.290000,
    // and the end marker prints as a time with no bytes.
    const ProgramResult cat = Run({ "cat", Path("a.ser") });
    EXPECT_EQ(cat.code, 0) << cat.err;
    EXPECT_EQ(cat.out, "0.000000 41 42\n0.290000 43\n1.500000 00 FF\n2.000000\n");

    const ProgramResult info = Run({ "info", Path("a.ser") });
    EXPECT_EQ(info.code, 0) << info.err;
    // Worked numbers from FIXTURE: 5 bytes over 2.00 s; the peak second, starting at 0 s, holds AB
    // and C, so 3 bytes; the longest gap runs from 0.29 to 1.5, so 1.21 s; the one empty record is
    // the end marker.
    EXPECT_EQ(info.out,
        Path("a.ser")
            + ": 2.00 s, 4 records, 5 bytes, mean 2 bytes/s, peak 3 bytes/s at 0 s, longest gap 1.21 s at "
              "0.29 s, "
              "1 empty record(s)\n");

    const ProgramResult json = Run({ "info", "--json", Path("a.ser") });
    EXPECT_EQ(json.code, 0) << json.err;
    // The JSON form carries the unrounded mean 5 / 2 = 2.500 that the text form shows as 2, and
    // adds skipped_bytes, which is 0 for an undamaged file.
    EXPECT_EQ(json.out,
        "{\"file\": \"" + Path("a.ser")
            + "\", \"duration\": 2.000000, \"records\": 4, \"bytes\": 5, \"empty_records\": 1, "
              "\"mean_rate\": 2.500, "
              "\"peak_rate\": 3, \"peak_second\": 0.000000, \"longest_gap\": 1.210000, "
              "\"longest_gap_start\": "
              "0.290000, \"skipped_bytes\": 0}\n");
}

TEST_F(Cli, SerToTextAndBackGivesTheSameFile)
{
    // Covers a normal file, a file with no bytes at all, and edge stamps: 255 data bytes (the most
    // one count byte holds), two records at the same time, and the highest 32-bit stamp.
    const std::string fixtures[] = {
        FIXTURE,
        std::string(),
        SerRecord(0, Pattern(255)) + SerRecord(1, "") + SerRecord(1030001, "late")
            + SerRecord(4294967295u, "x"),
    };
    for (const std::string& fixture : fixtures) {
        WriteText(Path("in.ser"), fixture);
        // No format is named, so the program picks each format from the file extension, .ser in
        // and .txt out.
        const ProgramResult toText = Run({ "convert", Path("in.ser"), Path("mid.txt") });
        ASSERT_EQ(toText.code, 0) << toText.err;
        // out.bin has no known extension, so --format ser names the format of the output
        // explicitly.
        const ProgramResult back = Run({ "convert", "--format", "ser", Path("mid.txt"), Path("out.bin") });
        ASSERT_EQ(back.code, 0) << back.err;
        // A byte-for-byte round trip: every stamp and data byte has to survive the text form
        // unchanged.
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
    // An existing output that must stay untouched when a conversion into it fails, checked after
    // the loop.
    WriteText(Path("keep.ser"), "old");
    // A folder with a .ser name, so the extension passes and only the regular-file check refuses
    // it.
    ASSERT_EQ(::mkdir(Path("folder.ser").c_str(), 0700), 0);
    // Each case runs one command and expects exit code 1 and exactly this single line on standard
    // error.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "cat", Path("missing.ser") },
            "velorin-cli: " + Path("missing.ser") + ": No such file or directory\n" },
        { { "info", Path("folder.ser") }, "velorin-cli: " + Path("folder.ser") + ": not a regular file\n" },
        { { "convert", Path("a.ser"), Path("out.xyz") },
            "velorin-cli: " + Path("out.xyz")
                + ": cannot tell the format from the name (.velorin, .ser or .txt); name it with "
                  "--format\n" },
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
    // Reports args[0] and args[1] with a failure, which is enough to tell the cases apart.
    for (const auto& c : cases) {
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(result.code, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(result.err, c.message);
    }
    // Both failed conversions into keep.ser left "old" in place, so the output is only replaced
    // once a conversion has fully succeeded.
    EXPECT_EQ(ReadFile(Path("keep.ser")), "old") << "a failed conversion leaves the old file";
    // The refused name must not have been created, even empty.
    EXPECT_FALSE(Exists(Path("out.xyz")));

    // A play with neither --port nor --virtual is a usage error: exit 2 instead of the 1 used for
    // failures.
    const ProgramResult usage = Run({ "play", Path("a.ser") });
    EXPECT_EQ(usage.code, 2);
    // Only the first line of the error text is compared exactly; the usage summary after it is
    // only searched for.
    EXPECT_EQ(usage.err.substr(0, usage.err.find('\n')), "velorin-cli: play needs --port PATH or --virtual");
    EXPECT_NE(usage.err.find("usage: velorin-cli "), std::string::npos);
}

// Every byte sent before the stop is in the file, in order, stamped in order, and the recording
// ends with its end marker.
TEST_F(Cli, RecordKeepsEveryByteWhenStoppedBySignal)
{
    // The same scenario runs once per stop signal, each time with a fresh pseudo-terminal and a
    // fresh process.
    for (const int stop : { SIGINT, SIGTERM }) {
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        // Closes this process's slave side, so the master shows a hang-up until the program opens
        // the port; WaitForSlaveOpen depends on that.
        pty.ReleaseSlave();
        ChildProcess record;
        ASSERT_TRUE(
            record.Start(CLI, { "record", "--port", pty.SlavePath(), "-o", Path("rec.txt"), "-q" }, Env()));
        // Writing before the program has the port open could lose bytes, so the test waits for the
        // open first.
        ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
        const std::string first = "hello";
        const std::string second = Pattern(3000);
        ASSERT_TRUE(pty.WriteMaster(first));
        // The 300 ms pause should separate the two writes into different records; the check at the
        // end asks for at least 0.2 s between the first two stamps.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(pty.WriteMaster(second));
        // Gives the program time to read the 3000 bytes before it is stopped; the test then checks
        // that none were lost.
        std::this_thread::sleep_for(200ms);
        record.Signal(stop);
        // A stop by signal is a normal end, so exit code 0 is expected.
        ASSERT_EQ(record.Wait(20000), 0) << record.Err();

        const std::vector<Line> lines = ParseCat(ReadFile(Path("rec.txt")));
        // At least one line per write plus the end marker, which also makes lines[1] safe to read
        // below.
        ASSERT_GE(lines.size(), 3u);
        std::string bytes;
        for (size_t i = 0; i < lines.size(); ++i) {
            bytes += lines[i].bytes;
            // Stamps may repeat but never go back.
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
    // Same setup as the signal test, but the program must end by itself after --duration.
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    ChildProcess record;
    ASSERT_TRUE(record.Start(
        CLI, { "record", "--port", pty.SlavePath(), "-o", Path("rec.ser"), "--duration", "0.5" }, Env()));
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
    ASSERT_TRUE(pty.WriteMaster("abc"));
    // No signal is sent: the program exits on its own once the half second is over.
    ASSERT_EQ(record.Wait(20000), 0) << record.Err();
    const std::string saved = ReadFile(Path("rec.ser"));
    ASSERT_GE(saved.size(), 8u);
    // The last 8 bytes are an empty record stamped 50 hundredths, the 0.5 s duration.
    EXPECT_EQ(saved.substr(saved.size() - 8), SerRecord(50, "")) << "end marker at the duration";
    EXPECT_NE(saved.find("abc"), std::string::npos);
}

TEST_F(Cli, RecordSavesWhatCameWhenThePortIsLostAndFails)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    ChildProcess record;
    // Without -q, so standard error also carries the line about the working folder.
    ASSERT_TRUE(record.Start(CLI, { "record", "--port", pty.SlavePath(), "-o", Path("rec.txt") }, Env()));
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
    ASSERT_TRUE(pty.WriteMaster("before the end"));
    std::this_thread::sleep_for(200ms);
    // Closing the master makes the program's port fail, which counts as losing the port and not as
    // a normal end.
    pty.CloseMaster();
    EXPECT_EQ(record.Wait(20000), 1);
    // The first line said where the working data lay; the next one is the failure.
    const std::string err = record.Err();
    // rfind(prefix, 0) == 0 checks that the text starts with the prefix; the working data sits
    // under the scratch folder because TMPDIR points there.
    EXPECT_EQ(err.rfind("velorin-cli: recording into " + Dir() + "/velorin-", 0), 0u) << err;
    // The second line of standard error starts with the port-lost message naming the slave path.
    EXPECT_EQ(err.substr(err.find('\n') + 1).rfind("velorin-cli: port " + pty.SlavePath() + " lost: ", 0), 0u)
        << err;
    std::string bytes;
    for (const Line& line : ParseCat(ReadFile(Path("rec.txt"))))
        bytes += line.bytes;
    // Even after the failure, the bytes that arrived before the loss are saved to rec.txt.
    EXPECT_EQ(bytes, "before the end");
}

// A working folder that cannot be made is named in the message, whichever folder it was.
TEST_F(Cli, AWorkingFolderThatCannotBeMadeIsNamed)
{
    const ProgramResult result
        = RunProgram(CLI, { "convert", Path("a.ser"), Path("b.ser") }, { "TMPDIR=" + Path("missing") });
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err,
        "velorin-cli: cannot create a working folder in " + Path("missing")
            + ": No such file or directory\n");
}

// The working disk fills during a recording: the program stops at the first failed write and
// says so at once, saves what came before (with its end marker) and fails; nothing else is
// recorded meanwhile.
TEST_F(Cli, RecordStopsAtOnceWhenTheWorkingDiskIsFull)
{
    const std::string disk = Path("disk");
    // The mount point has to exist before ScratchFileSystem mounts a 64 KiB file system on it.
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    ScratchFileSystem fs(disk, "size=64k");
    // Mounting needs rights the test may not have, in which case the test is skipped, not failed.
    if (!fs.Mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    ChildProcess record;
    ASSERT_TRUE(record.Start(CLI, { "record", "--port", pty.SlavePath(), "-o", Path("rec.ser"), "-q" },
        { "TMPDIR=" + disk, "XDG_RUNTIME_DIR=" + Path("run") }));
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
    // Sent until the port no longer takes any: the program closes it when it stops.
    const std::string sent = Pattern(200000);
    size_t done = 0;
    // Writes in chunks of at most 4000 bytes and stops after 100 attempts that write nothing, 20
    // ms apart, once the program no longer takes data.
    for (int waits = 0; done < sent.size() && waits < 100;) {
        const ssize_t n
            = ::write(pty.Master(), sent.data() + done, std::min<size_t>(4000, sent.size() - done));
        if (n > 0) {
            done += static_cast<size_t>(n);
            std::this_thread::sleep_for(2ms);
        } else {
            ++waits;
            std::this_thread::sleep_for(20ms);
        }
    }
    // It ends by itself: no signal is sent.
    EXPECT_EQ(record.Wait(20000), 1) << record.Err();
    // Exactly two lines: the write failure that stopped the recording, then the count of lost
    // records for the working file.
    EXPECT_EQ(record.Err(),
        "velorin-cli: cannot write recording data: No space left on device; recording stopped\n"
        "velorin-cli: the working file lost records: No space left on device\n");
    const ProgramResult cat = Run({ "cat", Path("rec.ser") });
    ASSERT_EQ(cat.code, 0) << cat.err;
    const std::vector<Line> lines = ParseCat(cat.out);
    ASSERT_GE(lines.size(), 2u);
    std::string bytes;
    for (const Line& line : lines)
        bytes += line.bytes;
    EXPECT_GT(bytes.size(), 0u);
    // Whatever was kept had to fit on the 64 KiB disk.
    EXPECT_LT(bytes.size(), 64u * 1024);
    // The kept bytes equal the start of what was sent, with nothing left out or reordered before
    // the point where it stopped.
    EXPECT_EQ(sent.compare(0, bytes.size(), bytes), 0) << "what was kept is what came first";
    EXPECT_TRUE(lines.back().bytes.empty()) << "end marker";
}

TEST_F(Cli, PlaySendsEveryRecordInOrderInBothTimings)
{
    // Both timing modes must deliver the same five bytes in the same order.
    for (const char* timing : { "precise", "tick" }) {
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        pty.ReleaseSlave();
        // The lambda keeps the ChildProcess local and hands back only its exit code and error
        // text, which are checked after it returns.
        const ProgramResult result = [&] {
            ChildProcess play;
            play.Start(CLI,
                { "play", Path("a.ser"), "--port", pty.SlavePath(), "--timing", timing, "--speed", "4" },
                Env());
            EXPECT_TRUE(WaitForSlaveOpen(pty.Master()));
            // Five bytes: AB, C and 00 FF; the empty end marker sends nothing.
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
    // The program prints the path of the virtual port as its first line of standard output.
    const std::string path = play.FirstLine(20000);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << play.Err();
    // Zero-filled and read with one byte less than its size, so readlink's result always ends in a
    // NUL.
    char target[256] = {};
    ASSERT_GT(::readlink(Link().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path);

    // Opened through the link to show that the link leads to a usable port; O_NOCTTY keeps the
    // port from becoming the test's controlling terminal.
    const int port = ::open(Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0);
    EXPECT_EQ(ReadPort(port, 5), std::string("ABC\x00\xff", 5));
    EXPECT_EQ(play.Wait(20000), 0) << play.Err();
    ::close(port);
    // When playback ends, the program removes the link as well as the port.
    EXPECT_FALSE(Exists(Link())) << "the link goes with the port";
}

TEST_F(Cli, VirtualPortStopsCleanlyOnSignals)
{
    // Stopped while it still waits for the other side.
    {
        ChildProcess play;
        ASSERT_TRUE(play.Start(CLI, { "play", Path("a.ser"), "--virtual" }, Env()));
        // The first line shows that the virtual port exists and that the program is waiting for a
        // reader.
        ASSERT_FALSE(play.FirstLine(20000).empty());
        play.Signal(SIGINT);
        // Stopping while waiting is a clean end with exit 0, and the link is removed.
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
        // 15 bytes are three full rounds of the five fixture bytes; at speed 16 a round takes
        // about 2 / 16 = 0.125 s.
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
    // Opened without O_NONBLOCK because the test only writes and then closes.
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    ASSERT_EQ(::write(port, "answer", 6), 6);
    // Leaves the program time to read the six bytes before the close ends the recording.
    std::this_thread::sleep_for(100ms);
    ::close(port);
    // The other side closing counts as a normal end, exit 0, unlike a lost --port at the start of
    // the file.
    EXPECT_EQ(record.Wait(20000), 0) << record.Err();
    EXPECT_NE(ReadFile(Path("answer.ser")).find("answer"), std::string::npos);
}

// Bytes of a .ser file outside any record are damage: reported, and when nothing at all in the
// file is a record, the file is no recording and the command fails.
TEST_F(Cli, InfoAndCatReportDamageAndRefuseWhatIsNoRecording)
{
    std::string noise;
    // 300 bytes, each between 0 and 0x52, so no record can start anywhere in the file.
    for (int i = 0; i < 300; ++i)
        noise += static_cast<char>(i * 7 % 0x53); // never the 53 a record starts with
    WriteText(Path("noise.ser"), noise);
    // Four junk bytes before the first record and two between the records: 6 damaged bytes, with 2
    // records still readable.
    WriteText(Path("damaged.ser"), "junk" + SerRecord(0, "AB") + "xy" + SerRecord(29, "C"));
    WriteText(Path("empty.ser"), "");
    // cat output of the two records that survive in damaged.ser.
    const std::string damaged = "0.000000 41 42\n0.290000 43\n";
    const struct {
        std::vector<std::string> args;
        int code;
        // Only a prefix is checked, so long info lines need not be spelled out in full.
        std::string out; // the start of the output
        std::string err;
    } cases[] = {
        { { "info", Path("noise.ser") }, 1, "",
            "velorin-cli: " + Path("noise.ser")
                + ": not a recording (none of its 300 bytes is part of a record)\n" },
        { { "cat", Path("noise.ser") }, 1, "",
            "velorin-cli: " + Path("noise.ser")
                + ": not a recording (none of its 300 bytes is part of a record)\n" },
        { { "convert", Path("noise.ser"), Path("noise.txt") }, 1, "",
            "velorin-cli: " + Path("noise.ser")
                + ": not a recording (none of its 300 bytes is part of a record)\n" },
        { { "cat", Path("damaged.ser") }, 0, damaged,
            "velorin-cli: " + Path("damaged.ser") + ": 6 damaged bytes skipped\n" },
        { { "info", Path("damaged.ser") }, 0, Path("damaged.ser") + ": 0.29 s, 2 records, 3 bytes",
            "velorin-cli: " + Path("damaged.ser") + ": 6 damaged bytes skipped\n" },
        { { "info", "--json", Path("damaged.ser") }, 0,
            "{\"file\": ", "velorin-cli: " + Path("damaged.ser") + ": 6 damaged bytes skipped\n" },
        // An empty file is a recording without records.
        { { "info", Path("empty.ser") }, 0, Path("empty.ser") + ": 0.00 s, 0 records, 0 bytes", "" },
        { { "cat", Path("empty.ser") }, 0, "", "" },
    };
    // Each case checks the exit code, the start of standard output, and the whole of standard
    // error.
    for (const auto& c : cases) {
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(result.code, c.code) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(result.err, c.err);
    }
    // The JSON form also reports the 6 skipped bytes, as its last field.
    EXPECT_NE(
        Run({ "info", "--json", Path("damaged.ser") }).out.find("\"skipped_bytes\": 6}"), std::string::npos);
    // The failed conversion of noise.ser left no output file.
    EXPECT_FALSE(Exists(Path("noise.txt")));
}

// A time that cannot be meant (497 days from a 9-byte file, a stamp that wraps) is read as it
// is, but --strict refuses it with the record's number, and damage too, in every command that
// reads a recording.
TEST_F(Cli, StrictReadingRefusesBadTimesAndDamage)
{
    // The highest 32-bit stamp, 4294967295 hundredths, is 42949672.95 s, more than a day after the
    // start.
    WriteText(Path("far.ser"), SerRecord(4294967295u, "x"));
    // The second stamp is lower than the first, so reading it as a wrap puts record 2 far after
    // record 1.
    WriteText(Path("wraps.ser"), SerRecord(100, "a") + SerRecord(50, "b"));
    // Four junk bytes sit between two valid records.
    WriteText(Path("damaged.ser"), SerRecord(0, "AB") + "junk" + SerRecord(29, "C"));
    WriteText(Path("negative.txt"), "-1.0 41\n0.5 42\n");
    // The text plugin refuses a time before the start by itself, with or without --strict.
    const struct {
        std::string file;
        std::string message;
        // The exit code expected from a plain info: 0 when only --strict refuses the file, 1 when
        // the reader refuses it by itself.
        int plainCode;
    } files[] = {
        { "far.ser",
            Path("far.ser") + ": record 1 at 42949672.95 s comes more than a day after the start (--strict)",
            0 },
        { "wraps.ser",
            Path("wraps.ser")
                + ": record 2 at 42949673.45 s comes more than a day after record 1 at 1 s (--strict)",
            0 },
        { "damaged.ser", Path("damaged.ser") + ": 4 damaged bytes are not part of any record (--strict)", 0 },
        { "negative.txt", Path("negative.txt") + ", line 1: the time is before the start of the recording",
            1 },
    };
    for (const auto& f : files) {
        // --strict is placed before and after the file name to show it is taken in either
        // position.
        const std::vector<std::vector<std::string>> commands = {
            { "info", Path(f.file), "--strict" },
            { "cat", "--strict", Path(f.file) },
            { "convert", Path(f.file), Path("out.txt"), "--strict" },
            // Refused before the port is made, so nothing waits for the other side.
            { "play", Path(f.file), "--virtual", "--strict" },
        };
        for (const auto& args : commands) {
            // Uses the timeout argument in case a play that is not refused would wait for a
            // reader.
            const ProgramResult result = RunProgram(CLI, args, Env(), 20000);
            EXPECT_EQ(result.code, 1) << args[0] << " " << f.file;
            // Every command gives the same one-line message, whatever position --strict had.
            EXPECT_EQ(result.err, "velorin-cli: " + f.message + "\n") << args[0];
        }
        EXPECT_EQ(Run({ "info", Path(f.file) }).code, f.plainCode) << f.file << " without --strict";
    }
    // No convert left an out.txt behind, since each one was refused.
    EXPECT_FALSE(Exists(Path("out.txt")));
    // Times that only grow, by less than a day each, pass.
    const ProgramResult fine = Run({ "cat", "--strict", Path("a.ser") });
    EXPECT_EQ(fine.code, 0) << fine.err;
}

// A playback longer than a day is announced before it starts, so a damaged time cannot keep a
// job waiting for months without a word.
TEST_F(Cli, PlayAnnouncesAPlaybackLongerThanADay)
{
    // A single record 42949672.95 s in: 497 days plus 8872.95 s, which prints as 497 days 2 h 27
    // min.
    WriteText(Path("far.ser"), SerRecord(4294967295u, "x"));
    const struct {
        std::string file;
        std::vector<std::string> extra;
        std::string said;
    } cases[] = {
        { "far.ser", {},
            "velorin-cli: this playback takes 497 days 2 h 27 min (42949672.95 s of recording at speed 1); "
            "Ctrl+C stops it\n" },
        { "far.ser", { "--speed", "16", "--loop" },
            "velorin-cli: each round of this playback takes 31 days 1 h 39 min (42949672.95 s of recording "
            "at "
            "speed 16); Ctrl+C stops it\n" },
        { "a.ser", {}, "" },
    };
    for (const auto& c : cases) {
        // -q leaves only the announcement on standard error, so a.ser, which plays in 2 s, is
        // expected to print nothing.
        std::vector<std::string> args = { "play", Path(c.file), "--virtual", "-q" };
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess play;
        ASSERT_TRUE(play.Start(CLI, args, Env()));
        // The port path on standard output means the announcement has already been made, so the
        // signal can follow.
        ASSERT_FALSE(play.FirstLine(20000).empty()) << play.Err();
        play.Signal(SIGINT);
        // Stopping by SIGINT while waiting ends with 0, so the comparison of the error text is not
        // hidden by a failure exit.
        EXPECT_EQ(play.Wait(20000), 0);
        EXPECT_EQ(play.Err(), c.said);
    }
}

// Every command that reads a recording takes --from, and the hint to name a format names the
// option of the command that needs it.
TEST_F(Cli, TheFormatIsNamedWithTheOptionTheCommandTakes)
{
    // The fixture bytes under a .dat name, whose extension the program does not know.
    WriteText(Path("capture.dat"), FIXTURE);
    // Every reading command hints at --from; only the output of record, below, hints at --format.
    const std::string fromHint = "velorin-cli: " + Path("capture.dat")
        + ": cannot tell the format from the name (.velorin, .ser or .txt); name it with --from\n";
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        { { "info", Path("capture.dat") }, 1, fromHint },
        { { "cat", Path("capture.dat") }, 1, fromHint },
        { { "play", Path("capture.dat"), "--virtual" }, 1, fromHint },
        { { "convert", Path("capture.dat"), Path("out.ser") }, 1, fromHint },
        { { "record", "--virtual", "-o", Path("out.dat") }, 1,
            "velorin-cli: " + Path("out.dat")
                + ": cannot tell the format from the name (.velorin, .ser or .txt); name it with "
                  "--format\n" },
        { { "info", Path("capture.dat"), "--from", "ser" }, 0, "" },
        { { "cat", Path("capture.dat"), "--from", "ser" }, 0, "" },
        { { "convert", Path("capture.dat"), Path("out.ser"), "--from", "ser" }, 0, "" },
    };
    for (const auto& c : cases) {
        const ProgramResult result = RunProgram(CLI, c.args, Env(), 20000);
        EXPECT_EQ(result.code, c.code) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
    }
    // The successful convert with --from is the only one that wrote out.ser, and it holds the
    // fixture bytes unchanged.
    EXPECT_EQ(ReadFile(Path("out.ser")), FIXTURE);
    const ProgramResult cat = Run({ "cat", "--from", "ser", Path("capture.dat") });
    EXPECT_EQ(cat.out, "0.000000 41 42\n0.290000 43\n1.500000 00 FF\n2.000000\n");

    // play --from: the records reach the port.
    ChildProcess play;
    ASSERT_TRUE(play.Start(
        CLI, { "play", Path("capture.dat"), "--from", "ser", "--virtual", "--speed", "4" }, Env()));
    const std::string path = play.FirstLine(20000);
    ASSERT_FALSE(path.empty()) << play.Err();
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0);
    EXPECT_EQ(ReadPort(port, 5), std::string("ABC\x00\xff", 5));
    EXPECT_EQ(play.Wait(20000), 0) << play.Err();
    ::close(port);
}

// Results that cannot be written (a full disk, here /dev/full) fail the command with a message,
// instead of ending 0 with nothing written.
TEST_F(Cli, AFailedWriteOfTheOutputFails)
{
    // Each command line writes to standard output; /dev/full makes each of those writes fail with
    // ENOSPC.
    const std::vector<std::string> commands = {
        "\"$CLI\" --help",
        "\"$CLI\" -h",
        "\"$CLI\" --version",
        "\"$CLI\" info a.ser",
        "\"$CLI\" info --json a.ser",
        "\"$CLI\" cat a.ser",
        "\"$CLI\" formats",
        "\"$CLI\" convert a.ser -",
    };
    for (const std::string& command : commands) {
        // Standard output is redirected by the shell, so the program sees the failure on its own
        // standard output.
        const ProgramResult result = Shell(command + " > /dev/full");
        EXPECT_EQ(result.code, 1) << command;
        EXPECT_EQ(result.err, "velorin-cli: cannot write the output: No space left on device\n") << command;
    }
    // ports writes only when the machine has serial ports.
    if (!Run({ "ports" }).out.empty()) {
        EXPECT_EQ(Shell("\"$CLI\" ports > /dev/full").code, 1);
    }
    // A reader that stops early is no failure.
    WriteText(Path("long.ser"), [] {
        std::string bytes;
        // 20000 records of 18 bytes each, 360000 bytes, so cat is still writing when head exits.
        for (uint32_t i = 0; i < 20000; ++i)
            bytes += SerRecord(i, "0123456789");
        return bytes;
    }());
    // The braces send the program's exit status to standard error; head takes one line and closes
    // the pipe early.
    const ProgramResult head = Shell("{ \"$CLI\" cat long.ser; echo \"status $?\" >&2; } | head -n 1");
    EXPECT_EQ(head.out, "0.000000 30 31 32 33 34 35 36 37 38 39\n");
    // A reader that stops early still gives exit status 0 and no error message.
    EXPECT_EQ(head.err, "status 0\n");
}

// JSON is UTF-8: a file name that is not has each stray byte as U+FFFD, so the output parses.
TEST_F(Cli, InfoJsonEscapesANameThatIsNotUtf8)
{
    const struct {
        std::string name;
        std::string json;
    } cases[] = {
        { "caf\xc3\xa9.ser", "caf\xc3\xa9.ser" }, // well-formed UTF-8 stays as it is
        { "bad\xff\xfe.ser", "bad\\ufffd\\ufffd.ser" },
        { "cut\xe2\x82.ser", "cut\\ufffd\\ufffd.ser" }, // a sequence cut short
        { "long\xc0\xaf.ser", "long\\ufffd\\ufffd.ser" }, // an overlong '/'
        { "surrogate\xed\xa0\x80.ser", "surrogate\\ufffd\\ufffd\\ufffd.ser" },
        { "tab\tquote\".ser", "tab\\u0009quote\\\".ser" },
    };
    for (const auto& c : cases) {
        // A fixture file under a name that is not well-formed UTF-8; only the file field of the
        // JSON is compared.
        WriteText(Path(c.name), FIXTURE);
        const ProgramResult result = Run({ "info", "--json", Path(c.name) });
        EXPECT_EQ(result.code, 0) << result.err;
        // Compares everything before the duration field: the opening brace and the escaped file
        // name.
        EXPECT_EQ(
            result.out.substr(0, result.out.find(", \"duration\"")), "{\"file\": \"" + Path(c.json) + "\"");
    }
}

// "-" reads standard input, also from a pipe, and convert writes to standard output.
TEST_F(Cli, DashIsStandardInputAndOutput)
{
    // Five bytes read with --from raw and --rate 20 give two bytes per 0.1 s line, 2 / 0.1 = 20
    // bytes per second, with the fifth byte alone at 0.2.
    WriteText(Path("bytes.bin"), "ABCDE");
    const std::string catted = "0.000000 41 42\n0.290000 43\n1.500000 00 FF\n2.000000\n";
    const struct {
        std::string command;
        std::string out;
        std::string err;
    } cases[] = {
        { "\"$CLI\" cat - < a.ser", catted, "" },
        { "cat a.ser | \"$CLI\" cat -", catted, "" },
        { "cat a.ser | \"$CLI\" info -",
            "-: 2.00 s, 4 records, 5 bytes, mean 2 bytes/s, peak 3 bytes/s at 0 s, longest "
            "gap 1.21 s at 0.29 s, 1 empty record(s)\n",
            "" },
        { "cat a.ser | \"$CLI\" convert - - --format textplugin | \"$CLI\" cat - --from textplugin", catted,
            "" },
        { "\"$CLI\" convert a.ser - | cmp - a.ser && echo same", "same\n", "" },
        { "\"$CLI\" convert a.ser - --format raw | od -An -c | tr -s ' '", " A B C \\0 377\n", "" },
        { "cat bytes.bin | \"$CLI\" cat - --from raw --rate 20",
            "0.000000 41 42\n0.100000 43 44\n0.200000 45\n", "" },
        { "printf 'no record' | \"$CLI\" cat -", "",
            "velorin-cli: standard input: not a recording (none of its 9 bytes is part of a record)\n" },
    };
    for (const auto& c : cases) {
        const ProgramResult result = Shell(c.command);
        EXPECT_EQ(result.out, c.out) << c.command;
        EXPECT_EQ(result.err, c.err) << c.command;
    }
    // "-" as input with a named output: the .txt extension still picks the output format.
    const ProgramResult converted = Shell("\"$CLI\" convert - out.txt < a.ser");
    EXPECT_EQ(converted.code, 0) << converted.err;
    EXPECT_EQ(Run({ "cat", Path("out.txt") }).out, catted);
}

// formats lists what --format and --from take; the raw format carries the data bytes alone.
TEST_F(Cli, FormatsListsTheBuiltInFormatsAndThePlugins)
{
    const ProgramResult result = Run({ "formats" });
    EXPECT_EQ(result.code, 0) << result.err;
    // formats prints tab-separated lines; each expected line has to start a line of the output.
    for (const std::string line : { "ser\t-\tread,write\t.ser\t", "raw\t-\tread,write\t-\t",
             "Text File\ttextplugin\tread,write\t.txt\t" })
        EXPECT_NE(("\n" + result.out).find("\n" + line), std::string::npos) << line << " in\n" << result.out;
    ASSERT_EQ(Run({ "convert", Path("a.ser"), Path("a.bin"), "--format", "raw" }).code, 0);
    EXPECT_EQ(ReadFile(Path("a.bin")), std::string("ABC\x00\xff", 5));
    // Records into a raw file: only the data bytes are kept, with no stamps or markers.
    const ProgramResult recorded = [&] {
        ChildProcess record;
        record.Start(CLI, { "record", "--virtual", "-o", Path("answer.bin"), "--format", "raw" }, Env());
        const std::string path = record.FirstLine(20000);
        // Opening the printed path is what lets the program start recording; EXPECT_GE instead of
        // ASSERT keeps the lambda able to return.
        const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(port, 0) << record.Err();
        EXPECT_EQ(::write(port, "raw bytes", 9), 9);
        // Gives the program time to read the nine bytes before the close ends the recording.
        std::this_thread::sleep_for(100ms);
        ::close(port);
        ProgramResult r;
        r.code = record.Wait(20000);
        r.err = record.Err();
        return r;
    }();
    EXPECT_EQ(recorded.code, 0) << recorded.err;
    EXPECT_EQ(ReadFile(Path("answer.bin")), "raw bytes");
}

// The kernel's console is no place to play into by mistake.
TEST_F(Cli, PlayRefusesTheKernelConsoleWithoutForce)
{
    // Nothing but an end marker: even a player that went ahead would write nothing.
    WriteText(Path("quiet.ser"), SerRecord(0, ""));
    // /dev/console exists on a normal system, so the refusal has to come from the program's own
    // check, before anything is played.
    const ProgramResult result
        = RunProgram(CLI, { "play", Path("quiet.ser"), "--port", "/dev/console" }, Env(), 20000);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err,
        "velorin-cli: /dev/console is the kernel's console: what is played there goes to the system console "
        "(give --force to play into it all the same)\n");
}

// The first line of every text recording; cat output plus this header is a whole .txt file.
const std::string TEXT_HEADER = "# Velorin text recording: time in seconds, then the data bytes in hex\n";
// The whole .txt file that converting a.ser gives, used where the expected output is compared
// exactly.
const std::string FIXTURE_TEXT = TEXT_HEADER + "0.000000 41 42\n0.290000 43\n1.500000 00 FF\n2.000000\n";

// lstat does not follow the link, so this tells a link apart from what it points to.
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
    // Planting files as another user needs privileges, so without them the test is skipped.
    if (!CanActAsOtherUser())
        GTEST_SKIP() << "only root can plant links and files as another user";
    const std::string shared = Path("tmp");
    // MakeSharedFolder prepares a folder like /tmp that other users can write into.
    ASSERT_TRUE(MakeSharedFolder(shared));
    // A file of this user's that the planted links point to; it must still read "notes"
    // afterwards.
    const std::string victim = Path("notes.txt");
    WriteText(victim, "notes");
    for (const char* name : { "velcap.ser", "velcap.txt" }) {
        // The link is made and then given to the other user, so it looks as if that user had
        // planted it.
        ASSERT_EQ(::symlink(victim.c_str(), (shared + "/" + name).c_str()), 0);
        ASSERT_TRUE(GiveToOtherUser(shared + "/" + name));
    }
    WriteText(shared + "/velcap2.ser", "theirs");
    ASSERT_TRUE(GiveToOtherUser(shared + "/velcap2.ser"));
    // Mode 0666 lets this user write the planted file, so only its owner can make the program
    // refuse it.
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
    // Each command must end with exit 1 and the one message, without writing through the link or
    // over the file.
    for (const auto& c : cases) {
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(result.code, 1) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(result.err, "velorin-cli: " + c.message);
    }
    EXPECT_EQ(ReadFile(victim), "notes");
    EXPECT_EQ(ReadFile(shared + "/velcap2.ser"), "theirs");
    // The link itself is still there and was not replaced by a regular file.
    EXPECT_TRUE(IsLink(shared + "/velcap.ser"));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
        (void)entry;
        ++entries;
    }
    // Exactly the three planted entries remain: no temporary or partial output was left behind.
    EXPECT_EQ(entries, 3u) << "no temporary left in the shared folder";
}

// An output that is a pipe or a descriptor (/dev/stdout, a link to /proc/self/fd/1) is written
// to as a stream; a link to nothing or to a folder is refused, and stays.
TEST_F(Cli, OutputsThatAreStreamsAreWrittenAndLinksToNothingRefused)
{
    // Inside the program, /proc/self/fd/1 resolves to its own standard output, so this link is a
    // stream and not a file.
    ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout.ser").c_str()), 0);
    // Same target under a .txt name, so the extension of the link picks the text format.
    ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout.txt").c_str()), 0);
    ASSERT_EQ(::symlink(Path("none.ser").c_str(), Path("dangling.ser").c_str()), 0);
    // A link to a folder, under a .ser name.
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
    // None of the links was replaced by a file.
    for (const char* name : { "stdout.ser", "stdout.txt", "dangling.ser", "folder.ser" })
        EXPECT_TRUE(IsLink(Path(name))) << name;
    EXPECT_TRUE(IsLink("/dev/stdout")) << "the system's link stays, even for root";
    // The dangling link's target was not created by writing through the link.
    EXPECT_FALSE(Exists(Path("none.ser")));

    // A named pipe is written to, not replaced.
    ASSERT_EQ(::mkfifo(Path("pipe.txt").c_str(), 0600), 0);
    std::string piped;
    // open on a FIFO for reading waits until a writer opens it, so the reader runs on its own
    // thread while the program writes.
    std::thread reader([&] {
        const int fd = ::open(Path("pipe.txt").c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[256];
        // Reads until the program closes its end, which gives end of file.
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            piped.append(buffer, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
    });
    const ProgramResult result = Run({ "convert", Path("a.ser"), Path("pipe.txt") });
    // Joined before checking, so piped holds everything the program wrote.
    reader.join();
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(piped, FIXTURE_TEXT);
    struct stat st;
    // The named pipe is still a FIFO: it was written to and not replaced by a regular file.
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
        // A previous recording that a stop before any data must leave as it is.
        const std::string output = Path("kept.ser");
        WriteText(output, "old recording");
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        pty.ReleaseSlave();
        ChildProcess record;
        if (c.virtualPort) {
            ASSERT_TRUE(record.Start(CLI, { "record", "--virtual", "-o", output, "-q" }, Env()));
            // The first line shows the virtual port exists; no side ever opens it.
            ASSERT_FALSE(record.FirstLine(20000).empty()) << record.Err();
        } else {
            ASSERT_TRUE(
                record.Start(CLI, { "record", "--port", pty.SlavePath(), "-o", output, "-q" }, Env()));
            // For a real port the test waits until it is open, then gives the program 100 ms to
            // start waiting for data.
            ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
            std::this_thread::sleep_for(100ms);
        }
        record.Signal(c.stop);
        // A stop with nothing recorded ends with 1, unlike a stop after data has come.
        EXPECT_EQ(record.Wait(20000), 1);
        const std::string message
            = "velorin-cli: stopped before anything was recorded; " + output + " was not written\n";
        EXPECT_GE(record.Err().size(), message.size());
        // Only the end of standard error is compared; the min keeps substr in range when the text
        // is shorter than the message.
        EXPECT_EQ(record.Err().substr(record.Err().size() - std::min(message.size(), record.Err().size())),
            message);
        EXPECT_EQ(ReadFile(output), "old recording");
    }
}

// A name can hold anything but '/' and NUL; what a terminal would act on is shown escaped.
TEST_F(Cli, ControlCharactersInNamesReachTheTerminalEscaped)
{
    // The name holds ESC [2J, which a terminal would act on if it were printed as it is.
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
    // Besides the exact text, no raw ESC byte may reach either stream.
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
    // An 8 KiB file system, far too small for the text form of big.ser.
    ScratchFileSystem small(Path("small"), "size=8k");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here (needs root and a mount namespace)";
    std::string big;
    // 400 records of 200 data bytes each, about 80 KB of data before the text form grows it
    // further.
    for (uint32_t i = 0; i < 400; ++i)
        big += SerRecord(i, Pattern(200));
    WriteText(Path("big.ser"), big);
    const std::string output = Path("small/out.txt");
    const ProgramResult result = Run({ "convert", Path("big.ser"), output });
    EXPECT_EQ(result.code, 1);
    // Only the last message is checked; it must name the user's output path.
    const std::string last = result.err.substr(result.err.rfind("velorin-cli: "));
    EXPECT_EQ(last.rfind("velorin-cli: " + output + ": not every record could be written", 0), 0u)
        << result.err;
    // After the failure nothing is left on the small disk, not even a temporary.
    EXPECT_TRUE(std::filesystem::is_empty(Path("small"))) << "no temporary left";
}

} // namespace

namespace {

// The companion with the fixture plugin installed as the user's own plugin, in a folder chain
// nobody else can write to (the build tree; /tmp is not such a place).
class CliPlugins : public Cli {
protected:
    // Installs the plugin under the data folder's velorin/plugins as fx.so, then takes group and
    // other write access away along the folder chain.
    void SetUp() override
    {
        Cli::SetUp();
        // m_data is built with the fixture, so its folder exists before SetUp runs, and IsValid
        // checks that it could be made.
        ASSERT_TRUE(m_data.IsValid());
        const std::string folder = m_data.Path("velorin/plugins");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(VELORIN_FIXTURE_PLUGIN, folder + "/fx.so");
        // Walks from fx.so up through each parent, stopping at m_data.Root(), which is left as it
        // is.
        for (std::filesystem::path p = folder + "/fx.so"; p.string().size() > m_data.Root().size();
             p = p.parent_path())
            std::filesystem::permissions(p,
                std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                std::filesystem::perm_options::remove);
    }
    // Adds the plugin's data home and a 1 s plugin timeout to the normal environment; extra
    // variables are appended last.
    ProgramResult RunWith(const std::vector<std::string>& args, std::vector<std::string> env = {}) const
    {
        std::vector<std::string> all = Env();
        all.push_back("XDG_DATA_HOME=" + m_data.Root());
        all.push_back("VELORIN_PLUGIN_TIMEOUT=1");
        all.insert(all.end(), env.begin(), env.end());
        return RunProgram(CLI, args, all);
    }

    // A second scratch folder under VELORIN_CLI_SCRATCH_BASE, which the class comment says is
    // inside the build tree and not under /tmp.
    ScratchDir m_data { VELORIN_CLI_SCRATCH_BASE };
};

} // namespace

// A plugin that crashes, hangs or overflows in its file functions is named in one line, the run
// fails, and the file an export would have replaced is as it was.
TEST_F(CliPlugins, APluginThatFailsIsNamedAndTheOldFileStays)
{
    // A prefix: the line may go on after the signal number.
    const std::string killed = "velorin-cli: The plugin fx.so stopped: it was killed by signal 11";
    const std::string hung = "velorin-cli: The plugin fx.so stopped: it did not answer within 1 s.\n";
    const struct {
        std::vector<std::string> args;
        // Compared as a prefix, and standard error must hold exactly one newline in all.
        std::string message; // the start of it
        // The file that must still read "the old file" after the failure: the output in every
        // case.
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
        // Each case has five arguments, so args[3] and args[4] are its two file names.
        SCOPED_TRACE(c.args[1] + " " + c.args[3] + " " + c.args[4]);
        // Gives the input (except a.ser, whose records the exports need) and the output known old
        // content.
        for (const std::string& name : { c.args[3], c.args[4] }) {
            if (name != Path("a.ser"))
                WriteText(name, "the old file");
        }
        const ProgramResult result = RunWith(c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        // Exactly one line on standard error, however the plugin failed.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(ReadFile(Path(c.kept)), "the old file");
    }
}

TEST_F(CliPlugins, APluginMissingAFunctionIsRefusedByName)
{
    WriteText(Path("data.bin"), "abc");
    // The extra variable is passed to the plugin's environment; the expected message says its file
    // object has no read function.
    const ProgramResult result = RunWith(
        { "convert", "--from", "fx", Path("data.bin"), Path("out.ser") }, { "VELORIN_FIXTURE_MISSING=read" });
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(
        result.err, "velorin-cli: The plugin fx.so cannot be used: its file object has no read function.\n");
    // Refused before any output is written, so out.ser does not appear.
    EXPECT_FALSE(Exists(Path("out.ser")));
}

// convert and record to a text file on a full disk fail, and leave the old file whole.
TEST_F(Cli, TextOutputOnAFullDiskFailsAndKeepsTheOldFile)
{
    ASSERT_EQ(::mkdir(Path("disk").c_str(), 0700), 0);
    // A 64 KiB disk; mode=0700 keeps its root folder private to the user who mounts it.
    ScratchFileSystem disk(Path("disk"), "size=64k,mode=0700");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here (needs root with the right to mount)";
    std::string big;
    // 400 records of 255 bytes, 102000 data bytes, which take far more than 64 KiB as hex text.
    for (uint32_t i = 0; i < 400; ++i)
        big += SerRecord(i, Pattern(255));
    WriteText(Path("big.ser"), big);
    // The export that a failing convert and record must both leave whole.
    WriteText(Path("disk/out.txt"), "the old export\n");

    const ProgramResult convert = Run({ "convert", Path("big.ser"), Path("disk/out.txt") });
    EXPECT_EQ(convert.code, 1);
    EXPECT_EQ(convert.err,
        "velorin-cli: " + Path("disk/out.txt")
            + ": not every record could be written: No space left on device\n");
    // The failed conversion left the old export on the disk intact.
    EXPECT_EQ(ReadFile(Path("disk/out.txt")), "the old export\n");

    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    ChildProcess record;
    ASSERT_TRUE(record.Start(CLI,
        { "record", "--port", pty.SlavePath(), "-o", Path("disk/out.txt"), "--duration", "1", "-q" }, Env()));
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
    // 60000 bytes printed as hex also outgrow the 64 KiB disk when the recording is saved after
    // its 1 s duration.
    ASSERT_TRUE(pty.WriteMaster(Pattern(60000)));
    EXPECT_EQ(record.Wait(20000), 1) << record.Err();
    EXPECT_NE(record.Err().find("No space left on device"), std::string::npos) << record.Err();
    // The failed recording also left the old export unchanged.
    EXPECT_EQ(ReadFile(Path("disk/out.txt")), "the old export\n");
}
