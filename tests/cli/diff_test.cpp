// velorin-cli diff end to end through the real executable: conversation recordings written with
// the program's own writer, compared as a CI job would compare a run with a golden recording.

#include "childprocess.h"
#include "scratchdir.h"
#include "velorinwriter.h"

#include <gtest/gtest.h>

namespace {

const std::string CLI = VELORIN_CLI;

struct Chunk {
    int64_t ms;
    uint16_t channel;
    std::string bytes;
};

class CliDiff : public ScratchDirTest {
protected:
    ProgramResult Run(const std::vector<std::string>& args) const
    {
        return RunProgram(CLI, args, { "TMPDIR=" + Dir() });
    }

    // A conversation as the tap records it: channel 0 the host, 1 the device.
    std::string Write(const std::string& name, const std::vector<Chunk>& chunks, bool named = true) const
    {
        VelorinHeader header;
        if (named)
            header.channelNames = { { 0, "Host" }, { 1, "Device" } };
        CVelorinWriter writer;
        EXPECT_TRUE(writer.Open(Path(name), header));
        for (const Chunk& c : chunks)
            writer.Write(c.ms * 1000000, c.channel, velorin::KIND_DATA, c.bytes.data(), c.bytes.size());
        EXPECT_TRUE(writer.Close());
        return Path(name);
    }
};

const std::vector<Chunk> GOLDEN
    = { { 0, 0, "*IDN?\n" }, { 12, 1, "ACME,1.0\n" }, { 100, 0, "MEAS?\n" }, { 130, 1, "+1.25E+00\n" } };

TEST_F(CliDiff, SameRecordingsAreSilentAndEndZero)
{
    const std::string a = Write("a.velorin", GOLDEN);
    // The same conversation read in other chunks, at other times.
    const std::string b = Write("b.velorin",
        { { 0, 0, "*ID" }, { 1, 0, "N?\n" }, { 15, 1, "ACME,1.0\n" }, { 101, 0, "MEAS?\n" },
            { 131, 1, "+1.25" }, { 132, 1, "E+00\n" } });
    const ProgramResult result = Run({ "diff", a, b });
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // Within 5 ms every byte came at its time; within 1 ms not.
    EXPECT_EQ(Run({ "diff", a, b, "--time-tolerance", "5" }).code, 0);
    const ProgramResult strict = Run({ "diff", a, b, "--time-tolerance", "1" });
    EXPECT_EQ(strict.code, 1);
    EXPECT_NE(strict.out.find("times differ by 3.000 ms (more than the 1.000 ms allowed)"), std::string::npos)
        << strict.out;
}

TEST_F(CliDiff, ADifferentAnswerIsShownSideBySide)
{
    const std::string a = Write("a.velorin", GOLDEN);
    std::vector<Chunk> changed = GOLDEN;
    changed[3].bytes = "+1.26E+00\n";
    const std::string b = Write("b.velorin", changed);
    const ProgramResult result = Run({ "diff", a, b });
    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_NE(result.out.find("bytes differ at byte 13 of Device:"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("A  0.130000000 s  Device  "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("|+1.25E+00.|"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("|+1.26E+00.|"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("1 difference(s)"), std::string::npos) << result.out;
    // The host said the same: compared alone, its channel is no difference.
    EXPECT_EQ(Run({ "diff", a, b, "--channel", "host" }).code, 0);
    EXPECT_EQ(Run({ "diff", a, b, "--channel", "Device" }).code, 1);
}

// A recording of one port in another format compares with one channel of a conversation.
TEST_F(CliDiff, OtherFormatsAndTrouble)
{
    const std::string a = Write("a.velorin", GOLDEN);
    const std::string text = Path("answer.txt");
    ASSERT_EQ(Run({ "convert",
                      Write("device.velorin", { { 12, 0, "ACME,1.0\n" }, { 130, 0, "+1.25E+00\n" } }, false),
                      text })
                  .code,
        0);
    // Channel 0 of the text file, named by number, against the device's channel by name: the
    // channel is looked up in each file.
    EXPECT_EQ(Run({ "diff", a, text, "--channel", "Device" }).code, 2);
    EXPECT_EQ(Run({ "diff", text, Path("device.velorin") }).code, 0);

    const ProgramResult missing = Run({ "diff", a, Path("missing.velorin") });
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("missing.velorin"), std::string::npos) << missing.err;
    const ProgramResult channel = Run({ "diff", a, a, "--channel", "Modem" });
    EXPECT_EQ(channel.code, 2);
    EXPECT_NE(channel.err.find("has no channel Modem (it has Host, Device)"), std::string::npos)
        << channel.err;
    EXPECT_EQ(Run({ "diff", a }).code, 2);
}

} // namespace
