// velorin-cli emulate end to end: a small device program answers a small host program over a
// pseudo-terminal and records their conversation; then emulate stands in for the device and the
// host runs again.

#include "childprocess.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const std::string CLI = VELORIN_CLI;
const std::string DEVICE = VELORIN_CONVERSATION_DEVICE;
const std::string HOST = VELORIN_CONVERSATION_HOST;

class CliEmulate : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
        // The host's conversation with the real device, recorded by the device.
        ChildProcess device;
        ASSERT_TRUE(device.Start(DEVICE, { Path("conversation.velorin") }));
        const std::string port = device.FirstLine(10000);
        ASSERT_FALSE(port.empty()) << device.Err();
        m_original = RunProgram(HOST, { port });
        ASSERT_EQ(m_original.code, 0) << m_original.err;
        ASSERT_EQ(device.Wait(10000), 0) << device.Err();
    }

    // Runs emulate with `args` and the host against its virtual port (asking `value` in its third
    // request); the emulate's result in `emulate`.
    ProgramResult HostAgainstEmulate(
        const std::vector<std::string>& args, const std::string& value, ProgramResult& emulate)
    {
        std::vector<std::string> all = { "emulate", Path("conversation.velorin"), "--virtual" };
        all.insert(all.end(), args.begin(), args.end());
        ChildProcess cli;
        EXPECT_TRUE(cli.Start(CLI, all, { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") }));
        const std::string port = cli.FirstLine(10000);
        EXPECT_FALSE(port.empty()) << cli.Err();
        const ProgramResult host = RunProgram(HOST, { port, value });
        emulate.code = cli.Wait(20000);
        emulate.out = cli.Out();
        emulate.err = cli.Err();
        return host;
    }

    ProgramResult m_original;
};

TEST_F(CliEmulate, TheHostGetsTheSameAnswersFromTheRecording)
{
    EXPECT_EQ(m_original.out, "READY\nVELODEV 1.0\nVALUE 14\nVALUE 42\nBYE\n");
    ProgramResult emulate;
    const ProgramResult host = HostAgainstEmulate({ "--report", Path("report.json") }, "21", emulate);
    EXPECT_EQ(host.code, 0) << host.err;
    EXPECT_EQ(host.out, m_original.out);
    EXPECT_EQ(emulate.code, 0) << emulate.err;
    const std::vector<unsigned char> report = ReadBytes(Path("report.json"));
    const std::string json(report.begin(), report.end());
    EXPECT_NE(json.find("\"recorded_requests\": 4, \"requests\": 4, \"answered\": 4, \"unexpected\": 0, "
                        "\"steps_played\": 5, \"steps\": 5, \"stopped\": false"),
        std::string::npos)
        << json;
    // The answer to READ 7 left its recorded 5 ms or more after the request.
    EXPECT_NE(json.find("\"request\": \"5245414420370a\""), std::string::npos) << json;
}

TEST_F(CliEmulate, UnexpectedRequestsStrictLenientAndLoosened)
{
    ProgramResult emulate;
    // Strict: the unexpected request ends the emulation, and the host gets no answer.
    ProgramResult host = HostAgainstEmulate({ "--strict" }, "22", emulate);
    EXPECT_NE(host.code, 0);
    EXPECT_EQ(emulate.code, 1) << emulate.err;
    EXPECT_NE(emulate.err.find("unexpected request at "), std::string::npos) << emulate.err;
    EXPECT_NE(
        emulate.err.find("52 45 41 44 20 32 32 0A  |READ 22.|; nearest recorded request (step 4): "
                         "52 45 41 44 20 32 31 0A  |READ 21.|, differing at byte(s) 6; stopped (--strict)"),
        std::string::npos)
        << emulate.err;

    // Lenient: the request stays unanswered, which fails the run once the host gave up.
    host = HostAgainstEmulate({}, "22", emulate);
    EXPECT_NE(host.code, 0);
    EXPECT_EQ(emulate.code, 1) << emulate.err;
    EXPECT_NE(emulate.err.find("; not answered"), std::string::npos) << emulate.err;

    // A rule that lets the value vary: the recorded answer comes back.
    WriteText(Path("rules"), "# any value\nregex READ \\d+\\n\n");
    host = HostAgainstEmulate({ "--rules", Path("rules"), "--report", Path("report.txt") }, "22", emulate);
    EXPECT_EQ(host.code, 0) << host.err;
    EXPECT_EQ(host.out, "READY\nVELODEV 1.0\nVALUE 14\nVALUE 42\nBYE\n");
    EXPECT_EQ(emulate.code, 0) << emulate.err;
    const std::vector<unsigned char> report = ReadBytes(Path("report.txt"));
    EXPECT_NE(
        std::string(report.begin(), report.end()).find("4 request(s) received, 4 answered, 0 unexpected"),
        std::string::npos);

    // A rules file that is no rules file is a bad argument.
    WriteText(Path("bad"), "ignore x\n");
    const ProgramResult bad
        = RunProgram(CLI, { "emulate", Path("conversation.velorin"), "--virtual", "--rules", Path("bad") },
            { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") });
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("line 1: not a byte position or range"), std::string::npos) << bad.err;
}

} // namespace
