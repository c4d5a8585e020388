// velorin-cli tap and record with several ports, end to end: the real executable between a small
// device program and a small host program, on pseudo-terminal pairs standing in for the cables.

#include "childprocess.h"
#include "ptypair.h"
#include "scratchdir.h"
#include "velorinreader.h"
#include "velorinwriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

namespace {

// The executable under test and the peer program both come from macros, and every test runs them
// as child processes.
const std::string CLI = VELORIN_CLI;
const std::string PEER = VELORIN_CONVERSATION_PEER;

// What each channel of a recording said, in order, and the channels in the order they took turns.
struct Said {
    // channels[i] holds every data byte of channel i, concatenated in record order.
    std::vector<std::string> channels;
    // One character per run of records from the same channel: the character '0' plus the channel
    // number. For example, records from channels 0, 0, 1, 0 give "010".
    std::string turns;
    // The channel names come in the order the header's channelNames is iterated; the channel
    // numbers themselves are dropped.
    std::vector<std::string> names;
};

// Reads a recording to its end, skipping records that are not data or are empty, and checks that
// timestamps never go backwards. Failures are expectations, not assertions, so a bad file yields a
// partial Said and the caller's own checks report what is missing.
Said ReadConversation(const std::string& path)
{
    Said said;
    CVelorinReader reader;
    EXPECT_TRUE(reader.Open(path)) << path;
    for (const auto& named : reader.Header().channelNames)
        said.names.push_back(named.second);
    VelorinRecordView v;
    int64_t last = 0;
    while (reader.Next(v)) {
        // Empty data records, such as a closing record, add nothing to channels or to turns.
        if (v.kind != velorin::KIND_DATA || v.size == 0)
            continue;
        // Timestamps are checked across all channels together, which is what lets turns stand for
        // the order the sides spoke.
        EXPECT_GE(v.timeNs, last);
        last = v.timeNs;
        // The vector grows to the highest channel number seen. A lower channel that sent no data
        // then still appears, as an empty string.
        if (said.channels.size() <= v.channel)
            said.channels.resize(v.channel + 1u);
        said.channels[v.channel].append(reinterpret_cast<const char*>(v.data), v.size);
        const char turn = static_cast<char>('0' + v.channel);
        // A character is added only when the channel changes, so several records in a row from one
        // side, such as an answer split across reads, count as one turn.
        if (said.turns.empty() || said.turns.back() != turn)
            said.turns += turn;
    }
    return said;
}

// The requests and answers of "ask N" and "answer".
std::string Requests(int count, char first)
{
    std::string all;
    for (int i = 0; i < count; ++i)
        all += first + std::to_string(i) + std::string(i % 3, '\x7f') + "\n";
    return all;
}

// Each test gets a scratch directory with a private run subdirectory. Env points the children's
// TMPDIR and XDG_RUNTIME_DIR there, so any files they make stay inside the scratch directory.
class CliConversation : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // mkdir fails if run already exists, so the test stops unless it starts in a fresh scratch
        // directory.
        ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
    }
    std::vector<std::string> Env() const { return { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") }; }
    // A device program on a cable of its own; its port's path is its first line.
    std::string StartPeer(ChildProcess& peer, const std::vector<std::string>& args)
    {
        EXPECT_TRUE(peer.Start(PEER, args));
        // An empty first line means the peer printed no port path in time. Its stderr is attached
        // to the failure, and the empty path is still returned to the caller.
        const std::string path = peer.FirstLine(10000);
        EXPECT_FALSE(path.empty()) << peer.Err();
        return path;
    }
};

TEST_F(CliConversation, ATapPassesBothDirectionsAndRecordsThem)
{
    struct Case {
        const char* label;
        std::vector<std::string> device; // the device program's role
        std::vector<std::string> host; // the host program's, on the tap's virtual port
        // The expected exit codes of the host program and the tap; both are 1 when the device
        // stops early.
        int hostStatus;
        int tapStatus;
        std::string tapSays; // the end of the tap's messages
        std::string fromHost; // what the host said, at least
        std::string fromDevice;
        size_t hostMore; // bytes the host may have said besides: a request sent as the device went
    };
    // Bytes each side floods in the second case. Only the sizes are compared there, not the
    // content.
    const size_t flood = 250000;
    // Each host argument list leaves its third entry empty; it is filled with the tap's virtual
    // port once the tap prints it.
    const Case cases[] = {
        { "requests and answers, byte for byte", { "answer", "--create" }, { "ask", "--port", "", "40" }, 0,
            0, "went away; the recording ends there\n", Requests(40, 'Q'), Requests(40, 'A'), 0 },
        { "both directions at once at the pseudo-terminal's full rate",
            { "flood", "--create", std::to_string(flood), "3", "--linger" },
            { "flood", "--port", "", std::to_string(flood), "2" }, 0, 0,
            "went away; the recording ends there\n", "", "", 0 },
        { "the device goes away after five answers", { "answer", "--create", "5" },
            { "ask", "--port", "", "10" }, 1, 1, "went away; the recording ends there\n", Requests(5, 'Q'),
            Requests(5, 'A'), 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case writes to the same path, so the file is removed first. Otherwise a file left
        // by the previous case could satisfy the checks.
        const std::string output = Path("tap.velorin");
        ::unlink(output.c_str());
        ChildProcess device;
        const std::string devicePort = StartPeer(device, c.device);
        ChildProcess tap;
        // The tap needs the device's port path as an argument, so the device program is started
        // first.
        ASSERT_TRUE(tap.Start(CLI, { "tap", "--port", devicePort, "--virtual", "-o", output }, Env()));
        const std::string virtualPort = tap.FirstLine(10000);
        // The tap's first stdout line is the path of its virtual port. rfind at position 0 is a
        // prefix test for a pseudo-terminal under /dev/pts.
        ASSERT_EQ(virtualPort.rfind("/dev/pts/", 0), 0u) << tap.Err();
        std::vector<std::string> hostArgs = c.host;
        hostArgs[2] = virtualPort;
        // The host runs to its end in the foreground. The tap and the device are waited on only
        // afterwards, since the tap ends when one side goes away.
        const ProgramResult host = RunProgram(PEER, hostArgs, {}, 60000);
        EXPECT_EQ(host.code, c.hostStatus) << host.err;
        EXPECT_EQ(tap.Wait(20000), c.tapStatus) << tap.Err();
        EXPECT_EQ(device.Wait(20000), 0) << device.Err();
        // The tap's messages must end with tapSays and name the side that went away. That is the
        // host's virtual port when every program succeeds, and the device's port when the device
        // stops first.
        const std::string& said = tap.Err();
        EXPECT_TRUE(
            said.size() >= c.tapSays.size() && said.substr(said.size() - c.tapSays.size()) == c.tapSays)
            << said;
        EXPECT_NE(said.find(c.tapStatus == 0 ? "the Host side (" + virtualPort + ")"
                                             : "the Device side (" + devicePort + ")"),
            std::string::npos)
            << said;

        const Said recorded = ReadConversation(output);
        // Without --name, the tap labels channel 0 Host and channel 1 Device.
        EXPECT_EQ(recorded.names, (std::vector<std::string> { "Host", "Device" }));
        ASSERT_EQ(recorded.channels.size(), 2u);
        if (!c.fromHost.empty()) {
            EXPECT_EQ(recorded.channels[0].substr(0, c.fromHost.size()), c.fromHost);
            // Channel 0 may exceed the expected requests by hostMore bytes. In the third case
            // request 5 can be in flight as the device leaves: "Q", "5", two 0x7f bytes and a
            // newline make 5 bytes, hence hostMore 5.
            EXPECT_LE(recorded.channels[0].size(), c.fromHost.size() + c.hostMore);
            EXPECT_EQ(recorded.channels[1], c.fromDevice);
            // Question, answer, question...: never an answer before its question.
            std::string turns;
            // Each device answer ends with a newline, so each adds "01", a host turn then a device
            // turn. Five answers require the recorded turns to start with "0101010101".
            for (const char b : c.fromDevice)
                turns += b == '\n' ? "01" : "";
            EXPECT_EQ(recorded.turns.substr(0, turns.size()), turns);
        } else {
            // In the flood case the content is not compared; every byte in each direction must
            // reach the recording.
            EXPECT_EQ(recorded.channels[0].size(), flood);
            EXPECT_EQ(recorded.channels[1].size(), flood);
        }
    }
}

// A host on a second real port: the tap ends at its --duration, the host's cable stays as it was.
TEST_F(CliConversation, ATapBetweenTwoRealPortsEndsAtItsDuration)
{
    ChildProcess device;
    const std::string devicePort = StartPeer(device, { "answer", "--create" });
    ChildProcess host;
    // Both peers create their own ports, so the tap sits between two existing devices instead of
    // offering a virtual one.
    const std::string hostPort = StartPeer(host, { "ask", "--create", "25", "--linger" });
    // RunProgram blocks until the tap exits, which here happens at the 3-second --duration.
    const ProgramResult tap = RunProgram(CLI,
        { "tap", "--port", devicePort, "--host-port", hostPort, "-o", Path("two.velorin"), "--duration", "3",
            "--name", "PC", "--name", "Meter", "--flow", "xon" },
        Env());
    EXPECT_EQ(tap.code, 0) << tap.err;
    EXPECT_EQ(host.Wait(20000), 0) << host.Err();
    EXPECT_EQ(device.Wait(20000), 0) << device.Err();
    const Said recorded = ReadConversation(Path("two.velorin"));
    // The --name values label channels 0 and 1 in the order given, so PC is the host side and
    // Meter the device side.
    EXPECT_EQ(recorded.names, (std::vector<std::string> { "PC", "Meter" }));
    ASSERT_EQ(recorded.channels.size(), 2u);
    EXPECT_EQ(recorded.channels[0], Requests(25, 'Q'));
    EXPECT_EQ(recorded.channels[1], Requests(25, 'A'));

    const ProgramResult info = RunProgram(CLI, { "info", Path("two.velorin") }, Env());
    // info reports channel 0's port as the host's and channel 1's as the device's, on consecutive
    // lines indented by two spaces.
    EXPECT_NE(info.out.find("  channel_0_port: " + hostPort + "\n  channel_1_port: " + devicePort + "\n"),
        std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("  channel 1 Meter: 25 records, "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(" 25 answers: median "), std::string::npos) << info.out;
    // --flow xon shows as XON/XOFF after the default line settings.
    EXPECT_NE(info.out.find("line_settings: 9600 8N1 XON/XOFF"), std::string::npos) << info.out;
    // The JSON form carries the same channel names and answer count as the text form.
    const ProgramResult json = RunProgram(CLI, { "info", "--json", Path("two.velorin") }, Env());
    EXPECT_NE(
        json.out.find(", \"channels\": [{\"channel\": 0, \"name\": \"PC\", \"records\": "), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"answers\": 25, \"answer_median\": "), std::string::npos) << json.out;
}

TEST_F(CliConversation, PortsThatCannotBeUsedAreNamedWithTheirSide)
{
    // The pseudo-terminal supplies a path that exists; /dev/velorin-none supplies one that does
    // not.
    PtyPair pair;
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        { { "tap", "--port", pair.SlavePath(), "--host-port", pair.SlavePath(), "-o", Path("x.velorin") },
            "velorin-cli: the Host and Device sides are the same port: " + pair.SlavePath() + "\n" },
        { { "tap", "--port", "/dev/velorin-none", "--host-port", pair.SlavePath(), "-o", Path("x.velorin") },
            "velorin-cli: cannot open /dev/velorin-none (the Device side): No such file or directory\n" },
        { { "tap", "--port", pair.SlavePath(), "--host-port", "/dev/velorin-none", "-o", Path("x.velorin") },
            "velorin-cli: cannot open /dev/velorin-none (the Host side): No such file or directory\n" },
        { { "record", "--port", pair.SlavePath(), "--port", "/dev/velorin-none", "-o", Path("x.velorin") },
            "velorin-cli: cannot open /dev/velorin-none: No such file or directory\n" },
    };
    for (const auto& c : cases) {
        const ProgramResult run = RunProgram(CLI, c.args, Env());
        // Each refusal exits 1 with one exact line on stderr and leaves no output file. x.velorin
        // is never created by any case, so stat must fail after each one.
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, c.error);
        struct stat st;
        EXPECT_NE(::stat(Path("x.velorin").c_str(), &st), 0);
    }
}

// Two receive-only ports, as on a sniffer cable: merged in the order the bytes came, nothing sent.
TEST_F(CliConversation, AMonitorMergesItsPortsByArrival)
{
    PtyPair tx;
    PtyPair rx;
    ChildProcess monitor;
    ASSERT_TRUE(monitor.Start(CLI,
        { "record", "--port", tx.SlavePath(), "--port", rx.SlavePath(), "-o", Path("m.velorin"), "--name",
            "TX" },
        Env()));
    tx.ReleaseSlave();
    rx.ReleaseSlave();
    // Opened once the monitor says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (
        monitor.Err().find("recording") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        monitor.FirstLine(20);
    }
    // The first port, given --name TX, is announced by that name.
    ASSERT_NE(monitor.Err().find("recording the TX side"), std::string::npos) << monitor.Err();
    const struct {
        PtyPair* port;
        const char* bytes;
    } said[] = { { &tx, "a1" }, { &rx, "b1" }, { &tx, "a2" }, { &rx, "b2" }, { &rx, "b3" }, { &tx, "a3" } };
    for (const auto& s : said) {
        ASSERT_TRUE(s.port->WriteMaster(s.bytes));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // SIGINT ends the monitor with status 0, as an interactive stop would.
    monitor.Signal(SIGINT);
    EXPECT_EQ(monitor.Wait(20000), 0) << monitor.Err();
    // Nothing may come back on either master, because a monitor only reads.
    EXPECT_EQ(tx.ReadMaster(1, 50), "");
    EXPECT_EQ(rx.ReadMaster(1, 50), "");
    const ProgramResult cat = RunProgram(CLI, { "cat", Path("m.velorin") }, Env());
    std::string merged;
    std::string::size_type at = 0;
    // Each line of cat output is cut at its first space, which drops the time. The rest, the
    // bracketed label and the bytes, is kept and joined with ';'.
    for (std::string::size_type end = cat.out.find('\n'); end != std::string::npos;
         end = cat.out.find('\n', at)) {
        const std::string line = cat.out.substr(at, end - at);
        at = end + 1;
        const std::string::size_type space = line.find(' ');
        if (space != std::string::npos)
            merged += line.substr(space) + ";";
    }
    // The second port has no --name, so it is labelled by its path in brackets.
    const std::string other = " [" + rx.SlavePath() + "] ";
    EXPECT_EQ(merged,
        " [TX] 61 31;" + other + "62 31; [TX] 61 32;" + other + "62 32;" + other + "62 33; [TX] 61 33;")
        << cat.out;
}

// A monitor ends by itself after --idle-timeout, or fails without a file when nothing came.
TEST_F(CliConversation, AMonitorEndsWhenIdleAndFailsWhenEmptyIfAsked)
{
    PtyPair a;
    PtyPair b;
    ChildProcess idle;
    ASSERT_TRUE(idle.Start(CLI,
        { "record", "--port", a.SlavePath(), "--port", b.SlavePath(), "-o", Path("idle.velorin"),
            "--idle-timeout", "1", "-q" },
        Env()));
    a.ReleaseSlave();
    b.ReleaseSlave();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // b's master is polled until it stops reporting hangup, which happens once the slave end
        // is open again, so the byte written next has a reader. After 20 seconds the byte is
        // written anyway.
        pollfd p { b.Master(), 0, 0 };
        if ((::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0)
            || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The single byte on the second port must be channel 1's whole content. The monitor then exits
    // by itself after one idle second, and channel 0 exists only as an empty string.
    ASSERT_TRUE(b.WriteMaster("z"));
    EXPECT_EQ(idle.Wait(30000), 0) << idle.Err();
    const Said recorded = ReadConversation(Path("idle.velorin"));
    ASSERT_EQ(recorded.channels.size(), 2u);
    EXPECT_EQ(recorded.channels[1], "z");

    // The same ports with nothing written to them: after half a second, --fail-if-empty makes the
    // run exit 1 and write no file.
    const ProgramResult empty = RunProgram(CLI,
        { "record", "--port", a.SlavePath(), "--port", b.SlavePath(), "-o", Path("empty.velorin"),
            "--duration", "0.5", "--fail-if-empty", "-q" },
        Env());
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(
        empty.err, "velorin-cli: nothing was recorded; " + Path("empty.velorin") + " was not written\n");
    struct stat st;
    EXPECT_NE(::stat(Path("empty.velorin").c_str(), &st), 0);
}

// play takes one channel out of a conversation: the device's by default, any by name or number.
TEST_F(CliConversation, PlayTakesOneChannel)
{
    // Builds a two-channel recording directly. Host and device alternate every 10 ms, with times
    // in nanoseconds, and an empty data record closes it at 40 ms.
    VelorinHeader header;
    header.channelNames = { { 0, "Host" }, { 1, "Device" } };
    CVelorinWriter writer;
    ASSERT_TRUE(writer.Open(Path("c.velorin"), header));
    writer.Write(0, 0, velorin::KIND_DATA, "Q1", 2);
    writer.Write(10000000, 1, velorin::KIND_DATA, "A1", 2);
    writer.Write(20000000, 0, velorin::KIND_DATA, "Q2", 2);
    writer.Write(30000000, 1, velorin::KIND_DATA, "A2", 2);
    writer.Write(40000000, 0, velorin::KIND_DATA, nullptr, 0);
    ASSERT_TRUE(writer.Close());

    // Without --channel, play picks the Device channel and says so on stderr. Chosen by name or by
    // number, it prints no note.
    const struct {
        std::vector<std::string> extra;
        std::string sent;
        std::string note;
    } cases[] = {
        { {}, "A1A2", "velorin-cli: playing channel Device (--channel chooses another)\n" },
        { { "--channel", "Host" }, "Q1Q2", "" },
        { { "--channel", "1" }, "A1A2", "" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = { "play", Path("c.velorin"), "--virtual" };
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess play;
        ASSERT_TRUE(play.Start(CLI, args, Env()));
        const std::string port = play.FirstLine(10000);
        ASSERT_FALSE(port.empty()) << play.Err();
        // The test opens the other end of the virtual port. It reads until it has as many bytes as
        // expected, a 10-second poll times out, or a read returns nothing.
        const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        std::string got;
        while (got.size() < c.sent.size()) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 10000) <= 0)
                break;
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(play.Wait(20000), 0) << play.Err();
        ::close(fd);
        EXPECT_EQ(got, c.sent);
        // Only the start of stderr is compared, so an empty note accepts any output.
        EXPECT_EQ(play.Err().substr(0, c.note.size()), c.note);
    }
    // An unknown channel name exits 1, and the message lists the channels the file has.
    const ProgramResult unknown
        = RunProgram(CLI, { "play", Path("c.velorin"), "--virtual", "--channel", "PC" }, Env());
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.err,
        "velorin-cli: --channel: " + Path("c.velorin") + " has no channel PC; it has Host, Device\n");

    const ProgramResult cat = RunProgram(CLI, { "cat", Path("c.velorin") }, Env());
    // cat prints seconds with six decimals, the channel name in brackets, then the bytes. The
    // closing empty record prints only its time.
    EXPECT_EQ(cat.out,
        "0.000000 [Host] 51 31\n0.010000 [Device] 41 31\n0.020000 [Host] 51 32\n0.030000 [Device] 41 32\n"
        "0.040000\n");
}

} // namespace
