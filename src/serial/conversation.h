#pragma once

#include "clock.h"
#include "serialdevice.h"
#include "velorinformat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Receives every chunk a conversation reads, in the order it read them: `channel` is the index
// of the port in the conversation, `stamp` the clock's count when the chunk was seen.
class IConversationSink {
public:
    virtual ~IConversationSink() = default;
    virtual void OnChunk(uint16_t channel, int64_t stamp, const unsigned char* data, size_t size) = 0;
};

// One port of a conversation. A real port is opened by its path (or a name PortPath takes);
// a descriptor already open, such as this program's end of a virtual port, is used as it is
// (a duplicate; the caller keeps its own).
struct ConversationPort {
    std::string name; // the channel's name, as the recording stores it
    std::string path; // the port; with `fd` what the messages call it
    int fd = -1;
};

// Both directions of a serial link on one clock. Principles of operation:
//
// - Tap: two ports, the host's side (channel 0) and the device's side (channel 1). Every byte
//   read on one side is written to the other at once, before it is handed to the sink, and in
//   the order it came. Nothing is dropped: bytes the other side cannot take yet wait, and while
//   they wait their side is not read, so the kernel's buffers and the line's flow control hold
//   the sender back (the device's flow control is set on both real ports).
// - Monitor: two or more ports that are only read; nothing is ever written to them.
// - No thread and no timer of its own: Run polls every port and the caller's stop descriptor,
//   and returns when the stop descriptor is readable, the deadline passed, or a side went away
//   (its bytes up to then are delivered and, in a tap, forwarded first).
// - A chunk is stamped when poll reported it; chunks seen in one wake share the stamp and are
//   delivered in the order of the ports.
//
//   CConversation c(clock, sink);
//   if (!c.Open(CConversation::Mode::TAP, { { "Host", "/dev/ttyUSB1" }, { "Device", "/dev/ttyUSB0" } },
//           line)) fail(c.ErrorText());
//   if (c.Run(stopFd, 0) == CConversation::Result::SIDE_GONE) say(c.ErrorText());
class CConversation {
public:
    enum class Mode { TAP, MONITOR };
    enum class Result { STOPPED, DEADLINE, SIDE_GONE, FAILED };

    // The most one read takes, and the most bytes of one direction that wait for the other
    // side before the sending side is no longer read.
    static constexpr size_t READ_CHUNK = 4096;
    static constexpr size_t MAX_WAITING = 65536;

    CConversation(IClock& clock, IConversationSink& sink);
    ~CConversation();
    CConversation(const CConversation&) = delete;
    CConversation& operator=(const CConversation&) = delete;

    // Opens every port with the line settings (a descriptor keeps its own). False, with
    // ErrorText naming the port and its side, when a port cannot be opened, when two ports are
    // one device, or when a tap is not given exactly two ports; everything opened is closed again.
    bool Open(Mode mode, const std::vector<ConversationPort>& ports, const VelorinLineSettings& line);
    void Close();
    bool IsOpen() const { return !m_sides.empty(); }

    // Moves bytes until the stop descriptor (when not -1) is readable, the clock reaches
    // `deadline` (when not 0; the clock counts nanoseconds), or a side goes away. What was ready
    // when the stop came is still delivered. It may be called again after STOPPED or DEADLINE.
    Result Run(int stopFd, int64_t deadline);

    // The side that went away, -1 when none.
    int GoneSide() const { return m_gone; }
    // Why Open failed or what ended the run, naming the side: "the Device side (/dev/ttyUSB0)
    // went away: Input/output error".
    const std::string& ErrorText() const { return m_error; }
    // Bytes read on a channel so far; may be asked on another thread while Run runs.
    uint64_t BytesRead(size_t channel) const;
    size_t Sides() const { return m_sides.size(); }

    // "the Host side (/dev/pts/3)".
    std::string SideText(size_t side) const;

private:
    struct Side;

    // Reads what `side` has and forwards it; false when a side went away. `hungUp`: poll said
    // hang-up or error and nothing to read.
    bool ReadSide(size_t side, int64_t stamp, bool hungUp);
    // Writes what waits for `side`; false when it went away.
    bool WriteWaiting(size_t side);
    // The side a tap forwards the bytes of `side` to.
    size_t Other(size_t side) const { return 1 - side; }
    // After a side went away: what the other side still has to get is written, for at most a
    // moment.
    void FlushToSurvivor();
    void SideGone(size_t side, int error);
    bool Fail(const std::string& text);

    IClock& m_clock;
    IConversationSink& m_sink;
    Mode m_mode = Mode::MONITOR;
    std::vector<std::unique_ptr<Side>> m_sides;
    int m_gone = -1;
    std::string m_error;
    std::vector<unsigned char> m_buffer;
};
