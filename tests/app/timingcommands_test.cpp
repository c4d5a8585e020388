/*
 * Drives the stretch, trim and extract commands of `CTimingTools` through a real `CTransport`,
 * using a port that never delivers data and a view that records what it is told. `Load` puts
 * records into a working file and sets the length and position as a loaded document would. Each
 * command asks the scripted prompts, rewrites the working file into a new one whose name gains an
 * "x", and then updates length, position, slider, modified flag and status. The tests also check
 * refusals while not stopped or empty, cancelled prompts, and a second file that cannot be
 * created.
 */
#include "timingtools.h"

#include "clock.h"
#include "toolstestfiles.h"
#include "transport.h"
#include "userprompts.h"
#include "velorintempfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <utility>

namespace {

using toolstest::ReadAll;
using toolstest::Rec;
using toolstest::ScriptedPrompts;
using toolstest::WriteAll;

// Opening succeeds and writes are swallowed, but a read never returns bytes, so no device data
// reaches the transport.
class NoPort : public ITransportPort {
public:
    bool RequestOpen(const QString&, int, int, int, int) override { return true; }
    void RequestClose() override { }
    size_t Write(const unsigned char*, size_t length) override { return length; }
    bool Read(unsigned char*, size_t, size_t& got) override
    {
        got = 0;
        return false;
    }
    QString GetErrorText() override { return QString(); }
};

// Records only what the tests check: status and temporary texts in order, the slider maximum, the
// modified flag and how often it was set.
class RecordingView : public ITransportView {
public:
    void SetLcdTime(double) override { }
    void SetLcdPercent(unsigned) override { }
    void SetLcdText(const QString&) override { }
    void SetStatusText(const QString& text) override { statusTexts.push_back(text); }
    void SetStatusTempText(const QString& text) override { tempTexts.push_back(text); }
    void SetSliderRange(int maximum) override { sliderMax = maximum; }
    void SetSliderPosition(int) override { }
    void SetSliderScale(int, int, int) override { }
    bool IsModified() const override { return modified; }
    void SetModified(bool flag) override
    {
        modified = flag;
        ++modifiedCalls;
    }
    void EndProgram() override { }

    std::vector<QString> statusTexts;
    std::vector<QString> tempTexts;
    int sliderMax = -1;
    bool modified = false;
    int modifiedCalls = 0;
};

class TimingCommandsTest : public ::testing::Test {
protected:
    // A working data file with these records, as a loaded document of the given length leaves it.
    void Load(const std::vector<Rec>& records, double length)
    {
        auto file = std::make_unique<CVelorinTempFile>();
        ASSERT_TRUE(file->Open(firstName));
        WriteAll(*file, records);
        transport.SetWorkingFile(std::move(file));
        transport.SetLength(length);
        // The position starts at 1.0 and the slider is updated, so a command's reset to 0 can be
        // seen.
        transport.SetPosition(1.0);
        transport.UpdateSlider();
    }

    std::vector<Rec> Records() { return ReadAll(*transport.GetWorkingFile()); }
    std::string WorkingName() { return transport.GetWorkingFile()->GetFileName(); }

    ScratchDir dir;
    const std::string firstName = dir.Path("velorin-test.dat");
    NoPort port;
    RecordingView view;
    ScriptedPrompts prompts;
    CManualClock clock;
    CTransport transport { port, view, prompts, &clock };
    int pumped = 0;
    // The tool calls this pump while it works; the count is compared with the number of records
    // processed.
    CTimingTools tools { transport, view, prompts, [this] {
                            // Every pump sees the tool at work.
                            EXPECT_EQ(transport.GetState(), STATE_BUSY);
                            ++pumped;
                        } };
};

TEST_F(TimingCommandsTest, StretchScalesDataAndLength)
{
    // A factor of 0.5 halves every time, so the marker at 4 becomes 2, which becomes the new
    // length and slider maximum.
    Load({ { 0, "a" }, { 1, "b" }, { 2, "c" }, { 4, "" } }, 4);
    prompts.scale = 0.5;

    tools.OnStretchTime();

    EXPECT_EQ(Records(), (std::vector<Rec> { { 0, "a" }, { 0.5, "b" }, { 1, "c" }, { 2, "" } }));
    EXPECT_DOUBLE_EQ(transport.GetLength(), 2.0);
    EXPECT_EQ(transport.GetPosition(), 0.0);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    EXPECT_EQ(view.sliderMax, 2);
    EXPECT_TRUE(view.modified);
    // Four records in, four pumps.
    EXPECT_EQ(pumped, 4);
    EXPECT_EQ(view.statusTexts, (std::vector<QString> { "Scaling data ...", "" }));
    EXPECT_EQ(view.tempTexts, (std::vector<QString> { "Done" }));
}

TEST_F(TimingCommandsTest, TrimMovesDataToZeroAndDropsTheMarker)
{
    // The first data record sits at 2.5, so every time drops by 2.5: 3.0 becomes 0.5 and 7.5
    // becomes 5.0. The empty marker at 10 is removed, and the last data time, 5, becomes the
    // length.
    Load({ { 2.5, "a" }, { 3.0, "b" }, { 7.5, "c" }, { 10, "" } }, 10);

    tools.OnTrimEmptyData();

    EXPECT_EQ(Records(), (std::vector<Rec> { { 0, "a" }, { 0.5, "b" }, { 5.0, "c" } }));
    EXPECT_DOUBLE_EQ(transport.GetLength(), 5.0);
    EXPECT_EQ(transport.GetPosition(), 0.0);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    EXPECT_EQ(view.sliderMax, 5);
    EXPECT_TRUE(view.modified);
    EXPECT_EQ(view.statusTexts, (std::vector<QString> { "Trimming data ...", "" }));
    EXPECT_EQ(view.tempTexts, (std::vector<QString> { "Done" }));
}

TEST_F(TimingCommandsTest, TrimOfDataFromZeroWithoutEmptyRecordsOnlyRenames)
{
    Load({ { 0, "a" }, { 1.5, "b" }, { 3, "c" } }, 3);

    tools.OnTrimEmptyData();

    // Nothing needs trimming, yet the data is still copied into the "x" file and the first one
    // removed; the modified flag is never set.
    EXPECT_EQ(Records(), (std::vector<Rec> { { 0, "a" }, { 1.5, "b" }, { 3, "c" } }));
    EXPECT_DOUBLE_EQ(transport.GetLength(), 3.0);
    EXPECT_FALSE(view.modified);
    EXPECT_EQ(view.modifiedCalls, 0);
    EXPECT_EQ(WorkingName(), firstName + "x");
    EXPECT_FALSE(Exists(firstName));
}

TEST_F(TimingCommandsTest, TrimOfOnlyEmptyRecordsLeavesNothingToPlay)
{
    Load({ { 0, "" }, { 4, "" } }, 4);

    tools.OnTrimEmptyData();

    // With every record empty, nothing is left, the length is 0 and neither play nor the tools are
    // offered.
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(transport.GetLength(), 0.0);
    EXPECT_FALSE(transport.CanPlay());
    EXPECT_FALSE(tools.CanRun());
}

TEST_F(TimingCommandsTest, ExtractKeepsTheWindowWithAnEndMarker)
{
    // Segment 2 to 5 keeps the records at 2, 3.5 and 5, moved back by 2 to 0, 1.5 and 3. An empty
    // end marker is then added at 5 - 2 = 3.
    Load({ { 1, "a" }, { 2, "b" }, { 3.5, "c" }, { 5, "d" }, { 6, "e" }, { 7, "" } }, 7);
    prompts.segment = { 2.0, 5.0 };

    tools.OnExtractSegment();

    // The prompt is given the full length of 7 to offer.
    EXPECT_EQ(prompts.askedLength, 7.0);
    EXPECT_EQ(Records(), (std::vector<Rec> { { 0, "b" }, { 1.5, "c" }, { 3, "d" }, { 3, "" } }));
    EXPECT_DOUBLE_EQ(transport.GetLength(), 3.0);
    EXPECT_EQ(transport.GetPosition(), 0.0);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    EXPECT_EQ(view.sliderMax, 3);
    EXPECT_TRUE(view.modified);
    EXPECT_EQ(view.statusTexts, (std::vector<QString> { "Extracting data ...", "" }));
    EXPECT_EQ(view.tempTexts, (std::vector<QString> { "Done" }));
}

TEST_F(TimingCommandsTest, ExtractToTheEndKeepsTwoMarkers)
{
    // Segment 1 to 6 takes in the old marker at 6, shifted to 5, and then adds its own marker at
    // 5.
    Load({ { 1, "a" }, { 3, "b" }, { 6, "" } }, 6);
    prompts.segment = { 1.0, 6.0 };

    tools.OnExtractSegment();

    EXPECT_EQ(Records(), (std::vector<Rec> { { 0, "a" }, { 2, "b" }, { 5, "" }, { 5, "" } }));
    EXPECT_DOUBLE_EQ(transport.GetLength(), 5.0);
}

TEST_F(TimingCommandsTest, ThreeRunsLeaveTheFirstNamePlusThreeX)
{
    // Stretching by 2 gives 2, 4 and 8; trimming then shifts by 2 and drops the marker, giving 0
    // and 2. Extracting 0 to 2 keeps both records and adds a marker at 2.
    Load({ { 1, "a" }, { 2, "b" }, { 4, "" } }, 4);
    prompts.scale = 2.0;
    prompts.segment = { 0.0, 2.0 };

    tools.OnStretchTime();
    tools.OnTrimEmptyData();
    tools.OnExtractSegment();

    // Each command appends one "x" to the working name and removes the file it replaced.
    EXPECT_EQ(WorkingName(), firstName + "xxx");
    EXPECT_FALSE(Exists(firstName));
    EXPECT_FALSE(Exists(firstName + "x"));
    EXPECT_FALSE(Exists(firstName + "xx"));
    EXPECT_EQ(Records(), (std::vector<Rec> { { 0, "a" }, { 2, "b" }, { 2, "" } }));

    // The working data file still deletes its (renamed) file when it goes.
    transport.SetWorkingFile(nullptr);
    EXPECT_FALSE(Exists(firstName + "xxx"));
}

TEST_F(TimingCommandsTest, CancelledDialogChangesNothing)
{
    const std::vector<Rec> records { { 1, "a" }, { 2, "b" }, { 4, "" } };
    Load(records, 4);

    tools.OnStretchTime();
    tools.OnExtractSegment();

    EXPECT_EQ(prompts.stretchAsked, 1);
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(WorkingName(), firstName);
    EXPECT_EQ(transport.GetLength(), 4.0);
    EXPECT_EQ(transport.GetPosition(), 1.0);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    EXPECT_EQ(view.modifiedCalls, 0);
    EXPECT_TRUE(view.statusTexts.empty());
    EXPECT_TRUE(view.tempTexts.empty());
}

TEST_F(TimingCommandsTest, DisabledWhileNotStoppedOrEmpty)
{
    Load({ { 1, "a" }, { 4, "" } }, 4);
    prompts.scale = 2.0;
    EXPECT_TRUE(tools.CanRun());

    // While playing, neither command asks anything or rewrites the file.
    transport.SetState(STATE_PLAYING);
    EXPECT_FALSE(tools.CanRun());
    tools.OnStretchTime();
    tools.OnTrimEmptyData();
    EXPECT_EQ(prompts.stretchAsked, 0);
    EXPECT_EQ(WorkingName(), firstName);

    transport.SetState(STATE_BUSY);
    EXPECT_FALSE(tools.CanRun());
    transport.SetState(STATE_STOPPED);
    // A stopped transport with length 0 also disables the tools.
    transport.SetLength(0);
    EXPECT_FALSE(tools.CanRun());
    tools.OnTrimEmptyData();
    EXPECT_EQ(WorkingName(), firstName);
}

// The second working file cannot be created (a folder holds its name): the data, the length
// and the modified flag stay as they were, and the reason is shown.
TEST_F(TimingCommandsTest, FailedRewriteKeepsEverythingAndSaysWhy)
{
    const std::vector<Rec> records { { 1, "a" }, { 2, "b" }, { 4, "" } };
    Load(records, 4);
    // A folder under the next working name stops every command from creating its second file.
    ASSERT_EQ(::mkdir((firstName + "x").c_str(), 0700), 0);
    prompts.scale = 2.0;
    prompts.segment = { 1.0, 2.0 };

    // Each command runs in turn from position 1.0, so the reset to 0 is seen anew on each pass.
    for (auto command :
        { &CTimingTools::OnStretchTime, &CTimingTools::OnTrimEmptyData, &CTimingTools::OnExtractSegment }) {
        view.tempTexts.clear();
        transport.SetPosition(1.0);
        transport.UpdateSlider();
        (tools.*command)();

        // Play starts from 0 afterwards, and the slider says so.
        EXPECT_EQ(transport.GetPosition(), 0.0);
        EXPECT_EQ(transport.GetSliderPosition(), 0);
        EXPECT_EQ(Records(), records);
        EXPECT_EQ(WorkingName(), firstName);
        EXPECT_EQ(transport.GetLength(), 4.0);
        EXPECT_EQ(transport.GetState(), STATE_STOPPED);
        EXPECT_EQ(view.modifiedCalls, 0);
        ASSERT_EQ(view.tempTexts.size(), 1u);
        // The reason is the system error text for the failed open, after a fixed prefix.
        EXPECT_EQ(view.tempTexts[0], "Cannot rewrite data: Is a directory");
    }
    EXPECT_TRUE(view.statusTexts.empty());
}

} // namespace
