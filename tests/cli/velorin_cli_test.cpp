// velorin-cli with the native format, end to end through the real executable: recordings are
// told by their content, round trips through .velorin are exact, and cat, info and convert say
// what a .velorin file holds beyond data.

#include "childprocess.h"
#include "ptypair.h"
#include "scratchdir.h"
#include "serialdevice.h"
#include "velorinwriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Path of the executable under test, supplied by the build as VELORIN_CLI; every Run and
// ChildProcess in this file starts this program.
const std::string CLI = VELORIN_CLI;

// Builds one .ser record from a two-byte marker, the time in hundredths of a second as four
// little-endian bytes, a single count byte, the data and a closing newline. For example,
// hundredths 29 gives the time bytes 29, 0, 0, 0, which cat shows as 0.29 s. The count is one
// byte, so callers keep `data` at 255 bytes or fewer.
std::string SerRecord(uint32_t hundredths, const std::string& data)
{
    std::string bytes = "\x53\x01";
    // Lowest byte first: the shift takes bits 0-7, then 8-15, then 16-23, then 24-31.
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((hundredths >> (8 * i)) & 0xFF);
    bytes += static_cast<char>(data.size());
    return bytes + data + "\x0a";
}

// Returns the file as a std::string, so tests can compare it to literal text and take substrings
// of it.
std::string ReadFile(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Makes bytes that are easy to tell apart but do not repeat every 256 positions.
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
    // A deadline of 20 s, so a program that never opens the port fails the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // No events are requested: POLLHUP is reported whether or not it was asked for, and only
        // its absence is tested here.
        pollfd p { master, 0, 0 };
        if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0)
            return true;
        // Short sleeps between polls keep the wait from spinning while still noticing the open
        // within a few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class CliVelorin : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // A private runtime directory inside the scratch area. Run passes it as XDG_RUNTIME_DIR,
        // so files the program puts there stay apart from other runs and are removed with the
        // scratch directory.
        ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
    }
    ProgramResult Run(const std::vector<std::string>& args) const
    {
        return RunProgram(CLI, args, { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") });
    }

    // A recording with every kind of record, as a recording session of the program writes it.
    void WriteEveryKind(const std::string& path)
    {
        // The header sets every optional field, so info and convert have line settings, a port, a
        // start time, a program version and notes to show. The notes hold a quote and an escape
        // byte, which the text and JSON outputs must escape.
        VelorinHeader header;
        header.hasLineSettings = true;
        header.lineSettings = VelorinLineSettings { 19200, 8, 2, 0, 1 };
        header.portPath = "/dev/ttyUSB3";
        header.hasStartTime = true;
        header.startTimeNs = 1797165296123456789;
        header.programVersion = "test";
        header.notes = "bench \"A\"\x1b";
        CVelorinWriter writer;
        ASSERT_TRUE(writer.Open(path, header));
        // Times are in nanoseconds: 87000 is the 0.000087 s that cat prints, and 1500000000 is 1.5
        // s.
        writer.Write(0, 0, velorin::KIND_DATA, "AB", 2);
        // A four-byte line-state payload whose first byte is 3; cat is expected to show it as DTR
        // RTS.
        writer.Write(87000, 0, velorin::KIND_LINE_STATE, "\x03\0\0\0", 4);
        writer.Write(90000, 0, velorin::KIND_BREAK, nullptr, 0);
        // Nine bytes: "start" followed by an escape sequence, which cat must print escaped as
        // \x1B.
        writer.Write(1000000000, 0, velorin::KIND_MARKER, "start\x1b[2J", 9);
        const std::string big = Pattern(300);
        // 300 bytes is more than one .ser record can hold, which gives the "over 255 bytes" count
        // in the convert warning.
        writer.Write(1500000000, 0, velorin::KIND_DATA, big.data(), big.size());
        // An empty data record at 2 s marks the end of the recording, as the final "2.000000" line
        // of cat shows.
        writer.Write(2000000000, 0, velorin::KIND_DATA, nullptr, 0);
        // Close must succeed before the file is read; the ASSERTs end only this helper, so the
        // ASSERTs in its callers still apply.
        ASSERT_TRUE(writer.Close());
    }
};

// .ser -> .velorin -> .ser gives the same file, byte for byte; the .velorin file is recognised
// by its content whatever its name.
TEST_F(CliVelorin, SerThroughVelorinIsExact)
{
    // The cases are an empty file, an ordinary mix that includes a 0x00 and 0xFF payload and an
    // empty end record, and limit cases: a full 255-byte record, records one hundredth apart, and
    // the largest 32-bit time.
    const std::string fixtures[] = {
        std::string(),
        SerRecord(0, "AB") + SerRecord(29, "C") + SerRecord(150, std::string("\x00\xff", 2))
            + SerRecord(200, ""),
        SerRecord(0, Pattern(255)) + SerRecord(1, "") + SerRecord(1030001, "late")
            + SerRecord(4294967295u, "x"),
    };
    for (const std::string& fixture : fixtures) {
        WriteText(Path("in.ser"), fixture);
        const ProgramResult there = Run({ "convert", Path("in.ser"), Path("mid.velorin") });
        ASSERT_EQ(there.code, 0) << there.err;
        // The first eight bytes are the .velorin signature, so the middle file really is in the
        // native format and not a copy of the input.
        EXPECT_EQ(ReadFile(Path("mid.velorin")).substr(0, 8), "\x89VELORIN");
        // Named as if it were a .ser file: still read as what it is.
        ASSERT_EQ(::rename(Path("mid.velorin").c_str(), Path("named.ser").c_str()), 0);
        const ProgramResult back = Run({ "convert", Path("named.ser"), Path("out.ser") });
        ASSERT_EQ(back.code, 0) << back.err;
        // An empty stderr shows that nothing was reported as lost on the way back to .ser.
        EXPECT_EQ(back.err, "");
        EXPECT_EQ(ReadFile(Path("out.ser")), fixture);
        EXPECT_EQ(Run({ "cat", Path("named.ser") }).out, Run({ "cat", Path("in.ser") }).out);
    }
}

TEST_F(CliVelorin, TextThroughVelorinIsExact)
{
    // The header comment line and the data-less end line at 2 s must both come back unchanged.
    const std::string text = "# Velorin text recording: time in seconds, then the data bytes in hex\n"
                             "0.000000 41 42\n0.000087 43\n1.234567 00 FF\n2.000000\n";
    WriteText(Path("in.txt"), text);
    const ProgramResult there = Run({ "convert", Path("in.txt"), Path("mid.velorin") });
    ASSERT_EQ(there.code, 0) << there.err;
    const ProgramResult back = Run({ "convert", Path("mid.velorin"), Path("out.txt") });
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(ReadFile(Path("out.txt")), text);
}

// Through the text plugin's richer interface a conversion keeps every channel, every kind of
// record, payloads over 255 bytes and nanoseconds, and a .velorin copy of a .velorin file keeps
// them as well.
TEST_F(CliVelorin, TextWithChannelsEventsAndLongRecordsThroughVelorinIsExact)
{
    // The 1000-byte record in the hex-with-leading-space form that the text format uses for each
    // byte.
    std::string long1000;
    for (unsigned char c : Pattern(1000)) {
        static const char HEX[] = "0123456789ABCDEF";
        long1000 += std::string(" ") + HEX[c >> 4] + HEX[c & 0xF];
    }
    // Covers channel tags (@1, @2, the largest @65535), each event kind with or without a payload,
    // a time with nanosecond precision, and a record longer than 255 bytes, so that any field
    // .velorin failed to keep would change the text that comes back.
    const std::string text
        = "# Velorin text recording: time in seconds, then the data bytes in hex\n"
          "0.000000 41 42\n0.000000001 @1 43\n0.000087 line-state 03 00 00 00\n"
          "0.000090 @1 break\n0.500000 framing-error\n0.600000 @2 parity-error\n"
          "0.700000 overrun 10 00 00 00 00 00 00 00\n0.800000 settings 00 4B 00 00 08 02 00 01\n"
          "1.000000 @65535 marker 73 74 61 72 74\n1.500000123"
        + long1000 + "\n2.000000\n";
    WriteText(Path("in.txt"), text);
    const ProgramResult there = Run({ "convert", Path("in.txt"), Path("mid.velorin") });
    ASSERT_EQ(there.code, 0) << there.err;
    EXPECT_NE(Run({ "cat", Path("mid.velorin") }).out.find("# 1.000000 [65535] marker \"start\"\n"),
        std::string::npos);
    // A .velorin to .velorin copy comes between, so the final comparison also checks that such a
    // copy keeps all of this.
    ASSERT_EQ(Run({ "convert", Path("mid.velorin"), Path("copy.velorin") }).code, 0);
    const ProgramResult back = Run({ "convert", Path("copy.velorin"), Path("out.txt") });
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(ReadFile(Path("out.txt")), text);
    // cat of the text file shows its events as it does a .velorin file's.
    EXPECT_EQ(Run({ "cat", Path("in.txt") }).out, Run({ "cat", Path("mid.velorin") }).out);
    // Named by --format and written to standard output, the same.
    EXPECT_EQ(Run({ "convert", "--format", "textplugin", Path("copy.velorin"), "-" }).out, text);
}

TEST_F(CliVelorin, CatInfoAndConvertTellWhatIsBeyondData)
{
    WriteEveryKind(Path("all.velorin"));
    const ProgramResult cat = Run({ "cat", Path("all.velorin") });
    ASSERT_EQ(cat.code, 0) << cat.err;
    std::string bytes;
    for (unsigned char c : Pattern(300)) {
        static const char HEX[] = "0123456789ABCDEF";
        bytes += std::string(" ") + HEX[c >> 4] + HEX[c & 0xF];
    }
    // Data lines carry hex bytes, while events are shown as "#" comment lines, so readers of data
    // alone can skip them. The 300-byte record is printed as one line.
    EXPECT_EQ(cat.out,
        "0.000000 41 42\n# 0.000087 line-state DTR RTS\n# 0.000090 break\n"
        "# 1.000000 marker \"start\\x1B[2J\"\n1.500000"
            + bytes + "\n2.000000\n");

    const ProgramResult info = Run({ "info", Path("all.velorin") });
    ASSERT_EQ(info.code, 0) << info.err;
    // The expected start_utc is the header's nanosecond start time written as UTC, with all nine
    // fraction digits kept.
    EXPECT_NE(
        info.out.find("\n  format: velorin 1.0\n  line_settings: 19200 8E1 RTS/CTS\n  port: /dev/ttyUSB3\n"
                      "  start_utc: 2026-12-13T12:34:56.123456789Z\n  program_version: test\n"
                      "  notes: bench \"A\"\\x1B\n  events: 3\n"),
        std::string::npos)
        << info.out;
    const ProgramResult json = Run({ "info", "--json", Path("all.velorin") });
    EXPECT_NE(json.out.find(", \"line_settings\": \"19200 8E1 RTS/CTS\", \"port\": \"/dev/ttyUSB3\""),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"notes\": \"bench \\\"A\\\"\\u001b\""), std::string::npos) << json.out;

    // .ser cannot hold the events nor the long record: said before writing, the file is written.
    const ProgramResult toSer = Run({ "convert", Path("all.velorin"), Path("all.ser") });
    // Losing information only gives a warning: the exit status is 0 and the .ser file is still
    // written.
    EXPECT_EQ(toSer.code, 0) << toSer.err;
    EXPECT_EQ(toSer.err,
        "velorin-cli: warning: " + Path("all.ser")
            + " cannot hold 3 event(s) such as markers or line changes, 1 record(s) over 255 bytes, split; "
              "written without it\n");
    const ProgramResult serCat = Run({ "cat", Path("all.ser") });
    // The start of the .ser file still holds the first data record, which shows that the data
    // itself was kept.
    EXPECT_EQ(serCat.out.substr(0, 15), "0.000000 41 42\n");

    // .velorin to .velorin keeps the header.
    ASSERT_EQ(Run({ "convert", Path("all.velorin"), Path("copy.velorin") }).code, 0);
    EXPECT_NE(Run({ "info", Path("copy.velorin") }).out.find("line_settings: 19200 8E1 RTS/CTS"),
        std::string::npos);
}

TEST_F(CliVelorin, ACutFileGivesItsCompleteBlocksAndSaysWhatWasDropped)
{
    WriteText(Path("in.ser"), SerRecord(0, "AB") + SerRecord(100, "CD"));
    ASSERT_EQ(Run({ "convert", Path("in.ser"), Path("whole.velorin") }).code, 0);
    // One more block that a crash cut short.
    std::string bytes = ReadFile(Path("whole.velorin"));
    // A real block with a 100-byte payload, of which only the first 50 bytes are appended below,
    // as if writing stopped partway through.
    const std::vector<unsigned char> block = CVelorinWriter::MakeBlock(
        velorin::BLOCK_RECORDS, reinterpret_cast<const unsigned char*>(Pattern(100).data()), 100);
    bytes.append(block.begin(), block.begin() + 50);
    WriteText(Path("cut.velorin"), bytes);
    const ProgramResult cat = Run({ "cat", Path("cut.velorin") });
    // A cut file is still read: exit 0, every complete record, and a warning that names the
    // dropped size.
    EXPECT_EQ(cat.code, 0);
    // SerRecord(100, "CD") was at 100 hundredths, shown here as 1.000000.
    EXPECT_EQ(cat.out, "0.000000 41 42\n1.000000 43 44\n");
    EXPECT_EQ(cat.err,
        "velorin-cli: warning: " + Path("cut.velorin")
            + ": 1 damaged block (50 bytes) dropped, the file is cut short\n");
}

TEST_F(CliVelorin, ANewerFormatIsRefusedWithItsVersion)
{
    // The signature alone, followed by four version bytes, which the expected message reads as
    // format version 2.
    std::string bytes(reinterpret_cast<const char*>(velorin::MAGIC), velorin::MAGIC_SIZE);
    bytes += std::string("\x02\x00\x00\x00", 4);
    WriteText(Path("v2.velorin"), bytes);
    for (const char* command : { "cat", "info" }) {
        const ProgramResult r = Run({ command, Path("v2.velorin") });
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err,
            "velorin-cli: " + Path("v2.velorin")
                + ": made by a newer Velorin (format version 2); this one reads version 1\n");
    }
}

// play takes the line settings from the recording, unless they are given.
TEST_F(CliVelorin, PlayUsesTheRecordedLineSettingsUnlessGiven)
{
    WriteEveryKind(Path("all.velorin"));
    // A pseudo-terminal keeps the speed it is given (it drops parity, so that is not asked).
    struct Case {
        std::vector<std::string> extra;
        uint32_t speed;
        std::string note;
    };
    const Case cases[] = {
        { {}, 19200,
            "velorin-cli: playing at 19200 8E1 RTS/CTS, as recorded (--baud and the others choose "
            "otherwise)\n" },
        { { "--baud", "4800" }, 4800,
            "velorin-cli: recorded at 19200 8E1 RTS/CTS; playing at the settings given\n" },
        { { "-q" }, 19200, "" },
    };
    // Each case uses a new pseudo-terminal pair, so one case's settings cannot carry over into the
    // next.
    for (const Case& c : cases) {
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        pty.ReleaseSlave();
        std::vector<std::string> args
            = { "play", Path("all.velorin"), "--port", pty.SlavePath(), "--speed", "8" };
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess play;
        ASSERT_TRUE(play.Start(CLI, args, { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") }));
        ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
        // 302 = 2 bytes "AB" + 300 pattern bytes. The events and the empty end record put nothing
        // on the line.
        const std::string got = pty.ReadMaster(302, 20000);
        EXPECT_EQ(got.substr(0, 2), "AB");
        EXPECT_EQ(got.size(), 302u);
        PortTermios tio {};
        // The speed is read from the master side of the pair, which sees the settings that play
        // put on the slave.
        ASSERT_EQ(PortGetTermios(pty.Master(), &tio), 0);
        EXPECT_EQ(tio.c_ospeed, c.speed);
        EXPECT_EQ(play.Wait(20000), 0) << play.Err();
        // stderr says where the settings came from. With -q that note is left out, but the
        // recorded speed is still used.
        EXPECT_EQ(play.Err(), c.note);
    }
}

TEST_F(CliVelorin, RecordWritesThePortAndItsLineSettings)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    ChildProcess record;
    ASSERT_TRUE(record.Start(CLI,
        { "record", "--port", pty.SlavePath(), "-o", Path("rec.velorin"), "--duration", "1", "--baud",
            "57600", "--parity", "O", "-q" },
        { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") }));
    // The bytes are written only after record has opened the slave, so none of them are sent
    // before anyone is reading.
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master()));
    ASSERT_TRUE(pty.WriteMaster("hello"));
    EXPECT_EQ(record.Wait(20000), 0) << record.Err();
    const ProgramResult info = Run({ "info", Path("rec.velorin") });
    // The start time is checked only up to "20", since it depends on when the test runs.
    EXPECT_NE(info.out.find("  line_settings: 57600 8O1\n  port: " + pty.SlavePath() + "\n  start_utc: 20"),
        std::string::npos)
        << info.out;
    // The bytes may have come in more than one chunk: the hex of every line, after its time.
    const ProgramResult cat = Run({ "cat", Path("rec.velorin") });
    std::istringstream lines(cat.out);
    std::string line;
    std::string hex;
    while (std::getline(lines, line))
        hex += line.substr(std::min(line.find(' '), line.size()));
    EXPECT_EQ(hex, " 68 65 6C 6C 6F") << cat.out;
}

// The format's example reader (Python, standard library only) reads what velorin-cli wrote.
TEST_F(CliVelorin, ExampleReaderReadsWhatTheProgramWrote)
{
    WriteText(Path("in.ser"), SerRecord(0, "AB") + SerRecord(29, "C") + SerRecord(200, ""));
    ASSERT_EQ(Run({ "convert", Path("in.ser"), Path("out.velorin") }).code, 0);
    // python3 is found through env on the PATH, and the reader's path is supplied by the build as
    // VELORIN_EXAMPLE_READER.
    const ProgramResult read
        = RunProgram("/usr/bin/env", { "python3", VELORIN_EXAMPLE_READER, Path("out.velorin") });
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_NE(read.out.find("# format 1.0\n"), std::string::npos) << read.out;
    // The reader prints nine fraction digits and a channel number, and its closing summary must
    // show that nothing was dropped or went unrecognised.
    EXPECT_NE(
        read.out.find("\n0.000000000 0 data 41 42\n0.290000000 0 data 43\n2.000000000 0 data\n"
                      "# records 3, dropped blocks 0, dropped bytes 0, unknown records 0, unknown fields "
                      "0, unknown blocks 0\n"),
        std::string::npos)
        << read.out;
}

} // namespace
