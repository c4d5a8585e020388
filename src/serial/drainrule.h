#pragma once

#include <cstddef>
#include <cstdint>

// The end of a playback, in both programs: the port stays open until everything handed to the
// worker has left for the line, and is let go early only when nothing has moved for as long as
// the line needs for one write and a second more (a line held off by its handshake, a peer that
// reads nothing). A slow machine that falls behind a fast recording is waited for as long as it
// makes progress. The caller asks IsOver every CHECK_SECONDS.
class CDrainRule {
public:
    static constexpr double CHECK_SECONDS = 0.005;
    static constexpr double STALL_MARGIN_SECONDS = 1.0;

    // The drain begins at clock count `now` on a line of `baud` bits per second.
    void Start(int64_t now, int64_t frequency, int baud);
    // Whether to let go of the port: `done` when everything went out, else `backlog` (bytes
    // not yet on the line) has not shrunk for the stall time.
    bool IsOver(int64_t now, bool done, size_t backlog);
    // How long nothing may move, in clock counts.
    int64_t GetStallCounts() const { return m_stall; }

private:
    int64_t m_stall = 0;
    int64_t m_start = 0;
    int64_t m_lastMove = 0;
    size_t m_backlog = SIZE_MAX;
};
