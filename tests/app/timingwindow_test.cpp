#include "clock.h"
#include "dialogstatusbar.h"
#include "timingtools.h"
#include "toolstestfiles.h"
#include "transport.h"
#include "velorindlg.h"
#include "velorintempfile.h"

#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using toolstest::ReadAll;
using toolstest::Rec;
using toolstest::ScriptedPrompts;
using toolstest::WriteAll;

// The Tools menu in the real main window, without the serial worker.
class TimingWindowTest : public ::testing::Test {
protected:
    void Load(const std::vector<Rec>& records, double length)
    {
        ASSERT_TRUE(toolstest::LoadWorkingData(window.Transport(), dir.Path("work.dat"), records, length));
        window.UpdateCommandStates();
    }

    bool ToolsEnabled()
    {
        window.UpdateCommandStates();
        return window.IsCommandEnabled(ID_STRETCH_TIME) && window.IsCommandEnabled(ID_TRIM_EMPTY_DATA)
            && window.IsCommandEnabled(ID_EXTRACT_SEGMENT);
    }

    bool ToolsDisabled()
    {
        window.UpdateCommandStates();
        return !window.IsCommandEnabled(ID_STRETCH_TIME) && !window.IsCommandEnabled(ID_TRIM_EMPTY_DATA)
            && !window.IsCommandEnabled(ID_EXTRACT_SEGMENT);
    }

    ScratchDir dir;
    ScriptedPrompts prompts;
    CManualClock clock;
    CVelorinDlg window { &prompts, &clock };
};

TEST_F(TimingWindowTest, ToolsOnlyWhileStoppedWithALength)
{
    Load({ { 1, "a" }, { 4, "" } }, 4);
    EXPECT_TRUE(ToolsEnabled());

    for (TransportState state : { STATE_PLAYING, STATE_RECORDING, STATE_BUSY }) {
        window.Transport().SetState(state);
        EXPECT_TRUE(ToolsDisabled()) << int(state);
    }
    window.Transport().SetState(STATE_STOPPED);
    window.Transport().SetLength(0);
    EXPECT_TRUE(ToolsDisabled());
    prompts.scale = 2.0;
    EXPECT_FALSE(window.RunCommand(ID_STRETCH_TIME));
    EXPECT_EQ(prompts.stretchAsked, 0);
}

// While the copy runs, waiting events get through: the window sees the tool busy, its status
// text up, and refuses the transport and the tools until it is done.
TEST_F(TimingWindowTest, EventsGetThroughWhileAToolRuns)
{
    Load({ { 2.5, "a" }, { 3.0, "b" }, { 7.5, "c" }, { 10, "" } }, 10);
    bool seen = false;
    QTimer::singleShot(0, &window, [&] {
        seen = true;
        EXPECT_EQ(window.Transport().GetState(), STATE_BUSY);
        EXPECT_EQ(window.Status().GetPermanentText(), "Trimming data ...");
        EXPECT_FALSE(window.RunCommand(ID_PLAY));
        EXPECT_FALSE(window.RunCommand(ID_RECORD));
        EXPECT_FALSE(window.RunCommand(ID_TRIM_EMPTY_DATA));
        EXPECT_FALSE(window.RunCommand(ID_FILE_OPEN));
    });

    EXPECT_TRUE(window.RunCommand(ID_TRIM_EMPTY_DATA));

    EXPECT_TRUE(seen);
    EXPECT_EQ(window.Transport().GetState(), STATE_STOPPED);
    // Once "Done" has gone the strip says what the transport does.
    EXPECT_EQ(window.Status().GetPermanentText(), "Stopped.");
    EXPECT_EQ(window.Status().text(), "Done");
    EXPECT_TRUE(window.windowTitle().endsWith("*"));
    EXPECT_DOUBLE_EQ(window.Transport().GetLength(), 5.0);
    EXPECT_EQ(window.Slider().maximum(), 5);
    EXPECT_EQ(ReadAll(*window.Transport().GetWorkingFile()),
        (std::vector<Rec> { { 0, "a" }, { 0.5, "b" }, { 5.0, "c" } }));
}

// Leaving the program while a tool copies would save (and so read) the working file under the
// copy's feet: Exit and the close box wait until the tool is done.
TEST_F(TimingWindowTest, NoExitWhileAToolRuns)
{
    Load({ { 1, "a" }, { 2, "b" }, { 4, "" } }, 4);
    window.SetModified(true);
    prompts.scale = 2.0;
    bool closed = true;
    QTimer::singleShot(0, &window, [&] {
        ASSERT_EQ(window.Transport().GetState(), STATE_BUSY);
        window.RunCommand(ID_APP_EXIT);
        closed = window.close();
    });

    EXPECT_TRUE(window.RunCommand(ID_STRETCH_TIME));

    EXPECT_FALSE(closed);
    EXPECT_EQ(prompts.questions, 0);
    EXPECT_EQ(ReadAll(*window.Transport().GetWorkingFile()),
        (std::vector<Rec> { { 2, "a" }, { 4, "b" }, { 8, "" } }));
}

TEST_F(TimingWindowTest, TrimToNothingDisablesPlayAndTools)
{
    Load({ { 0, "" }, { 4, "" } }, 4);

    EXPECT_TRUE(window.RunCommand(ID_TRIM_EMPTY_DATA));

    window.UpdateCommandStates();
    EXPECT_FALSE(window.IsCommandEnabled(ID_PLAY));
    EXPECT_TRUE(ToolsDisabled());
}

} // namespace
