/*
 * Checks the program's Wireshark output with tshark itself. Files written by CPcapngWriter or by
 * `velorin-cli convert` are read back field by field through TsharkFields, and a live capture runs
 * through the extcap program. WiresharkTest skips each test when /usr/bin/tshark is missing and
 * gives each test a ScratchDir. ExtcapTest also installs the extcap program under that folder's
 * home before each test. Hex turns expected bytes into the lowercase form tshark prints for
 * data.data, and a pseudo-terminal acts as the serial port: the test writes on the master, and
 * WaitForSlaveOpen tells when the capture has opened the slave.
 */
#include "childprocess.h"
#include "extcap.h"
#include "pcapngwriter.h"
#include "ptypair.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

bool HaveTshark()
{
    // Only this fixed path counts; a tshark found elsewhere on PATH does not stop the skip.
    return ::access("/usr/bin/tshark", X_OK) == 0;
}

// tshark's fields of every packet of `file`, one line a packet, fields split by tabs.
std::vector<std::vector<std::string>> TsharkFields(const std::string& file,
    const std::vector<std::string>& fields, const std::vector<std::string>& extra = {})
{
    // The extra options go before the -e list, so decode-as and preference options apply to the
    // whole read.
    std::vector<std::string> args = { "-r", file, "-T", "fields" };
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& field : fields) {
        args.push_back("-e");
        args.push_back(field);
    }
    const ProgramResult result = RunProgram("/usr/bin/tshark", args);
    // EXPECT rather than ASSERT, so a tshark failure is reported and still returns whatever rows
    // it printed.
    EXPECT_EQ(result.code, 0) << result.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            row.push_back(cell);
        // getline drops a trailing empty cell, so a line such as "1.5\t\t" gives only one cell.
        // Resizing pads it with empty strings to one per requested field, which keeps row[i] valid
        // for fields tshark left blank.
        row.resize(fields.size());
        rows.push_back(row);
    }
    return rows;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        // High nibble first, e.g. byte 0xa5 gives "a5", matching tshark's data.data text.
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A .ser record: marker, hundredths (little-endian), count, data, newline.
std::string SerRecord(unsigned hundredths, const std::string& data)
{
    // The two marker bytes are copied as they are and are not interpreted here.
    std::string bytes("\x53\x01", 2);
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((hundredths >> (8 * i)) & 0xff);
    // The count is a single byte, so records built here carry 0 to 255 data bytes.
    bytes += static_cast<char>(data.size());
    return bytes + data + '\n';
}

// Whether something opened the other end of the pseudo-terminal within `timeoutMs`: the master
// reports a hang-up for as long as nothing holds the slave.
bool WaitForSlaveOpen(int master, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd entry { master, 0, 0 };
        // A poll with nothing pending returns 0, and any result without POLLHUP also means the
        // slave is held.
        if (::poll(&entry, 1, 0) == 0 || (entry.revents & POLLHUP) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class WiresharkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP only leaves SetUp, so ExtcapTest checks IsSkipped after calling this.
        if (!HaveTshark())
            GTEST_SKIP() << "tshark is not installed";
        ASSERT_TRUE(m_dir.IsValid());
    }
    ScratchDir m_dir;
};

TEST_F(WiresharkTest, WriterKeepsNanosecondsChannelsDirectionsAndEvents)
{
    const std::string file = m_dir.Path("conversation.pcapng");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    using W = CPcapngWriter;
    W writer(fd);
    // A whole-second base, so each expected epoch time is start seconds plus the packet's own
    // offset.
    const int64_t start = 1700000000LL * 1000000000LL;
    ASSERT_EQ(
        writer.Begin({ { "Host", "9600 8N1 on /dev/ttyUSB0" }, { "Device", "9600 8N1 on /dev/ttyUSB0" } },
            "Velorin test", start),
        0);
    struct Packet {
        uint32_t interface;
        int64_t ns;
        W::Direction direction;
        W::Event event;
        uint8_t lines;
        std::string bytes;
        const char* p2pDir; // tshark's frame.p2p_dir: 0 sent, 1 received
        const char* eventType;
    };
    // Packets with no bytes go through WriteEvent, the rest through WriteData. An UNKNOWN
    // direction leaves frame.p2p_dir empty.
    const Packet packets[] = {
        { 0, 123456789, W::Direction::OUTBOUND, W::Event::DATA_TX, 0, std::string("\x01\x03\x00\x00", 4), "0",
            "0x01" },
        { 1, 123457790, W::Direction::INBOUND, W::Event::DATA_RX, 0, "answer", "1", "0x02" },
        { 1, 2000000001, W::Direction::UNKNOWN, W::Event::BREAK, 0, "", "", "0x09" },
        { 1, 2000000002, W::Direction::UNKNOWN, W::Event::FRAMING_ERROR, 0, "", "", "0x07" },
        { 1, 2000000003, W::Direction::UNKNOWN, W::Event::PARITY_ERROR, 0, "", "", "0x08" },
        { 1, 2000000004, W::Direction::UNKNOWN, W::Event::OVERFLOW, 0, "", "", "0x0a" },
        { 1, 2000000005, W::Direction::UNKNOWN, W::Event::DATA_LOST, 0, "", "", "0x05" },
        { 0, 3000000000, W::Direction::UNKNOWN, W::Event::STATUS_CHANGE, W::CTS | W::DTR, "", "", "0x00" },
    };
    for (const Packet& p : packets) {
        if (p.bytes.empty())
            ASSERT_EQ(writer.WriteEvent(p.interface, p.ns, p.event, p.lines), 0);
        else
            ASSERT_EQ(writer.WriteData(p.interface, p.ns, p.direction, p.bytes.data(), p.bytes.size()), 0);
    }
    ASSERT_EQ(writer.Flush(), 0);
    ::close(fd);

    const auto rows = TsharkFields(file,
        { "frame.time_epoch", "frame.interface_name", "frame.p2p_dir", "rtacser.eventtype", "data.data",
            "rtacser.cts", "rtacser.dtr" });
    ASSERT_EQ(rows.size(), std::size(packets));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Packet& p = packets[i];
        const int64_t ns = start + p.ns;
        char expectedTime[32];
        // Seconds and nine-digit nanoseconds, e.g. the first packet gives "1700000000.123456789".
        std::snprintf(expectedTime, sizeof expectedTime, "%lld.%09lld",
            static_cast<long long>(ns / 1000000000), static_cast<long long>(ns % 1000000000));
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0], expectedTime);
        // Interface 0 is the first name given to Begin and interface 1 the second.
        EXPECT_EQ(rows[i][1], p.interface == 0 ? "Host" : "Device");
        EXPECT_EQ(rows[i][2], p.p2pDir);
        EXPECT_EQ(rows[i][3], p.eventType);
        EXPECT_EQ(rows[i][4], Hex(p.bytes));
    }
    // Only the STATUS_CHANGE packet carries line bits; CTS | DTR shows as 1 in both columns.
    EXPECT_EQ(rows.back()[5], "1");
    EXPECT_EQ(rows.back()[6], "1");
}

TEST_F(WiresharkTest, ConvertWritesEveryRecordAsAReceivedPacket)
{
    const std::string in = m_dir.Path("in.ser");
    const std::string out = m_dir.Path("out.pcapng");
    WriteFile(in,
        SerRecord(0, "abc") + SerRecord(150, std::string("\x00\xff", 2)) + SerRecord(1234, "end")
            + SerRecord(1234, ""));
    const ProgramResult converted = RunProgram(VELORIN_CLI, { "convert", in, out });
    ASSERT_EQ(converted.code, 0) << converted.err;

    const auto rows = TsharkFields(out, { "frame.time_relative", "frame.p2p_dir", "data.data" });
    ASSERT_EQ(rows.size(), 3U); // the end marker carries no bytes
    // Record times are hundredths from the file start, so 150 gives 1.5 s and 1234 gives 12.34 s.
    const char* const times[] = { "0.000000000", "1.500000000", "12.340000000" };
    const char* const data[] = { "616263", "00ff", "656e64" };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], times[i]);
        // Convert marks every record as received, which tshark shows as p2p_dir 1.
        EXPECT_EQ(rows[i][1], "1");
        EXPECT_EQ(rows[i][2], data[i]);
    }
}

TEST_F(WiresharkTest, DecodeAsReachesTheModbusRtuDissector)
{
    const std::string in = m_dir.Path("modbus.ser");
    const std::string out = m_dir.Path("modbus.pcapng");
    // Read holding registers: unit 1, function 3, from 0, 10 registers, and its CRC.
    WriteFile(in, SerRecord(0, std::string("\x01\x03\x00\x00\x00\x0a\xc5\xcd", 8)));
    ASSERT_EQ(RunProgram(VELORIN_CLI, { "convert", in, out }).code, 0);
    const auto rows = TsharkFields(out,
        { "mbrtu.unit_id", "modbus.func_code", "modbus.reference_num", "modbus.word_cnt",
            "mbrtu.crc16.status" },
        { "-d", "rtacser.data,mbrtu", "-o", "mbrtu.crc_verification:TRUE" });
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[0][1], "3");
    EXPECT_EQ(rows[0][2], "0");
    EXPECT_EQ(rows[0][3], "10");
    EXPECT_EQ(rows[0][4], "1"); // the CRC is good
}

TEST(ExtcapNames, InterfaceNamesStandForTheirPorts)
{
    const char* const ports[] = { "/dev/ttyUSB0", "/dev/ttyS3", "/dev/ttyACM1", "/dev/pts/7" };
    for (const char* port : ports) {
        const std::string interface = ExtcapInterfaceFor(port);
        // rfind at position 0 checks for a prefix: each name must begin with "velorin-" and map
        // back to its exact port.
        EXPECT_EQ(interface.rfind("velorin-", 0), 0U) << interface;
        EXPECT_EQ(ExtcapPortOf(interface), port);
    }
    // The any-port and virtual interfaces, and names of other extcap programs, give no port.
    EXPECT_EQ(ExtcapPortOf(EXTCAP_ANY_PORT), "");
    EXPECT_EQ(ExtcapPortOf(EXTCAP_VIRTUAL), "");
    EXPECT_EQ(ExtcapPortOf("udpdump"), "");
}

// tshark runs the extcap program from the user's own extcap folder, where --install-user put it.
class ExtcapTest : public WiresharkTest {
protected:
    void SetUp() override
    {
        WiresharkTest::SetUp();
        if (IsSkipped())
            return;
        // HOME points into the scratch folder, so --install-user and the tshark runs that get this
        // list share one extcap folder.
        m_env = { "HOME=" + m_dir.Root(), "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" };
        const ProgramResult installed = RunProgram(VELORIN_EXTCAP, { "--install-user" }, m_env);
        ASSERT_EQ(installed.code, 0) << installed.err;
    }
    std::vector<std::string> m_env;
};

TEST_F(ExtcapTest, TsharkListsTheInterfaces)
{
    const ProgramResult listed = RunProgram("/usr/bin/tshark", { "-D" }, m_env);
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find(". velorin (Velorin serial port"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(". velorin-virtual (Velorin virtual port"), std::string::npos) << listed.out;
}

TEST_F(ExtcapTest, TsharkCapturesWhatArrivesOnThePortByteForByte)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    pty.ReleaseSlave();
    const std::string file = m_dir.Path("live.pcapng");
    ChildProcess tshark;
    ASSERT_TRUE(tshark.Start("/usr/bin/tshark",
        { "-i", "velorin", "-o", "extcap.velorin.port:" + pty.SlavePath(), "-o", "extcap.velorin.baud:115200",
            "-a", "duration:6", "-w", file },
        m_env));
    // Writing before the capture opens the slave would lose bytes, so the test waits first.
    ASSERT_TRUE(WaitForSlaveOpen(pty.Master(), 30000)) << tshark.Err();
    std::string sent;
    for (int i = 0; i < 6; ++i) {
        std::string chunk = "chunk " + std::to_string(i) + "\r\n";
        // A byte that steps by 40 (0, 40, ..., 200) adds non-text values, including NUL, to each
        // chunk.
        chunk += static_cast<char>(i * 40);
        ASSERT_TRUE(pty.WriteMaster(chunk));
        sent += chunk;
        // Six chunks 300 ms apart take about 1.8 s, well within the six-second capture set by -a
        // duration:6.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(tshark.Wait(60000), 0) << tshark.Err();

    const auto rows = TsharkFields(file, { "data.data", "frame.interface_description", "frame.p2p_dir" });
    ASSERT_FALSE(rows.empty());
    std::string received;
    // tshark may split the stream into packets other than the chunks, so only the joined hex is
    // compared.
    for (const auto& row : rows) {
        received += row[0];
        EXPECT_EQ(row[1], "115200 8N1 on " + pty.SlavePath());
        EXPECT_EQ(row[2], "1");
    }
    EXPECT_EQ(received, Hex(sent));
}

} // namespace
