// velorin-cli with ports on the network, end to end: the real executable against the real
// ser2net serving a pseudo-terminal, and against loopback ports that refuse or keep silent.

#include "childprocess.h"
#include "ptypair.h"
#include "scratchdir.h"
#include "ser2netserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string CLI = VELORIN_CLI;

std::string SerRecord(uint32_t hundredths, const std::string& data)
{
    std::string bytes = "\x53\x01";
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((hundredths >> (8 * i)) & 0xFF);
    bytes += static_cast<char>(data.size());
    return bytes + data + "\x0a";
}

// Every byte value, 0xFF and CR among them, which Telnet framing must carry unchanged.
std::string EveryByte(size_t rounds)
{
    std::string bytes;
    for (size_t r = 0; r < rounds; ++r) {
        for (int i = 0; i < 256; ++i)
            bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

// The data bytes of `velorin-cli cat`, in order.
std::string CatBytes(const std::string& text)
{
    std::string bytes;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        if (row.empty() || row[0] == '#')
            continue;
        std::istringstream fields(row);
        double time = 0;
        fields >> time;
        std::string hex;
        while (fields >> hex)
            bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
    }
    return bytes;
}

class CliNetwork : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        if (!Ser2NetServer::Available())
            GTEST_SKIP() << "ser2net is not installed";
        ASSERT_TRUE(m_pty.IsOpen());
        m_pty.ReleaseSlave();
        ASSERT_TRUE(m_server.Start(m_pty.SlavePath())) << m_server.Problem();
    }
    std::vector<std::string> Env() const { return { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Dir() }; }
    ProgramResult Run(const std::vector<std::string>& args) const { return RunProgram(CLI, args, Env()); }
    std::vector<std::string> Names() const { return { m_server.Rfc2217Name(), m_server.TcpName() }; }

    PtyPair m_pty;
    Ser2NetServer m_server;
};

TEST_F(CliNetwork, RecordsAndPlaysEveryByteThroughRfc2217AndRawTcp)
{
    const std::string bytes = EveryByte(4);
    for (const std::string& name : Names()) {
        SCOPED_TRACE(name);
        const std::string recording = Path("net.velorin");
        ChildProcess record;
        ASSERT_TRUE(record.Start(CLI, { "record", "--port", name, "-o", recording, "-q" }, Env()));
        // ser2net opens the device when a client connects.
        ASSERT_TRUE(m_pty.WaitForSlaveOpen(20000));
        // The negotiation may still run when the device opens; what the device sends before the
        // connection is whole would be the server's to drop.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(m_pty.WriteMaster(bytes));
        std::this_thread::sleep_for(500ms);
        record.Signal(SIGINT);
        ASSERT_EQ(record.Wait(20000), 0) << record.Err();
        const ProgramResult cat = Run({ "cat", recording });
        ASSERT_EQ(cat.code, 0) << cat.err;
        EXPECT_EQ(CatBytes(cat.out), bytes);
        const ProgramResult info = Run({ "info", recording });
        EXPECT_NE(info.out.find("network_port"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(name), std::string::npos) << info.out;

        // Played back the same way, byte for byte, 0xFF not doubled on the line.
        WriteText(
            Path("every.ser"), SerRecord(0, bytes.substr(0, 255)) + SerRecord(5, bytes.substr(255, 255)));
        // What reached the device stays readable on the master after the server let it go.
        const ProgramResult play = Run({ "play", Path("every.ser"), "--port", name, "-q" });
        EXPECT_EQ(play.code, 0) << play.err;
        EXPECT_EQ(m_pty.ReadMaster(510, 20000), bytes.substr(0, 510));
        // ser2net lets the device go a moment after the client left; the next client waits.
        std::this_thread::sleep_for(300ms);
    }
}

TEST_F(CliNetwork, AServerThatGoesAwayEndsTheRecordingWithWhatCame)
{
    ChildProcess record;
    ASSERT_TRUE(
        record.Start(CLI, { "record", "--port", m_server.Rfc2217Name(), "-o", Path("rec.velorin") }, Env()));
    ASSERT_TRUE(m_pty.WaitForSlaveOpen(20000));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(m_pty.WriteMaster("before the end"));
    std::this_thread::sleep_for(300ms);
    m_server.Stop();
    EXPECT_EQ(record.Wait(20000), 1);
    EXPECT_NE(record.Err().find("port " + m_server.Rfc2217Name() + " lost: "), std::string::npos)
        << record.Err();
    const ProgramResult cat = Run({ "cat", Path("rec.velorin") });
    EXPECT_EQ(CatBytes(cat.out), "before the end");
}

TEST(CliNetworkFaults, EachFailsWithAClearMessage)
{
    ScratchDir scratch;
    ASSERT_TRUE(scratch.IsValid());
    WriteText(scratch.Path("a.ser"), SerRecord(0, "AB"));
    // Connections to it complete, and it never says a word.
    int silentPort = 0;
    const int silent = ListenOnLoopback(silentPort);
    ASSERT_GE(silent, 0);
    const std::string silentName = "rfc2217://127.0.0.1:" + std::to_string(silentPort);
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const struct {
        std::vector<std::string> args;
        std::string words;
    } cases[] = {
        { { "play", scratch.Path("a.ser"), "--port", refused },
            "cannot open " + refused + ": the connection was refused" },
        { { "record", "--port", "rfc2217://nowhere.invalid:2000", "-o", scratch.Path("r.ser") },
            "cannot open rfc2217://nowhere.invalid:2000: cannot find the host \"nowhere.invalid\"" },
        { { "record", "--port", silentName, "-o", scratch.Path("r.ser"), "--open-timeout", "0.5" },
            "did not answer the RFC 2217 negotiation within 0.5 s" },
        { { "play", scratch.Path("a.ser"), "--port", "tcp://[::1:80" }, "no closing" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args[3]);
        const ProgramResult result = RunProgram(
            CLI, c.args, { "TMPDIR=" + scratch.Root(), "XDG_RUNTIME_DIR=" + scratch.Root() }, 30000);
        EXPECT_EQ(result.code, 1) << result.err;
        EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
    }
    ::close(silent);
}

} // namespace
