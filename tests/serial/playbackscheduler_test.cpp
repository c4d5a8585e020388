/*
 * Tests the playback scheduler, which reads records from a temporary recording file and hands each
 * to a sink with a due time, along with the timed queue and RecordTimeOf. A manual clock makes
 * time move only when a test says so, and the fake sink keeps every scheduled write with its due
 * time and counts cancels, so a test can compare exactly what was handed. A typical test writes
 * records, calls Start with a position, speed and loop flag, then moves the clock and calls
 * Refill, or changes speed or loop mid-way and checks what was cancelled and handed again.
 */
#include "clock.h"
#include "fakesink.h"
#include "playbackscheduler.h"
#include "scratchdir.h"
#include "timedqueue.h"
#include "velorintempfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One millisecond in clock counts, at the billion counts per second that the RecordTimeOf test
// also uses.
constexpr int64_t MS = 1000000;

// time is the record's position in seconds from the start of the recording.
struct Rec {
    double time;
    const char* bytes; // empty: an end marker
};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.IsValid()); }

    // Writes the records in the order given into work.dat in the scratch directory and returns the
    // fixture's one file; the length is cast to unsigned char, so each record here must be shorter
    // than 256 bytes.
    CVelorinTempFile& File(const std::vector<Rec>& records)
    {
        EXPECT_TRUE(m_file.Open(m_dir.Path("work.dat")));
        for (const Rec& r : records) {
            CSerialRecord record(r.time, r.bytes, static_cast<unsigned char>(std::strlen(r.bytes)));
            EXPECT_TRUE(m_file.Write(&record));
        }
        return m_file;
    }

    // Moves the clock in display-tick steps, refilling each time, until the playback ends or
    // `seconds` have passed.
    void RunFor(double seconds)
    {
        // t and the clock step together by 50 ms; the 1e-9 keeps accumulated rounding from adding
        // a step, so RunFor(2.0) makes 40 steps, and it stops as soon as the playback ends.
        for (double t = 0; t < seconds - 1e-9 && !scheduler.IsFinished(); t += 0.05) {
            clock.AdvanceMs(50);
            scheduler.Refill();
        }
    }

    // Due times relative to the start, in ms, and the bytes.
    std::vector<std::pair<double, std::string>> HandedSince(int64_t start) const
    {
        // Converts each due count to milliseconds after start, so 6.25 ms can appear at high
        // speeds.
        std::vector<std::pair<double, std::string>> out;
        for (const auto& w : sink.scheduled)
            out.emplace_back(static_cast<double>(w.due - start) / MS, w.bytes);
        return out;
    }

    // The order matters: the sink and scheduler take the clock by reference, and the scheduler
    // takes the sink, so each must be declared after what it uses.
    ScratchDir m_dir;
    CVelorinTempFile m_file;
    CManualClock clock;
    FakeSink sink { clock };
    CPlaybackScheduler scheduler { sink, clock };
};

using Handed = std::vector<std::pair<double, std::string>>;

// position is where playback starts in the recording in seconds, runSeconds how long RunFor moves
// the clock, and expected every handed write as due ms after start and bytes.
struct DueCase {
    const char* name;
    double position;
    double speed;
    bool loop;
    double runSeconds;
    Handed expected;
};

// Parameterised over DueCase and using the fixture's file, clock and sink.
class SchedulerDue : public SchedulerTest, public ::testing::WithParamInterface<DueCase> { };

// Due = start + (record time - start position) / speed; a record exactly at the start position
// is kept; a loop restarts at the end marker's due time.
TEST_P(SchedulerDue, HandsEachRecordAtItsDueTime)
{
    // The recording is a at 0, b and c both at 0.1, d at 0.5 and the end marker at 1.0.
    const DueCase& c = GetParam();
    CVelorinTempFile& file = File({ { 0.0, "a" }, { 0.1, "b" }, { 0.1, "c" }, { 0.5, "d" }, { 1.0, "" } });
    const int64_t start = clock.GetCount();
    ASSERT_TRUE(scheduler.Start(file, c.position, c.speed, c.loop));
    RunFor(c.runSeconds);
    EXPECT_EQ(HandedSince(start), c.expected);
}

// quarter_speed_midway: d is (0.5 - 0.3) / 0.25 = 0.8 s after start; speed 100 runs at 16, so b is
// due 100 / 16 = 6.25 ms; the loop from 0.5 reaches the end marker at 500 ms, so the next round's
// a is at 500 and the round after at 1500.
INSTANTIATE_TEST_SUITE_P(Cases, SchedulerDue,
    ::testing::Values(DueCase { "from_start", 0.0, 1.0, false, 2.0,
                          { { 0, "a" }, { 100, "b" }, { 100, "c" }, { 500, "d" } } },
        DueCase { "exactly_at_record", 0.1, 1.0, false, 2.0, { { 0, "b" }, { 0, "c" }, { 400, "d" } } },
        DueCase {
            "double_speed", 0.0, 2.0, false, 2.0, { { 0, "a" }, { 50, "b" }, { 50, "c" }, { 250, "d" } } },
        DueCase { "quarter_speed_midway", 0.3, 0.25, false, 4.0, { { 800, "d" } } },
        DueCase { "speed_limited_to_16", 0.0, 100.0, false, 1.0,
            { { 0, "a" }, { 6.25, "b" }, { 6.25, "c" }, { 31.25, "d" } } },
        DueCase { "loop_restarts_at_end", 0.5, 1.0, true, 1.3,
            { { 0, "d" }, { 500, "a" }, { 600, "b" }, { 600, "c" }, { 1000, "d" }, { 1500, "a" } } }),
    [](const ::testing::TestParamInfo<DueCase>& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, HandsOnlyTheLookAheadAndEndsAtTheEndMarker)
{
    // After Start only a is handed; b is two seconds away and comes only with a later refill.
    CVelorinTempFile& file = File({ { 0.0, "a" }, { 2.0, "b" }, { 3.0, "" } });
    const int64_t start = clock.GetCount();
    ASSERT_TRUE(scheduler.Start(file, 0.0, 1.0, false));
    EXPECT_EQ(HandedSince(start), (Handed { { 0, "a" } }));
    // The next refill is due a look-ahead before the record.
    EXPECT_EQ(scheduler.GetNextRefill(), start + 100 * MS);
    clock.AdvanceMs(1800);
    scheduler.Refill();
    EXPECT_EQ(HandedSince(start), (Handed { { 0, "a" }, { 2000, "b" } }));
    // The position follows the clock: 1.8 s after start at speed 1 is 1.8.
    EXPECT_NEAR(scheduler.GetPosition(), 1.8, 1e-9);
    EXPECT_FALSE(scheduler.IsFinished());
    // TakeDueCount reports records whose due time has passed since the last take: here only a.
    EXPECT_EQ(scheduler.TakeDueCount(), 1u);
    clock.AdvanceMs(1199);
    scheduler.Refill();
    EXPECT_FALSE(scheduler.IsFinished());
    // Finishing follows from the clock reaching the end marker's due time at 3000 ms, with no
    // refill needed, and the position stops at 3.0.
    clock.AdvanceMs(1);
    EXPECT_TRUE(scheduler.IsFinished());
    EXPECT_DOUBLE_EQ(scheduler.GetPosition(), 3.0);
    EXPECT_EQ(scheduler.TakeDueCount(), 2u); // b and the end marker
}

TEST_F(SchedulerTest, SpeedChangeKeepsThePositionAndReschedulesWhatWasAhead)
{
    // At 500 ms b (0.6) and c (0.7) have been handed for 600 and 700 ms; the change to speed 2
    // must cancel those once and hand them again.
    CVelorinTempFile& file = File({ { 0.0, "a" }, { 0.6, "b" }, { 0.7, "c" }, { 2.0, "" } });
    const int64_t start = clock.GetCount();
    ASSERT_TRUE(scheduler.Start(file, 0.0, 1.0, false));
    clock.AdvanceMs(500);
    scheduler.Refill(); // b and c are handed ahead
    ASSERT_EQ(sink.scheduled.size(), 3u);
    scheduler.SetSpeed(2.0);
    EXPECT_EQ(sink.cancels, 1);
    EXPECT_NEAR(scheduler.GetPosition(), 0.5, 1e-9);
    scheduler.Refill();
    // New due times count from the 0.5 s position at 500 ms: b is 500 + 0.1 / 2 = 550 and c 500 +
    // 0.2 / 2 = 600; the cancelled entries are gone from the fake sink.
    EXPECT_EQ(HandedSince(start), (Handed { { 0, "a" }, { 550, "b" }, { 600, "c" } }));
    clock.AdvanceMs(100);
    // 100 ms at speed 2 moves the position from 0.5 to 0.7.
    EXPECT_NEAR(scheduler.GetPosition(), 0.7, 1e-9);
    RunFor(2.0);
    EXPECT_TRUE(scheduler.IsFinished());
    // The end marker at 2.0 is 500 + 1.5 / 2 = 1250 ms after start.
    EXPECT_EQ(clock.GetCount() - start, 1250 * MS);
}

TEST_F(SchedulerTest, LoopOffAfterTheLookAheadPassedTheEndTakesTheNextRoundBack)
{
    // One round lasts 0.1 s, so with looping on, Start already hands a for the rounds at 0, 100
    // and 200 ms.
    CVelorinTempFile& file = File({ { 0.0, "a" }, { 0.1, "" } });
    const int64_t start = clock.GetCount();
    ASSERT_TRUE(scheduler.Start(file, 0.0, 1.0, true));
    EXPECT_EQ(HandedSince(start), (Handed { { 0, "a" }, { 100, "a" }, { 200, "a" } }));
    clock.AdvanceMs(150);
    // Turning the loop off at 150 ms takes back the round at 200 that had been handed; the round
    // at 100 has begun and stays, and the position is 50 ms into it.
    scheduler.SetLoop(false);
    EXPECT_EQ(HandedSince(start), (Handed { { 0, "a" }, { 100, "a" } }));
    EXPECT_NEAR(scheduler.GetPosition(), 0.05, 1e-9);
    EXPECT_FALSE(scheduler.IsFinished());
    clock.AdvanceMs(50);
    scheduler.Refill();
    // The end marker of that round, at 200 ms, ends the playback, and no further round is handed.
    EXPECT_TRUE(scheduler.IsFinished());
    EXPECT_EQ(sink.scheduled.size(), 2u);
}

TEST_F(SchedulerTest, StopCancelsWhatIsAheadAndHandsNothingAfterwards)
{
    CVelorinTempFile& file = File({ { 0.0, "a" }, { 0.2, "b" }, { 5.0, "" } });
    const int64_t start = clock.GetCount();
    ASSERT_TRUE(scheduler.Start(file, 0.0, 1.0, false));
    clock.AdvanceMs(100);
    // Stop takes back b (due at 200 ms); after it, refills hand nothing at all.
    scheduler.Stop();
    EXPECT_FALSE(scheduler.IsActive());
    clock.AdvanceMs(1000);
    scheduler.Refill();
    EXPECT_EQ(HandedSince(start), (Handed { { 0, "a" } }));
}

TEST_F(SchedulerTest, NothingAtOrAfterThePositionStartsNothing)
{
    CVelorinTempFile& file = File({ { 0.0, "a" }, { 1.0, "" } });
    // The start position 1.5 is past the end marker at 1.0, so Start refuses and hands nothing.
    EXPECT_FALSE(scheduler.Start(file, 1.5, 1.0, false));
    EXPECT_FALSE(scheduler.IsActive());
    EXPECT_TRUE(sink.scheduled.empty());
}

TEST_F(SchedulerTest, LoopOverDataThatTakesNoTimeStillWaitsBetweenRounds)
{
    // One record with no end marker: a round takes no time, yet the rounds are handed 50 ms apart,
    // which also keeps the list handed by Start finite.
    CVelorinTempFile& file = File({ { 0.0, "a" } });
    const int64_t start = clock.GetCount();
    ASSERT_TRUE(scheduler.Start(file, 0.0, 1.0, true));
    const Handed handed = HandedSince(start);
    ASSERT_FALSE(handed.empty());
    for (size_t i = 0; i < handed.size(); ++i)
        EXPECT_DOUBLE_EQ(handed[i].first, 50.0 * static_cast<double>(i));
}

// put holds due counts and bytes in order; now and room are the arguments of every TakeDue call.
struct GroupCase {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> put;
    int64_t now;
    unsigned room;
    std::vector<std::string> takes; // successive TakeDue results until nothing comes
};

class TimedQueueGroups : public ::testing::TestWithParam<GroupCase> { };

// Records due at one moment leave together; a later one never joins them; a group that does
// not fit leaves in pieces, in order.
TEST_P(TimedQueueGroups, TakesOneDueGroupAtATime)
{
    const GroupCase& c = GetParam();
    CTimedQueue queue;
    for (const auto& [due, bytes] : c.put)
        EXPECT_TRUE(queue.Put(
            due, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())));
    std::vector<std::string> takes;
    unsigned char out[1024];
    // Takes until TakeDue returns 0, so takes lists every piece in the order it left.
    for (unsigned n; (n = queue.TakeDue(c.now, out, c.room)) > 0;)
        takes.emplace_back(reinterpret_cast<const char*>(out), n);
    EXPECT_EQ(takes, c.takes);
}

// split_by_room: with room 2 the group due at 10 leaves as "ab", "cd", "e"; "e" goes alone
// although "f" would fit, since "f" is due later.
INSTANTIATE_TEST_SUITE_P(Cases, TimedQueueGroups,
    ::testing::Values(GroupCase { "same_time_joined", { { 10, "ab" }, { 10, "cd" }, { 20, "e" } }, 30, 100,
                          { "abcd", "e" } },
        GroupCase { "not_yet_due", { { 10, "ab" }, { 20, "c" } }, 15, 100, { "ab" } },
        GroupCase { "nothing_due", { { 10, "ab" } }, 9, 100, {} },
        GroupCase {
            "split_by_room", { { 10, "abc" }, { 10, "de" }, { 11, "f" } }, 11, 2, { "ab", "cd", "e", "f" } }),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

TEST(TimedQueue, RefusesEmptyAndOutOfOrderRecordsAndDropsOnlyWhatIsLater)
{
    CTimedQueue queue;
    const unsigned char byte = 'x';
    // A record with no bytes is refused, and so is one due before the last one put.
    EXPECT_FALSE(queue.Put(5, &byte, 0));
    EXPECT_TRUE(queue.Put(5, &byte, 1));
    EXPECT_FALSE(queue.Put(4, &byte, 1));
    EXPECT_TRUE(queue.Put(7, &byte, 1));
    EXPECT_TRUE(queue.Put(9, &byte, 1));
    // DropAfter(7) removes only the record due at 9; the one due exactly at 7 is kept, and the
    // count dropped is returned.
    EXPECT_EQ(queue.DropAfter(7), 1u);
    EXPECT_EQ(queue.GetCount(), 2u);
}

TEST(RecordTime, IsTheStampsDistanceFromTheStartAndNeverBeforeIt)
{
    // (1500 - 1000) ms at a billion counts per second is 0.5 s; a stamp before the start gives 0,
    // and one count after it gives 1e-9 s.
    EXPECT_DOUBLE_EQ(RecordTimeOf(1500 * MS, 1000 * MS, 1000000000), 0.5);
    EXPECT_DOUBLE_EQ(RecordTimeOf(999 * MS, 1000 * MS, 1000000000), 0.0);
    EXPECT_DOUBLE_EQ(RecordTimeOf(1000 * MS + 1, 1000 * MS, 1000000000), 1e-9);
}

} // namespace
