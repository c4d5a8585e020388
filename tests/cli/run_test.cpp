// velorin-cli run end to end: the program under test started on virtual ports, the capture
// played or the device emulated, and one exit status for all of it.

#include "childprocess.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const std::string CLI = VELORIN_CLI;
const std::string DEVICE = VELORIN_CONVERSATION_DEVICE;
const std::string HOST = VELORIN_CONVERSATION_HOST;

class CliRun : public ScratchDirTest {
protected:
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
    }
    ProgramResult Run(const std::vector<std::string>& args) const
    {
        return RunProgram(CLI, args, { "TMPDIR=" + Dir(), "XDG_RUNTIME_DIR=" + Path("run") });
    }
    std::string Record()
    {
        ChildProcess device;
        EXPECT_TRUE(device.Start(DEVICE, { Path("conversation.velorin") }));
        const std::string port = device.FirstLine(10000);
        EXPECT_EQ(RunProgram(HOST, { port }).code, 0);
        EXPECT_EQ(device.Wait(10000), 0) << device.Err();
        return Path("conversation.velorin");
    }
};

TEST_F(CliRun, EmulatesTheDeviceAndComparesTheAnswer)
{
    const std::string conversation = Record();
    ProgramResult result = Run({ "run", conversation, "--emulate", "--expect", conversation, "--answer",
        Path("answer.velorin"), "--", HOST, "{port}" });
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "READY\nVELODEV 1.0\nVALUE 14\nVALUE 42\nBYE\n");
    EXPECT_NE(result.err.find("4 request(s) received, 4 answered, 0 unexpected"), std::string::npos)
        << result.err;
    // The answer alone is what the host sent, and it is the recorded host's.
    EXPECT_EQ(Run({ "diff", Path("answer.velorin"), conversation, "--channel", "Host" }).code, 0);

    // Another host build that asks another value: its own failure is the run's status, and the
    // request it was not answered is named.
    result = Run({ "run", conversation, "--emulate", "--", HOST, "{port}", "22" });
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("unexpected request at"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the program failed with exit status 1"), std::string::npos) << result.err;

    // A host that answers differently from the golden recording fails through diff.
    WriteText(Path("rules"), "regex READ \\d+\\n\n");
    result = Run({ "run", conversation, "--emulate", "--rules", Path("rules"), "--expect", conversation, "--",
        HOST, "{port}", "22" });
    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_NE(result.out.find("bytes differ at byte 17 of Host"), std::string::npos) << result.out;
}

TEST_F(CliRun, TheProgramsWordsGoAsTheyAreAndNothingReceivedCanFail)
{
    const std::string conversation = Record();
    // No shell reads the words: a path in a word is only text.
    ProgramResult result = Run({ "run", conversation, "--", "/bin/echo", "port={port};touch " + Path("x") });
    EXPECT_NE(result.out.find("port=/dev/pts/"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(";touch " + Path("x")), std::string::npos) << result.out;
    EXPECT_FALSE(Exists(Path("x")));
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(
        result.err.find("the program ended (exit status 0) before it opened /dev/pts/"), std::string::npos)
        << result.err;

    // A program that listens and says nothing.
    result = Run({ "run", conversation, "--fail-if-empty", "--", "/bin/sh", "-c",
        "exec 3<> \"$0\"; cat <&3 > /dev/null; exit 0", "{port}" });
    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_NE(result.err.find("the program sent nothing"), std::string::npos) << result.err;
    EXPECT_EQ(Run({ "run", conversation, "--", "/bin/sh", "-c",
                      "exec 3<> \"$0\"; cat <&3 > /dev/null; exit 0", "{port}" })
                  .code,
        0);

    const ProgramResult missing = Run({ "run", conversation, "--", Path("no-such-program"), "{port}" });
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("cannot run " + Path("no-such-program")), std::string::npos) << missing.err;
}

} // namespace
