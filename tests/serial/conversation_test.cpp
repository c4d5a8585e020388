// A conversation between a host and a device over pseudo-terminal pairs standing in for the
// two cables: the tap forwards every byte both ways in order and records both directions on one
// clock; a monitor merges receive-only ports by arrival time.

#include "conversation.h"
#include "conversationrecorder.h"
#include "conversationworker.h"
#include "ptypair.h"
#include "scratchdir.h"
#include "velorinreader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One OnChunk call as the sink saw it; the bytes are kept in a std::string with an explicit size,
// so NUL and 0xFF bytes survive.
struct Chunk {
    uint16_t channel;
    int64_t stamp;
    std::string bytes;
};

// Keeps every chunk the conversation hands it. The mutex is needed because OnChunk runs on the
// runner thread while the test thread reads the chunks.
class CCollectingSink final : public IConversationSink {
public:
    void OnChunk(uint16_t channel, int64_t stamp, const unsigned char* data, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunks.push_back(Chunk { channel, stamp, std::string(reinterpret_cast<const char*>(data), size) });
    }
    std::vector<Chunk> Chunks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can walk it while the runner goes on
        // appending.
        return m_chunks;
    }
    // Everything one channel said, in order.
    std::string Said(uint16_t channel)
    {
        std::string all;
        // Concatenating works because chunks of one channel are appended in the order OnChunk was
        // called; a chunk from another channel in between is skipped, not mixed in.
        for (const Chunk& c : Chunks()) {
            if (c.channel == channel)
                all += c.bytes;
        }
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<Chunk> m_chunks;
};

// Fills `length` bytes that differ with the seed, so each direction's data can be told apart. The
// i / 251 term shifts the 256-byte cycle of i * 131 each time it grows, so a lost or repeated
// block shows up. For example, seed 1 gives (0 + 0 + 1) & 0xFF = 1 at i = 0 and (131 + 0 + 1) =
// 132 at i = 1.
std::string Pattern(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xFF);
    return bytes;
}

// One end of a cable: sends `toSend` while it takes what comes until `expect` bytes came or
// nothing came for a few seconds.
std::string Talk(int fd, const std::string& toSend, size_t expect)
{
    std::string got;
    size_t sent = 0;
    auto lastMove = std::chrono::steady_clock::now();
    // Ends once `expect` bytes arrived and all of `toSend` left. It also ends after 10 seconds
    // with no read or write, so a stalled tap ends the loop instead of hanging it; the caller then
    // finds the shortfall by comparing sizes.
    while ((got.size() < expect || sent < toSend.size())
        && std::chrono::steady_clock::now() - lastMove < std::chrono::seconds(10)) {
        // POLLOUT is asked for only while something is left to send, or poll would return at once
        // on a writable terminal and spin.
        pollfd p { fd, static_cast<short>(POLLIN | (sent < toSend.size() ? POLLOUT : 0)), 0 };
        // A timeout or a poll error just goes round again, so the 10-second check runs at least
        // every 100 ms.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        if ((p.revents & POLLIN) != 0) {
            char buffer[4096];
            // A read of zero or less is ignored, and lastMove is not moved; if the other side
            // stays silent, the loop ends by the deadline.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<size_t>(n));
                lastMove = std::chrono::steady_clock::now();
            }
        }
        if ((p.revents & POLLOUT) != 0 && sent < toSend.size()) {
            // Small pieces, so both directions are on the line at once.
            const ssize_t n = ::write(fd, toSend.data() + sent, std::min<size_t>(777, toSend.size() - sent));
            if (n > 0) {
                sent += static_cast<size_t>(n);
                lastMove = std::chrono::steady_clock::now();
            }
        }
    }
    return got;
}

// Each PtyPair gives the test a master end to talk on and a slave path for the conversation to
// open. m_third is used only by the monitor test.
class ConversationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.IsOpen() && m_device.IsOpen() && m_third.IsOpen());
        // The eventfd is the stop signal handed to Run; Stop writes to it to end a run that would
        // otherwise go on.
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(m_stop, 0);
    }
    void TearDown() override
    {
        // A test that fails an ASSERT can leave the runner started, and destroying a joinable
        // std::thread calls std::terminate, so the thread is joined here first.
        Stop();
        ::close(m_stop);
    }

    // The order of the ports gives the channel numbers: the host is channel 0 and the device is
    // channel 1 in the sink and in BytesRead.
    std::vector<ConversationPort> TapPorts() const
    {
        return { { "Host", m_host.SlavePath(), -1 }, { "Device", m_device.SlavePath(), -1 } };
    }
    void Start(CConversation::Mode mode, const std::vector<ConversationPort>& ports)
    {
        // A failed ASSERT returns only from Start. No runner is then started, and Stop finds
        // nothing to join.
        ASSERT_TRUE(m_conversation.Open(mode, ports, m_line)) << m_conversation.ErrorText();
        // Only the conversation holds the ports now: a closed master reads as a side gone.
        m_host.ReleaseSlave();
        m_device.ReleaseSlave();
        m_third.ReleaseSlave();
        // Run's result is written on the runner thread and read only after join, so no lock is
        // needed.
        m_runner = std::thread([this] { m_result = m_conversation.Run(m_stop, 0); });
    }
    CConversation::Result Stop()
    {
        if (m_runner.joinable()) {
            const uint64_t one = 1;
            // An eventfd takes exactly an 8-byte counter value; a short write would leave Run
            // waiting and the join hanging.
            EXPECT_EQ(::write(m_stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
            m_runner.join();
        }
        return m_result;
    }
    CConversation::Result WaitForEnd()
    {
        m_runner.join();
        return m_result;
    }

    PtyPair m_host;
    PtyPair m_device;
    PtyPair m_third;
    VelorinLineSettings m_line { 115200, 8, 0, 0, 0 };
    CSteadyClock m_clock;
    CCollectingSink m_sink;
    // Members are built in declaration order, so m_clock and m_sink already exist when
    // m_conversation takes them.
    CConversation m_conversation { m_clock, m_sink };
    int m_stop = -1;
    std::thread m_runner;
    // Starts as FAILED, so a run that never started or never set a result does not read as
    // stopped.
    CConversation::Result m_result = CConversation::Result::FAILED;
};

TEST_F(ConversationTest, RequestsAndAnswersPassByteForByteAndAreRecordedInOrder)
{
    Start(CConversation::Mode::TAP, TapPorts());
    std::string asked;
    std::string answered;
    for (int i = 0; i < 20; ++i) {
        // The NUL is added through std::string(1, '\0') because a literal would end there.
        // Together with 0xFF, it checks that no byte is treated as a terminator or changed.
        const std::string request = "REQ " + std::to_string(i) + std::string(1, '\0') + "\xff";
        const std::string answer = "ANS " + std::to_string(i * 7) + "\r\n";
        ASSERT_TRUE(m_host.WriteMaster(request));
        // Lock-step: the device reads each request before it answers, so the recording must take
        // turns 0, 1, 0, 1 and so on.
        ASSERT_EQ(m_device.ReadMaster(request.size(), 5000), request);
        ASSERT_TRUE(m_device.WriteMaster(answer));
        ASSERT_EQ(m_host.ReadMaster(answer.size(), 5000), answer);
        asked += request;
        answered += answer;
    }
    EXPECT_EQ(Stop(), CConversation::Result::STOPPED);
    EXPECT_EQ(m_sink.Said(0), asked);
    EXPECT_EQ(m_sink.Said(1), answered);
    // Each answer was recorded after its request, on a clock that never goes back.
    const std::vector<Chunk> chunks = m_sink.Chunks();
    // Stamps must never decrease, starting from 0.
    int64_t last = 0;
    std::string order;
    for (const Chunk& c : chunks) {
        EXPECT_GE(c.stamp, last);
        last = c.stamp;
        // Runs of chunks on one channel count as one turn, since a request may arrive in several
        // reads. For example, channels 0, 0, 1 give "01", and twenty exchanges give "01" twenty
        // times.
        if (order.empty() || order.back() != static_cast<char>('0' + c.channel))
            order += static_cast<char>('0' + c.channel);
    }
    std::string turns;
    for (int i = 0; i < 20; ++i)
        turns += "01";
    EXPECT_EQ(order, turns);
    // BytesRead counts what each side sent into the tap, per channel.
    EXPECT_EQ(m_conversation.BytesRead(0), asked.size());
    EXPECT_EQ(m_conversation.BytesRead(1), answered.size());
}

TEST_F(ConversationTest, BothDirectionsAtOnceLoseAndReorderNothing)
{
    Start(CConversation::Mode::TAP, TapPorts());
    // More than the kernel buffers of both cables hold, so the tap has to hold a side back.
    const std::string fromHost = Pattern(300000, 1);
    const std::string fromDevice = Pattern(300000, 2);
    std::string atDevice;
    // The device talks on its own thread while the host talks on this one; each expects the full
    // amount the other sends.
    std::thread device([&] { atDevice = Talk(m_device.Master(), fromDevice, fromHost.size()); });
    const std::string atHost = Talk(m_host.Master(), fromHost, fromDevice.size());
    device.join();
    EXPECT_EQ(Stop(), CConversation::Result::STOPPED);
    // EXPECT_TRUE with == is used instead of EXPECT_EQ so a mismatch prints the sizes, not 300 KB
    // of bytes.
    EXPECT_TRUE(atDevice == fromHost) << atDevice.size() << " of " << fromHost.size();
    EXPECT_TRUE(atHost == fromDevice) << atHost.size() << " of " << fromDevice.size();
    EXPECT_TRUE(m_sink.Said(0) == fromHost);
    EXPECT_TRUE(m_sink.Said(1) == fromDevice);
}

TEST_F(ConversationTest, ASideThatGoesAwayEndsTheRunAndIsNamed)
{
    struct Case {
        const char* name;
        bool hostCloses;
    };
    // Local pairs, sink and conversation are used in each round, because the run ends by itself
    // and the fixture's runner is never started.
    for (const Case& c : { Case { "host", true }, Case { "device", false } }) {
        SCOPED_TRACE(c.name);
        PtyPair host;
        PtyPair device;
        CCollectingSink sink;
        CConversation conversation(m_clock, sink);
        ASSERT_TRUE(conversation.Open(CConversation::Mode::TAP,
            { { "Host", host.SlavePath(), -1 }, { "Device", device.SlavePath(), -1 } }, m_line));
        host.ReleaseSlave();
        device.ReleaseSlave();
        CConversation::Result result = CConversation::Result::FAILED;
        // Run gets -1 instead of a stop eventfd, so the join below depends on the hang-up ending
        // the run.
        std::thread runner([&] { result = conversation.Run(-1, 0); });
        PtyPair& closing = c.hostCloses ? host : device;
        PtyPair& staying = c.hostCloses ? device : host;
        // The last words before the hang-up still reach the other side and the recording.
        ASSERT_TRUE(closing.WriteMaster("bye"));
        // Reading "bye" on the other side before closing makes the bytes pass through the tap
        // before the hang-up.
        EXPECT_EQ(staying.ReadMaster(3, 5000), "bye");
        closing.CloseMaster();
        runner.join();
        EXPECT_EQ(result, CConversation::Result::SIDE_GONE);
        // GoneSide gives the index of the port in the list: 0 for the host, 1 for the device.
        EXPECT_EQ(conversation.GoneSide(), c.hostCloses ? 0 : 1);
        const std::string side = c.hostCloses ? "the Host side (" + host.SlavePath() + ")"
                                              : "the Device side (" + device.SlavePath() + ")";
        EXPECT_EQ(conversation.ErrorText(), side + " went away");
        EXPECT_EQ(sink.Said(c.hostCloses ? 0 : 1), "bye");
    }
}

TEST_F(ConversationTest, AMonitorMergesItsPortsByArrivalAndSendsNothing)
{
    // The three ports become channels 0, 1 and 2 in the order given.
    Start(CConversation::Mode::MONITOR,
        { { "A", m_host.SlavePath(), -1 }, { "B", m_device.SlavePath(), -1 },
            { "C", m_third.SlavePath(), -1 } });
    const struct {
        PtyPair* port;
        const char* bytes;
    } said[] = { { &m_host, "a1" }, { &m_device, "b1" }, { &m_third, "c1" }, { &m_host, "a2" },
        { &m_device, "b2" } };
    for (const auto& s : said) {
        ASSERT_TRUE(s.port->WriteMaster(s.bytes));
        // Seen before the next one is said.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits until the sink holds one chunk per entry said so far; &s - said is the entry's
        // index, so the third entry waits for 3 chunks. The expected string below also needs each
        // write to arrive as one chunk.
        while (m_sink.Chunks().size() < static_cast<size_t>(&s - said + 1)
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Stop(), CConversation::Result::STOPPED);
    std::string merged;
    for (const Chunk& c : m_sink.Chunks())
        merged += std::to_string(c.channel) + c.bytes + " ";
    EXPECT_EQ(merged, "0a1 1b1 2c1 0a2 1b2 ");
    // A 50 ms read that returns nothing on every master shows the monitor wrote nothing back to
    // any port.
    for (PtyPair* port : { &m_host, &m_device, &m_third })
        EXPECT_EQ(port->ReadMaster(1, 50), "");
}

TEST_F(ConversationTest, PortsThatCannotBeUsedAreRefusedByNameAndSide)
{
    const std::string missing = "/dev/velorin-no-such-port";
    const struct {
        CConversation::Mode mode;
        std::vector<ConversationPort> ports;
        std::string error;
    } cases[] = {
        { CConversation::Mode::TAP,
            { { "Host", m_host.SlavePath(), -1 }, { "Device", m_host.SlavePath(), -1 } },
            "the Host and Device sides are the same port: " + m_host.SlavePath() },
        { CConversation::Mode::TAP, { { "Host", m_host.SlavePath(), -1 }, { "Device", missing, -1 } },
            "cannot open " + missing + " (the Device side): No such file or directory" },
        { CConversation::Mode::TAP, { { "Host", missing, -1 }, { "Device", m_device.SlavePath(), -1 } },
            "cannot open " + missing + " (the Host side): No such file or directory" },
        { CConversation::Mode::TAP, { { "Host", m_host.SlavePath(), -1 } },
            "a tap takes two ports, the host's and the device's" },
        { CConversation::Mode::MONITOR, { { "A", m_host.SlavePath(), -1 } },
            "a monitor takes two ports or more" },
    };
    // One conversation is reused for every refused Open; each refusal must leave it not open, with
    // the error naming the side.
    for (const auto& c : cases) {
        EXPECT_FALSE(m_conversation.Open(c.mode, c.ports, m_line));
        EXPECT_EQ(m_conversation.ErrorText(), c.error);
        EXPECT_FALSE(m_conversation.IsOpen());
    }
    // The same device under another name is the same port too.
    const std::string link = "/tmp/velorin-conversation-link-" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(m_device.SlavePath().c_str(), link.c_str()), 0);
    EXPECT_FALSE(m_conversation.Open(
        CConversation::Mode::MONITOR, { { "A", m_device.SlavePath(), -1 }, { "B", link, -1 } }, m_line));
    // The error names the second path as it was given, the link, not the device it resolves to.
    EXPECT_EQ(m_conversation.ErrorText(), "the A and B sides are the same port: " + link);
    ::unlink(link.c_str());
}

// ScratchDirTest supplies Path, which places a file name in the test's own directory.
class ConversationRecorderTest : public ScratchDirTest { };

TEST_F(ConversationRecorderTest, WritesEachChunkWithItsChannelAndTheHeader)
{
    VelorinHeader header;
    header.channelNames = { { 0, "Host" }, { 1, "Device" } };
    header.channelPorts = { { 0, "/dev/pts/9" }, { 1, "/dev/ttyUSB0" } };
    CConversationRecorder recorder;
    // An empty string means success. 1000 is the start stamp that later stamps are measured from.
    ASSERT_EQ(recorder.Begin(Path("c.velorin"), header, 1000), "");
    recorder.OnChunk(0, 1500, reinterpret_cast<const unsigned char*>("Q"), 1);
    recorder.OnChunk(1, 2500, reinterpret_cast<const unsigned char*>("AB"), 2);
    ASSERT_EQ(recorder.Finish(9000), "");

    CVelorinReader reader;
    ASSERT_TRUE(reader.Open(Path("c.velorin")));
    EXPECT_EQ(reader.Header().channelNames, header.channelNames);
    EXPECT_EQ(reader.Header().channelPorts, header.channelPorts);
    std::string seen;
    VelorinRecordView v;
    while (reader.Next(v))
        seen += std::to_string(v.timeNs) + "/" + std::to_string(v.channel) + "/"
            + std::string(reinterpret_cast<const char*>(v.data), v.size) + " ";
    // Times are taken from the start of 1000: 1500 becomes 500 and 2500 becomes 1500. Finish(9000)
    // adds an empty record on channel 0 at 8000.
    EXPECT_EQ(seen, "500/0/Q 1500/1/AB 8000/0/ ");

    // Abandoned, nothing takes the place of the file.
    CConversationRecorder second;
    // A second recorder is begun on the same path and then abandoned. The earlier file must still
    // be there, with its first record at 500.
    ASSERT_EQ(second.Begin(Path("c.velorin"), header, 0), "");
    second.OnChunk(0, 5, reinterpret_cast<const unsigned char*>("X"), 1);
    second.Abandon();
    ASSERT_TRUE(reader.Open(Path("c.velorin")));
    ASSERT_TRUE(reader.Next(v));
    EXPECT_EQ(v.timeNs, 500);
}

// A recording the disk cannot take to its end keeps every block it could write, under a name
// of its own; the target is not touched.
TEST_F(ConversationRecorderTest, ARecordingThatCannotBeFinishedKeepsWhatWasWritten)
{
    const std::string chunk(4096, 'x');
    CConversationRecorder recorder;
    ASSERT_EQ(recorder.Begin(Path("c.velorin"), VelorinHeader(), 0), "");
    // The file size limit stands for a full disk: writes beyond it fail with EFBIG.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // 100000 bytes holds about 24 of the 4096-byte chunks (100000 / 4096 ≈ 24.4). The 60 chunks,
    // 245760 bytes of data, cannot all fit.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Each chunk a second after the one before, so each goes to the disk in a block of its own.
    for (int64_t i = 0; i < 60; ++i)
        recorder.OnChunk(static_cast<uint16_t>(i % 2), i * 1000000000,
            reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    // The limit is lifted only after Finish, so every write the recorder makes up to and including
    // Finish runs under it.
    const std::string error = recorder.Finish(61000000000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(error,
        Path("c.velorin") + ": File too large; what was recorded is kept in "
            + Path("c.velorin.unsaved.velorin"));
    struct stat st;
    // stat must fail: no file may exist at the target path.
    EXPECT_NE(::stat(Path("c.velorin").c_str(), &st), 0);
    CVelorinReader reader;
    ASSERT_TRUE(reader.Open(Path("c.velorin.unsaved.velorin")));
    VelorinRecordView v;
    int records = 0;
    while (reader.Next(v)) {
        // Whatever was kept must be the first records in order: record i at i seconds, on channel
        // i % 2.
        EXPECT_EQ(v.timeNs, records * 1000000000LL);
        EXPECT_EQ(v.channel, records % 2);
        ++records;
    }
    // Some but not all chunks fit under the limit. The bounds allow for the header and the framing
    // of each block.
    EXPECT_GE(records, 10);
    EXPECT_LT(records, 60);
}

// The window's way: the ports moved on a thread of their own, the end of a side reported from it,
// the recording put in place by Stop.
TEST_F(ConversationRecorderTest, AWorkerRecordsOnItsOwnThreadAndReportsASideGone)
{
    // Two rounds: one ended by Stop, and one where the device hangs up first and the callback
    // reports it.
    for (const bool deviceGoes : { false, true }) {
        SCOPED_TRACE(deviceGoes ? "the device goes" : "stopped");
        PtyPair host;
        PtyPair device;
        VelorinHeader header;
        header.channelNames = { { 0, "Host" }, { 1, "Device" } };
        // Atomic, because the end callback runs on the worker's thread while this thread polls it.
        std::atomic<bool> ended { false };
        CConversationWorker worker;
        ASSERT_EQ(
            worker.Start(CConversation::Mode::TAP,
                { { "Host", host.SlavePath(), -1 }, { "Device", device.SlavePath(), -1 } },
                VelorinLineSettings { 9600, 8, 0, 0, 0 }, Path("w.velorin"), header, [&] { ended = true; }),
            "");
        host.ReleaseSlave();
        device.ReleaseSlave();
        // A second Start while the first worker runs must return an error and leave the first run
        // as it is.
        EXPECT_NE(
            worker.Start(CConversation::Mode::TAP, {}, VelorinLineSettings(), Path("x.velorin"), header, {}),
            "");
        ASSERT_TRUE(host.WriteMaster("ping"));
        EXPECT_EQ(device.ReadMaster(4, 5000), "ping");
        ASSERT_TRUE(device.WriteMaster("pong!"));
        EXPECT_EQ(host.ReadMaster(5, 5000), "pong!");
        EXPECT_EQ(worker.BytesRead(0), 4u);
        EXPECT_EQ(worker.BytesRead(1), 5u);
        if (deviceGoes) {
            device.CloseMaster();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!ended && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_TRUE(ended);
        }
        const CConversationWorker::Outcome outcome = worker.Stop();
        EXPECT_EQ(outcome.ended, deviceGoes ? "the Device side (" + device.SlavePath() + ") went away" : "");
        EXPECT_EQ(outcome.saveError, "");
        // The total is the sum of both channels: 4 bytes of "ping" and 5 of "pong!".
        EXPECT_EQ(outcome.bytes, 9u);
        EXPECT_FALSE(worker.IsRunning());
        // In the round ended by Stop, the end callback must not have fired.
        EXPECT_FALSE(deviceGoes ? false : ended.load());

        CVelorinReader reader;
        ASSERT_TRUE(reader.Open(Path("w.velorin")));
        std::string said;
        VelorinRecordView v;
        while (reader.Next(v))
            said += std::to_string(v.channel) + std::string(reinterpret_cast<const char*>(v.data), v.size);
        // The trailing "0" with no bytes is the record on channel 0 that closes the recording, as
        // in the first recorder test.
        EXPECT_EQ(said, "0ping1pong!0");
    }
    // A port that cannot be opened names itself; nothing runs.
    CConversationWorker worker;
    // The first port cannot be opened, so Start returns its error naming the A side, and IsRunning
    // stays false.
    EXPECT_EQ(worker.Start(CConversation::Mode::MONITOR,
                  { { "A", "/dev/velorin-none", -1 }, { "B", "/dev/null", -1 } },
                  VelorinLineSettings { 9600, 8, 0, 0, 0 }, Path("y.velorin"), VelorinHeader(), {}),
        "cannot open /dev/velorin-none (the A side): No such file or directory");
    EXPECT_FALSE(worker.IsRunning());
}

} // namespace
