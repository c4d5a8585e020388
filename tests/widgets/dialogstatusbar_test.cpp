/*
 * Tests CDialogStatusBar, which shows a permanent text or, for TEMP_TEXT_TICKS timer ticks, a
 * temporary one. Scenarios are scripted as steps, each pairing an operation with the text expected
 * on the strip afterwards. The real timer is stopped and OnTimer is called directly, so each tick
 * is explicit. Other tests check that the timer runs at one second from construction and that long
 * texts do not raise the window's minimum width.
 */
#include "dialogstatusbar.h"

#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Setting the permanent text, setting a temporary text, or one timer tick.
enum class Op { SetText, SetTempText, Tick };

struct Step {
    Op op;
    const char* text; // argument of the setters; ignored for a tick
    const char* shown; // what the strip shows afterwards
};

// The name labels failures, since all scenarios run in one test.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

TEST(DialogStatusBarTest, TemporaryTextsCountDownOverThreeTicks)
{
    // Three ticks end a temporary text. In the second scenario, "File loaded." survives two ticks
    // and the third shows the empty permanent text. A fourth tick changes nothing, so the
    // countdown stays at 0 and does not go below it. In the last scenario, "Stopped." is set while
    // "Done" counts down, then hidden by "Port error", and it returns after that text's three
    // ticks.
    const Scenario scenarios[] = {
        { "empty temporary text shows the permanent one and changes nothing when it ends",
            { { Op::SetText, "Ready", "Ready" }, { Op::SetTempText, "", "Ready" }, { Op::Tick, "", "Ready" },
                { Op::Tick, "", "Ready" }, { Op::Tick, "", "Ready" } } },
        { "completion text after an empty permanent text",
            { { Op::SetText, "Loading file...", "Loading file..." }, { Op::SetText, "", "" },
                { Op::SetTempText, "File loaded.", "File loaded." }, { Op::Tick, "", "File loaded." },
                { Op::Tick, "", "File loaded." }, { Op::Tick, "", "" }, { Op::Tick, "", "" } } },
        { "a permanent text replaces a temporary one at once",
            { { Op::SetTempText, "Open an existing serial file", "Open an existing serial file" },
                { Op::Tick, "", "Open an existing serial file" }, { Op::SetText, "Playing.", "Playing." },
                { Op::Tick, "", "Playing." }, { Op::Tick, "", "Playing." }, { Op::Tick, "", "Playing." } } },
        { "a second temporary text restarts the count",
            { { Op::SetTempText, "first", "first" }, { Op::Tick, "", "first" },
                { Op::SetTempText, "second", "second" }, { Op::Tick, "", "second" },
                { Op::Tick, "", "second" }, { Op::Tick, "", "" } } },
        { "the permanent text set during a countdown comes back when it ends",
            { { Op::SetTempText, "Done", "Done" }, { Op::Tick, "", "Done" }, { Op::Tick, "", "Done" },
                { Op::SetText, "Stopped.", "Stopped." }, { Op::SetTempText, "Port error", "Port error" },
                { Op::Tick, "", "Port error" }, { Op::Tick, "", "Port error" },
                { Op::Tick, "", "Stopped." } } },
    };

    for (const Scenario& scenario : scenarios) {
        CDialogStatusBar status;
        status.Timer().stop(); // this test moves time itself
        int index = 0;
        for (const Step& step : scenario.steps) {
            switch (step.op) {
            case Op::SetText:
                EXPECT_TRUE(status.SetText(step.text));
                break;
            case Op::SetTempText:
                EXPECT_TRUE(status.SetTempText(step.text));
                // Every SetTempText restarts the count, even an empty text or one set during
                // another countdown.
                EXPECT_EQ(status.GetCountdown(), CDialogStatusBar::TEMP_TEXT_TICKS);
                break;
            case Op::Tick:
                status.OnTimer();
                break;
            }
            // The step index tells which step of a scenario failed.
            EXPECT_EQ(status.text().toStdString(), step.shown) << scenario.name << ", step " << index;
            ++index;
        }
        // Every scenario ends with at least three ticks after its last SetTempText, so the
        // countdown must be used up.
        EXPECT_EQ(status.GetCountdown(), 0) << scenario.name;
    }
}

// Without a stopped timer, a fresh strip is already ticking and has an empty permanent text.
TEST(DialogStatusBarTest, TimerTicksEverySecondFromTheStart)
{
    CDialogStatusBar status;
    EXPECT_TRUE(status.Timer().isActive());
    EXPECT_EQ(status.Timer().interval(), 1000);
    EXPECT_EQ(status.GetPermanentText(), QString());
}

// The layout owns the strip. Texts of 500 characters must leave the window's minimum width as it
// was, so the strip does not size itself to its text.
TEST(DialogStatusBarTest, LongTextDoesNotWidenItsWindow)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* status = new CDialogStatusBar;
    layout->addWidget(status);
    const int before = window.minimumSizeHint().width();
    status->SetText(QString(500, 'x'));
    status->SetTempText(QString(500, 'y'));
    EXPECT_EQ(window.minimumSizeHint().width(), before);
}

} // namespace
