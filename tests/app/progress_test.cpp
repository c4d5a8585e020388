/*
 * Checks the progress and recording-status texts: the percent and time-left rules of
 * FormatProgressText, a CProgressMeter and a CCopyProgress timed by a manual clock, and a
 * CRecordingMeter that shows at most twice a second. Each clock is moved by hand, so elapsed times
 * are exact.
 */
#include "clock.h"
#include "documents.h"
#include "progressmeter.h"
#include "recordingmeter.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, PercentDoneAndTimeLeft)
{
    // Time left is the undone part at the rate so far: 250 of 1000 in 10 s is 25 a second, so the
    // 750 left take 30 s. 100 in 10 s leaves 900 at 10 a second, 90 s, shown as 1:30. Percent is
    // cut down, so 999 gives 99%, and it stays at 99% while done reaches or passes total.
    const struct {
        int64_t done;
        int64_t total;
        double elapsed;
        const char* text;
    } cases[] = {
        { 0, 0, 0.0, "Loading file..." }, // nothing known: the text alone
        { 5, -1, 9.0, "Loading file..." }, { 0, 1000, 0.0, "Loading file... 0%" },
        { 420, 1000, 1.0, "Loading file... 42%" }, // too early to judge the time left
        { 420, 1000, 0.0, "Loading file... 42%" }, { 500, 1000, 2.0, "Loading file... 50%, 2 s left" },
        { 250, 1000, 10.0, "Loading file... 25%, 30 s left" },
        { 100, 1000, 10.0, "Loading file... 10%, 1:30 left" },
        { 10, 1000, 4.0, "Loading file... 1%, 6:36 left" },
        { 0, 1000, 5.0, "Loading file... 0%" }, // no rate yet
        { 999, 1000, 50.0, "Loading file... 99%, 1 s left" },
        { 1000, 1000, 3.0, "Loading file... 99%, 0 s left" }, // 100% only once it is over
        { 1500, 1000, 3.0, "Loading file... 99%, 0 s left" }, // a buffer ahead of the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatProgressText(QStringLiteral("Loading file..."), c.done, c.total, c.elapsed),
            QString::fromLatin1(c.text))
            << c.done << "/" << c.total << " after " << c.elapsed;
    }
}

TEST(ProgressText, MeterAndCopyProgressRunOnTheirClock)
{
    CManualClock clock;
    const CProgressMeter meter(QStringLiteral("Scaling data ..."), 2000, &clock);
    // 200 of 2000 is 10%, with no time gone yet. After 3 s, 1000 done is 50% at about 333 a
    // second, so 3 s are left.
    EXPECT_EQ(meter.Text(200), QStringLiteral("Scaling data ... 10%"));
    clock.Advance(3.0);
    EXPECT_EQ(meter.Text(1000), QStringLiteral("Scaling data ... 50%, 3 s left"));

    // A copy shows its text every 1001 records: the spinner until it can measure, then percent.
    QStringList shown;
    int pumps = 0;
    CCopyProgress progress(
        QStringLiteral("Saving file..."), [&] { ++pumps; }, [&](const QString& text) { shown.append(text); });
    for (int i = 0; i < 1001; ++i)
        progress.Step();
    EXPECT_EQ(shown, QStringList { QStringLiteral("Saving file.../") });
    int64_t done = 0;
    // Measure sets the total to 4000 and reads done through the lambda. The next text shows 1000
    // as 25% with no time yet; the one after, 2 s on, shows 3000 as 75%.
    progress.Measure(
        4000, [&] { return done; }, &clock);
    done = 1000;
    for (int i = 0; i < 1001; ++i)
        progress.Step();
    clock.Advance(2.0);
    done = 3000;
    for (int i = 0; i < 1001; ++i)
        progress.Step();
    EXPECT_EQ(shown,
        QStringList({ QStringLiteral("Saving file.../"), QStringLiteral("Saving file... 25%"),
            QStringLiteral("Saving file... 75%, 1 s left") }));
    // One pump for each of the three batches of 1001 steps.
    EXPECT_EQ(pumps, 3);
}

TEST(RecordingStatus, BytesAndRateAtMostTwiceASecond)
{
    EXPECT_EQ(FormatRecordingStatus(12345, 960), QStringLiteral("Recording. 12,345 bytes, 960 B/s"));
    EXPECT_EQ(FormatRecordingStatus(0, 0), QStringLiteral("Recording. 0 bytes, 0 B/s"));
    EXPECT_EQ(
        FormatRecordingStatus(1234567, 92160), QStringLiteral("Recording. 1,234,567 bytes, 92,160 B/s"));

    CManualClock clock;
    CRecordingMeter meter;
    EXPECT_FALSE(meter.Update(100, clock.GetCount()).has_value()) << "not started";
    // The counter stood at 5000 from an earlier recording.
    meter.Start(5000, clock.GetCount(), clock.GetFrequency());
    // Bytes count from the 5000 given to Start, so 5480 shows as 480, and 480 bytes in 0.5 s is
    // 960 B/s. Updates at 50 and 400 ms, and 50 ms after a shown one, give nothing. At 3 s the
    // last two seconds gained 1920 - 960 bytes, so 480 B/s; at 4 s they gained none, so 0.
    const struct {
        int64_t afterMs;
        uint64_t total;
        const char* text; // null: nothing new to show yet
    } steps[] = {
        { 50, 5100, nullptr },
        { 400, 5300, nullptr },
        { 500, 5480, "Recording. 480 bytes, 960 B/s" },
        { 550, 5600, nullptr },
        { 1000, 5960, "Recording. 960 bytes, 960 B/s" },
        { 2000, 6920, "Recording. 1,920 bytes, 960 B/s" },
        // The rate follows the line over the last two seconds: it went quiet.
        { 3000, 6920, "Recording. 1,920 bytes, 480 B/s" },
        { 4000, 6920, "Recording. 1,920 bytes, 0 B/s" },
    };
    int64_t now = clock.GetCount();
    for (const auto& step : steps) {
        // Each step sets the clock outright from the start count instead of adding to the step
        // before.
        clock.SetCount(now + step.afterMs * 1000000);
        const std::optional<QString> text = meter.Update(step.total, clock.GetCount());
        if (step.text == nullptr) {
            EXPECT_FALSE(text.has_value()) << step.afterMs;
        } else {
            EXPECT_EQ(text.value_or(QString()), QString::fromLatin1(step.text)) << step.afterMs;
        }
    }
    meter.Stop();
    EXPECT_FALSE(meter.IsRunning());
}

} // namespace
