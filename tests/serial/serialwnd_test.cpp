#include "ptypair.h"
#include "serialwnd.h"
#include "virtualport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Collects the worker's notifications; each WaitFor consumes the next matching one in order.
class EventLog {
public:
    SerialNotifyFn Callback()
    {
        return [this](SerialEvent code, CSerialWnd*) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_codes.push_back(code);
            m_changed.notify_all();
        };
    }

    bool WaitFor(SerialEvent code, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (size_t i = m_cursor; i < m_codes.size(); ++i) {
                if (m_codes[i] == code) {
                    m_cursor = i + 1;
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<SerialEvent> Codes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }

    size_t Count(SerialEvent code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (SerialEvent c : m_codes)
            n += c == code;
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SerialEvent> m_codes;
    size_t m_cursor = 0;
};

LineSettings Line(const std::string& path, int32_t baud, int dataBits, int parity, int stopBits)
{
    LineSettings line;
    line.port = path;
    line.baud = baud;
    line.dataBits = uint8_t(dataBits);
    line.parity = uint8_t(parity);
    line.stopBits = uint8_t(stopBits);
    return line;
}

std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char((i * 31 + i / 256) & 0xFF);
    return bytes;
}

// Reads through the worker until `count` bytes came or the time is up.
std::string ReadAll(CSerialWnd& serial, size_t count, std::chrono::milliseconds timeout = 20s)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        char buffer[100];
        unsigned got = 0;
        if (serial.Read(buffer, sizeof buffer, &got) && got > 0)
            out.append(buffer, got);
        else
            std::this_thread::sleep_for(2ms);
    }
    return out;
}

class SerialWndTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsOpen());
        ASSERT_TRUE(m_serial.Start(m_log.Callback()));
    }

    void OpenPort(int32_t baud = 9600, int parity = PARITY_NONE, int stopBits = STOPBITS_ONE)
    {
        ASSERT_TRUE(m_serial.RequestOpen(Line(m_pty.SlavePath(), baud, 8, parity, stopBits)));
        ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_OPENED));
    }

    PortTermios PeerSettings()
    {
        PortTermios tio {};
        EXPECT_EQ(PortGetTermios(m_pty.Master(), &tio), 0);
        return tio;
    }

    PtyPair m_pty;
    EventLog m_log;
    CSerialWnd m_serial;
};

TEST_F(SerialWndTest, OpensWithTheSettingsClosesAndReopens)
{
    OpenPort(19200, PARITY_ODD, STOPBITS_TWO);
    EXPECT_TRUE(m_serial.IsOpen());
    PortTermios tio = PeerSettings();
    EXPECT_EQ(tio.c_ospeed, 19200u);
    EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR | CSTOPB), uint32_t(PARODD | CSTOPB));

    m_serial.RequestClose();
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_CLOSED));
    EXPECT_FALSE(m_serial.IsOpen());

    OpenPort(57600, PARITY_SPACE, STOPBITS_ONE);
    tio = PeerSettings();
    EXPECT_EQ(tio.c_ospeed, 57600u);
    EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR | CSTOPB), uint32_t(CMSPAR));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(SerialWndTest, MissingDeviceFailsWithTheSystemText)
{
    ASSERT_TRUE(m_serial.RequestOpen(Line("/dev/velorin-no-such-port", 9600, 8, PARITY_NONE, STOPBITS_ONE)));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_OPEN_FAILED));
    EXPECT_FALSE(m_serial.IsOpen());
    EXPECT_EQ(m_serial.GetLastErrorCode(), uint32_t(ENOENT));
    ASSERT_FALSE(m_serial.GetErrorText().empty());
    EXPECT_EQ(m_serial.GetErrorText(), "No such file or directory");
}

TEST_F(SerialWndTest, OpenRequestWhileOpenIsRefusedAndKeepsTheOldSettings)
{
    OpenPort(9600);
    EXPECT_FALSE(m_serial.RequestOpen(Line(m_pty.SlavePath(), 38400, 7, PARITY_EVEN, STOPBITS_TWO)));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_log.Count(SERIAL_EVENT_OPENED), 1u);
    EXPECT_EQ(PeerSettings().c_ospeed, 9600u);
    EXPECT_TRUE(m_serial.IsOpen());
}

TEST_F(SerialWndTest, CloseThenOpenAskedAtOnceAreServedInThatOrder)
{
    OpenPort(9600);
    m_serial.RequestClose();
    ASSERT_TRUE(m_serial.RequestOpen(Line(m_pty.SlavePath(), 38400, 8, PARITY_NONE, STOPBITS_ONE)));
    // A second open before the first was served would open the port twice: refused.
    EXPECT_FALSE(m_serial.RequestOpen(Line(m_pty.SlavePath(), 4800, 8, PARITY_NONE, STOPBITS_ONE)));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_CLOSED));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_OPENED));
    const auto codes = m_log.Codes();
    EXPECT_EQ(
        codes, (std::vector<SerialEvent> { SERIAL_EVENT_OPENED, SERIAL_EVENT_CLOSED, SERIAL_EVENT_OPENED }));
    EXPECT_EQ(PeerSettings().c_ospeed, 38400u);
    // Once the queue says closed again, an open is taken.
    m_serial.RequestClose();
    EXPECT_TRUE(m_serial.RequestOpen(Line(m_pty.SlavePath(), 4800, 8, PARITY_NONE, STOPBITS_ONE)));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_OPENED));
    EXPECT_EQ(PeerSettings().c_ospeed, 4800u);
}

TEST_F(SerialWndTest, CloseWhileClosedStillReportsClosed)
{
    m_serial.RequestClose();
    EXPECT_TRUE(m_log.WaitFor(SERIAL_EVENT_CLOSED));
}

TEST_F(SerialWndTest, WriteQueuesWhatFitsAndThePeerGetsItInOrder)
{
    OpenPort();
    const std::string first = Pattern(2000);
    unsigned queued = 0;
    ASSERT_TRUE(m_serial.Write(first.data(), unsigned(first.size()), &queued));
    EXPECT_EQ(queued, QUEUE_SIZE);
    EXPECT_EQ(m_pty.ReadMaster(QUEUE_SIZE, 10000), first.substr(0, QUEUE_SIZE));

    // More than the queue and more than the pty buffers at once: the writer refills as room appears.
    const std::string more = Pattern(60000);
    std::string received;
    size_t offered = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (received.size() < more.size() && std::chrono::steady_clock::now() < deadline) {
        if (offered < more.size()) {
            ASSERT_TRUE(m_serial.Write(more.data() + offered, unsigned(more.size() - offered), &queued));
            offered += queued;
        }
        received += m_pty.ReadMaster(more.size() - received.size(), 5);
    }
    EXPECT_TRUE(received == more) << received.size() << " of " << more.size() << " bytes";
}

TEST_F(SerialWndTest, ReceivedBytesComeBackThroughRead)
{
    OpenPort();
    const std::string bytes = Pattern(300);
    ASSERT_TRUE(m_pty.WriteMaster(bytes));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_DATA));
    EXPECT_TRUE(ReadAll(m_serial, bytes.size()) == bytes);
}

TEST_F(SerialWndTest, AFullReceiveQueueLosesNothing)
{
    OpenPort();
    const std::string bytes = Pattern(12000);
    ASSERT_TRUE(m_pty.WriteMaster(bytes));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_DATA));
    // Let the worker fill its queue and stop reading before anything is taken out.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ReadAll(m_serial, bytes.size()) == bytes);
}

TEST_F(SerialWndTest, ReadWhileClosedGivesNothingButKeepsTheBytesForTheNextOpen)
{
    OpenPort();
    ASSERT_TRUE(m_pty.WriteMaster("early"));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_DATA));
    m_serial.RequestClose();
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_CLOSED));
    char buffer[16];
    unsigned got = 99;
    EXPECT_FALSE(m_serial.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
    OpenPort();
    EXPECT_EQ(ReadAll(m_serial, 5), "early");
}

double ProcessCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

TEST_F(SerialWndTest, FarEndClosingIsReportedAndDoesNotSpin)
{
    OpenPort();
    ASSERT_TRUE(m_pty.WriteMaster("last words"));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_DATA));
    m_pty.ReleaseSlave();
    m_pty.CloseMaster();
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_ERROR));
    EXPECT_FALSE(m_serial.IsOpen());
    ASSERT_FALSE(m_serial.GetErrorText().empty());
    EXPECT_EQ(m_serial.GetErrorText().rfind("Port lost: ", 0), 0u) << m_serial.GetErrorText();

    // A worker that kept polling a hung-up port would burn a whole core here.
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.25);
    EXPECT_EQ(m_log.Count(SERIAL_EVENT_ERROR), 1u);

    // Writes after the loss go nowhere and do no harm.
    unsigned queued = 0;
    EXPECT_TRUE(m_serial.Write("x", 1, &queued));
    EXPECT_EQ(ReadAll(m_serial, 10), "last words");

    m_serial.RequestClose();
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_CLOSED));
    char buffer[4];
    unsigned got = 0;
    EXPECT_FALSE(m_serial.Read(buffer, sizeof buffer, &got));
}

TEST_F(SerialWndTest, NothingIsDeliveredOnceTheOwnerIsGone)
{
    OpenPort();
    m_serial.ClearOwner();
    m_serial.RequestClose();
    ASSERT_TRUE(m_pty.WriteMaster("ignored"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_log.Count(SERIAL_EVENT_CLOSED), 0u);
    m_serial.Shutdown();
    EXPECT_EQ(m_log.Count(SERIAL_EVENT_CLOSED), 0u);
}

TEST_F(SerialWndTest, ShutdownClosesTheBusyPortReportsClosedLastAndJoins)
{
    OpenPort();
    ASSERT_TRUE(m_pty.WriteMaster(Pattern(4000)));
    // An open asked for just before shutting down must not leave a port behind.
    m_serial.RequestClose();
    m_serial.RequestOpen(Line(m_pty.SlavePath(), 9600, 8, PARITY_NONE, STOPBITS_ONE));
    m_serial.Shutdown();
    EXPECT_FALSE(m_serial.IsOpen());
    const auto codes = m_log.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), SERIAL_EVENT_CLOSED);
    // The port is free again: another owner can open it.
    CSerialDevice device;
    EXPECT_TRUE(device.Open(m_pty.SlavePath(), 9600, 8, PARITY_NONE, STOPBITS_ONE));
    m_serial.RequestClose();
    m_serial.Shutdown();
    EXPECT_EQ(m_log.Codes().size(), codes.size());
}

TEST(SerialWnd, StartsOnceAndOnlyWithAnOwner)
{
    CSerialWnd serial;
    EXPECT_FALSE(serial.Start(nullptr));
    EXPECT_TRUE(serial.Start([](SerialEvent, CSerialWnd*) {}));
    EXPECT_FALSE(serial.Start([](SerialEvent, CSerialWnd*) {}));
    unsigned queued = 0;
    const std::string bytes(2000, 'a');
    ASSERT_TRUE(serial.Write(bytes.data(), 2000, &queued));
    EXPECT_EQ(queued, QUEUE_SIZE);
}

// Joining a group helps only where the device's group may read and write it.
TEST(SerialWnd, DeniedGroupHintOnlyWhereTheGroupHasTheDevice)
{
    const struct {
        unsigned gid;
        unsigned mode;
        const char* name;
        const char* hint;
    } cases[] = {
        { 20, 0660, "dialout", "dialout" }, { 20, 0670, "uucp", "uucp" },
        { 0, 0600, "root", "" }, // root:root 0600: no group helps
        { 0, 0660, "root", "" }, // nobody should join root's group for a port
        { 20, 0600, "dialout", "" }, { 20, 0640, "dialout", "" }, { 20, 0620, "tty", "" },
        { 20, 0660, "", "" }, // a group without a name
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeniedGroupHint(c.gid, c.mode, c.name), c.hint) << c.gid << " " << std::oct << c.mode;
}

// Opens `path` as an unprivileged user (root gives up root in a child first) and returns the
// error text; "" when the open did not fail with EACCES.
std::string DeniedText(const char* path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "pipe";
    const pid_t child = fork();
    if (child < 0)
        return "fork";
    if (child == 0) {
        close(pipeFds[0]);
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        EventLog log;
        CSerialWnd serial;
        if (!serial.Start(log.Callback()) || !serial.RequestOpen(Line(path, 9600, 8, 0, 0)))
            _exit(4);
        if (!log.WaitFor(SERIAL_EVENT_OPEN_FAILED))
            _exit(5);
        const std::string text = serial.GetErrorText();
        const std::string shown = serial.GetLastErrorCode() == EACCES ? text : "";
        serial.Shutdown();
        const bool written = write(pipeFds[1], shown.data(), shown.size()) == ssize_t(shown.size());
        _exit(written ? 0 : 6);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

TEST(SerialWnd, PermissionDeniedNamesAGroupOnlyWhenItHelps)
{
    char path[] = "/tmp/velorin-denied-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // No one but root may open it: its owner is refused too, so the test holds for any user,
    // and no group would help.
    fchmod(fd, 0000);
    EXPECT_EQ(DeniedText(path), "Permission denied");

    // A device its group may use: as root, give it a group the refused user is not in.
    const group* dialout = getgrnam("dialout");
    if (getuid() == 0 && dialout != nullptr && fchown(fd, 0, dialout->gr_gid) == 0) {
        fchmod(fd, 0660);
        EXPECT_EQ(DeniedText(path), "Permission denied (join the \"dialout\" group, then log in again)");
    }
    close(fd);
    unlink(path);
}

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads the master until `count` bytes came, noting when each piece arrived.
std::vector<std::pair<int64_t, std::string>> ReadPieces(int master, size_t count, int timeoutMs)
{
    std::vector<std::pair<int64_t, std::string>> pieces;
    size_t total = 0;
    const int64_t deadline = SteadyNs() + int64_t(timeoutMs) * 1000000;
    while (total < count && SteadyNs() < deadline) {
        pollfd p { master, POLLIN, 0 };
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pieces.emplace_back(SteadyNs(), std::string(buffer, size_t(n)));
        total += size_t(n);
    }
    return pieces;
}

// Real time with generous bounds: records 20 ms apart leave at their due times, never early,
// each in a write of its own; records due together leave together.
TEST_F(SerialWndTest, ScheduledRecordsLeaveAtTheirDueTimesAndStayApart)
{
    OpenPort();
    const int64_t first = SteadyNs() + 100000000;
    const std::vector<std::pair<int, std::string>> plan
        = { { 0, "a1" }, { 20, "b2" }, { 40, "c3" }, { 40, "C3" }, { 60, "d4" }, { 80, "e5" } };
    for (const auto& [ms, bytes] : plan)
        ASSERT_TRUE(m_serial.ScheduleWrite(first + ms * 1000000LL,
            reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size())));
    const auto pieces = ReadPieces(m_pty.Master(), 12, 10000);
    const std::vector<std::string> groups = { "a1", "b2", "c3C3", "d4", "e5" };
    ASSERT_EQ(pieces.size(), groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(pieces[i].second, groups[i]);
        EXPECT_GE(pieces[i].first, first + int64_t(i) * 20000000) << "piece " << i << " came early";
    }
}

TEST_F(SerialWndTest, CancelAndCloseDropWhatIsNotYetDue)
{
    OpenPort();
    const unsigned char soon[] = "soon";
    const unsigned char late[] = "late";
    const int64_t now = SteadyNs();
    ASSERT_TRUE(m_serial.ScheduleWrite(now + 20000000, soon, 4));
    ASSERT_TRUE(m_serial.ScheduleWrite(now + 2000000000, late, 4));
    std::this_thread::sleep_for(60ms);
    EXPECT_GE(m_serial.CancelScheduled(), now + 20000000);
    EXPECT_EQ(m_pty.ReadMaster(8, 500), "soon");

    ASSERT_TRUE(m_serial.ScheduleWrite(SteadyNs() + 300000000, late, 4));
    m_serial.RequestClose();
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_CLOSED));
    OpenPort();
    EXPECT_EQ(m_pty.ReadMaster(4, 600), "");
}

// A player that set a low-water mark hears once the records handed ahead have run below it,
// once per filling; without a mark nobody hears anything. The backlog counts down to nothing.
TEST_F(SerialWndTest, TheRecordsHandedAheadRunningLowAreReportedOnlyWhenAsked)
{
    OpenPort(115200);
    const std::string bytes = Pattern(200);
    const auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto handAhead = [&](int records) {
        const int64_t now = SteadyNs();
        for (int i = 0; i < records; ++i)
            ASSERT_TRUE(m_serial.ScheduleWrite(now + i * 1000000LL, data, 200));
    };
    handAhead(10);
    EXPECT_EQ(m_pty.ReadMaster(2000, 3000).size(), 2000u);
    EXPECT_EQ(m_log.Count(SERIAL_EVENT_TRANSMIT_LOW), 0u);

    m_serial.SetTransmitLowWater(1000);
    handAhead(10);
    EXPECT_GT(m_serial.GetTransmitBacklog(), 0u);
    EXPECT_EQ(m_pty.ReadMaster(2000, 3000).size(), 2000u);
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_TRANSMIT_LOW));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_log.Count(SERIAL_EVENT_TRANSMIT_LOW), 1u);
    EXPECT_EQ(m_serial.GetTransmitBacklog(), 0u);

    // Below the mark from the start: nothing to report.
    handAhead(2);
    EXPECT_EQ(m_pty.ReadMaster(400, 3000).size(), 400u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_log.Count(SERIAL_EVENT_TRANSMIT_LOW), 1u);
}

// What was handed for an open that failed never reaches a port opened later: neither a record
// due at once nor bytes given to Write, whether the open failed for the path or the settings.
TEST_F(SerialWndTest, AFailedOpenDropsWhatWasHandedForIt)
{
    const struct {
        const char* what;
        std::string path;
        int stopBits;
    } cases[] = {
        { "a missing device", "/nonexistent/ttyNone", STOPBITS_ONE },
        { "settings the port refuses", m_pty.SlavePath(), STOPBITS_ONE_HALF },
    };
    const unsigned char stray[] = "stray";
    const unsigned char late[] = "late";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_serial.ScheduleWrite(SteadyNs(), stray, 5));
        ASSERT_TRUE(m_serial.ScheduleWrite(SteadyNs() + 100000000, late, 4));
        unsigned queued = 0;
        ASSERT_TRUE(m_serial.Write("queued", 6, &queued));
        ASSERT_EQ(queued, 6u);
        ASSERT_TRUE(m_serial.RequestOpen(Line(c.path, 9600, 8, PARITY_NONE, c.stopBits)));
        ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_OPEN_FAILED));

        OpenPort();
        // The transmitter is woken as a playback would wake it; nothing of the failed one goes.
        ASSERT_TRUE(m_serial.Write("", 0, nullptr));
        EXPECT_EQ(m_pty.ReadMaster(16, 400), "");
        EXPECT_TRUE(m_serial.IsTransmitDone());
        m_serial.RequestClose();
        ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_CLOSED));
    }
}

TEST_F(SerialWndTest, EachChunkComesWithTheMomentItWasRead)
{
    OpenPort();
    const int64_t before = SteadyNs();
    ASSERT_TRUE(m_pty.WriteMaster("first"));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_DATA));
    const int64_t between = SteadyNs();
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(m_pty.WriteMaster("second"));
    ASSERT_TRUE(m_log.WaitFor(SERIAL_EVENT_DATA));

    char buffer[100];
    unsigned got = 0;
    int64_t stamp = 0;
    ASSERT_TRUE(m_serial.ReadStamped(buffer, sizeof buffer, &got, &stamp));
    EXPECT_EQ(std::string(buffer, got), "first");
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, between);
    int64_t second = 0;
    ASSERT_TRUE(m_serial.ReadStamped(buffer, sizeof buffer, &got, &second));
    EXPECT_EQ(std::string(buffer, got), "second");
    EXPECT_GE(second, between + 30000000);
}

TEST(SerialWnd, ErrorFlagsTextNamesEachFlagAndIsCutAt78)
{
    char text[160];
    EXPECT_EQ(ComposeErrorFlagsText(CE_FRAME, text, sizeof text), 30u);
    EXPECT_STREQ(text, "CommMask:0x00000008 : CE_FRAME");
    ComposeErrorFlagsText(CE_OVERRUN | CE_BREAK, text, sizeof text);
    EXPECT_STREQ(text, "CommMask:0x00000012 : CE_BREAK CE_OVERRUN");
    const uint32_t all
        = CE_BREAK | CE_FRAME | CE_IOE | CE_MODE | CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_TXFULL;
    EXPECT_EQ(ComposeErrorFlagsText(all, text, sizeof text), 78u);
    EXPECT_EQ(std::string(text),
        std::string("CommMask:0x0000851F : CE_BREAK CE_FRAME CE_IOE CE_MODE CE_OVERRUN CE_RXOVER CE_RXPARITY "
                    "CE_TXFULL")
            .substr(0, 78));
}

} // namespace

namespace {

// The other side writes more than the receive queue holds and hangs up at once: the worker
// gives up the port only after it read every byte the driver held, however slowly its owner
// takes them.
TEST(SerialWnd, AHungUpPortGivesUpEveryByteItHeld)
{
    CVirtualPort port;
    ASSERT_EQ(port.Create(), 0);
    const std::string sent = Pattern(3 * QUEUE_SIZE + 123);
    const int peer = ::open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::write(peer, sent.data(), sent.size()), ssize_t(sent.size()));
    ::close(peer);

    EventLog log;
    CSerialWnd serial;
    ASSERT_TRUE(serial.Start(log.Callback()));
    ASSERT_TRUE(serial.RequestOpenDescriptor(port.MasterFd(), Line(port.SlavePath(), 9600, 8, 0, 0)));
    ASSERT_TRUE(log.WaitFor(SERIAL_EVENT_OPENED));
    // The owner is slow: the queue fills and the hung-up port waits, without polling it again
    // and again.
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.2);
    EXPECT_EQ(log.Count(SERIAL_EVENT_ERROR), 0u) << "lost while bytes still waited in the driver";

    const std::string got = ReadAll(serial, sent.size());
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_TRUE(log.WaitFor(SERIAL_EVENT_ERROR));
    EXPECT_EQ(serial.GetLoss().leftInDriver, 0);
}

// A port another program holds is refused, and the text names the holder.
TEST(SerialWnd, ABusyPortNamesItsHolder)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    EventLog firstLog;
    EventLog secondLog;
    CSerialWnd first;
    CSerialWnd second;
    ASSERT_TRUE(first.Start(firstLog.Callback()));
    ASSERT_TRUE(second.Start(secondLog.Callback()));
    ASSERT_TRUE(first.RequestOpen(Line(pty.SlavePath(), 9600, 8, 0, 0)));
    ASSERT_TRUE(firstLog.WaitFor(SERIAL_EVENT_OPENED));
    ASSERT_TRUE(second.RequestOpen(Line(pty.SlavePath(), 9600, 8, 0, 0)));
    ASSERT_TRUE(secondLog.WaitFor(SERIAL_EVENT_OPEN_FAILED));
    EXPECT_EQ(second.GetLastErrorCode(), uint32_t(EBUSY));
    ASSERT_FALSE(second.GetErrorText().empty());
    // This process holds it, through the first worker.
    const std::string expected = std::string(strerror(EBUSY)) + " (in use by ";
    const std::string pid = " (pid " + std::to_string(::getpid()) + "))";
    const std::string text = second.GetErrorText();
    EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
    EXPECT_NE(text.find(pid), std::string::npos) << text;

    first.RequestClose();
    ASSERT_TRUE(firstLog.WaitFor(SERIAL_EVENT_CLOSED));
    ASSERT_TRUE(second.RequestOpen(Line(pty.SlavePath(), 9600, 8, 0, 0)));
    EXPECT_TRUE(secondLog.WaitFor(SERIAL_EVENT_OPENED)) << "the port is free again once closed";
}

} // namespace
