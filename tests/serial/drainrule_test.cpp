#include "drainrule.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t MS = 1000000;

// The end of a playback lets go of the port when everything is out (never in the very moment
// it begins), waits while bytes still move however long that takes, and gives up only once
// nothing has moved for the time the line needs for one write and a second.
TEST(DrainRule, EndsWhenAllIsOutWaitsWhileBytesMoveAndGivesUpOnAStall)
{
    CDrainRule rule;
    rule.Start(0, 1000000000, 115200);
    EXPECT_FALSE(rule.IsOver(0, true, 0)) << "the last records may not have reached the worker";
    EXPECT_TRUE(rule.IsOver(5 * MS, true, 0));

    rule.Start(0, 1000000000, 115200);
    const int64_t stall = rule.GetStallCounts();
    EXPECT_GT(stall, 1000 * MS);
    EXPECT_LT(stall, 1100 * MS);
    // A slow machine behind a fast recording: the backlog shrinks, for longer than a stall.
    size_t backlog = 1000000;
    int64_t now = 0;
    for (; now < 5 * stall; now += 100 * MS) {
        backlog -= 1000;
        ASSERT_FALSE(rule.IsOver(now, false, backlog)) << now / MS << " ms";
    }
    // Then nothing moves any more.
    const int64_t lastMove = now - 100 * MS;
    EXPECT_FALSE(rule.IsOver(lastMove + stall - MS, false, backlog));
    EXPECT_TRUE(rule.IsOver(lastMove + stall, false, backlog));

    // A slow line is given the time one write takes on it.
    rule.Start(0, 1000000000, 300);
    EXPECT_GT(rule.GetStallCounts(), 4600 * MS);
}

} // namespace
