#include "peerwatch.h"
#include "ptypair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Opens and closes of the slave by "other programs" (here: this test, after the watch began),
// with what the watch must say after each; the pair's own open, made before, does not count.
TEST(PeerWatch, CountsTheOpensMadeSinceItStarted)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    CPeerWatch watch;
    EXPECT_FALSE(watch.IsWatching());
    EXPECT_FALSE(watch.Update());
    ASSERT_EQ(watch.Start(pty.SlavePath()), 0);
    EXPECT_FALSE(watch.Update());
    EXPECT_FALSE(watch.IsPeerOpen());

    enum Step { OPEN, DUP, CLOSE };
    const struct {
        Step step;
        bool changed;
        bool open;
    } steps[] = {
        { OPEN, true, true },
        { OPEN, false, true },
        { DUP, false, true }, // a second descriptor of one open is no second open
        { CLOSE, false, true },
        { CLOSE, false, true },
        { CLOSE, true, false },
        { OPEN, true, true },
        { CLOSE, true, false },
    };
    std::vector<int> fds;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        switch (steps[i].step) {
        case OPEN:
            fds.push_back(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
            ASSERT_GE(fds.back(), 0);
            break;
        case DUP:
            fds.push_back(::dup(fds.back()));
            break;
        case CLOSE:
            ::close(fds.back());
            fds.pop_back();
            break;
        }
        EXPECT_EQ(watch.Update(), steps[i].changed);
        EXPECT_EQ(watch.IsPeerOpen(), steps[i].open);
    }
    watch.Stop();
    EXPECT_EQ(watch.GetFd(), -1);
    EXPECT_NE(watch.Start("/nonexistent/ttyNone"), 0);
    EXPECT_FALSE(watch.IsWatching());
}

} // namespace
