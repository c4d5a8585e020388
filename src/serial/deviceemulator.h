#pragma once

#include "clock.h"
#include "conversation.h"
#include "emulationreport.h"
#include "matchrules.h"
#include "timedsink.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Plays the device's side of a recorded conversation to software that talks to it: each answer
// waits for the request that came before it in the recording and leaves the recorded delay
// after the request's last byte (divided by the speed); output the device sent unprompted keeps
// its own schedule from the last exchange. No Qt, no thread of its own: the owner hands in what
// arrived with its arrival stamps, calls Tick by GetNextWake, and the sink (the serial worker)
// writes each output at its due time on the same clock.
//
// Principles:
// - Received bytes gather until they are the expected request under the rules (CMatchRules);
//   bytes beyond it stay for the next request. A request that cannot be the expected one ends at
//   the rules' quiet time without bytes; it is then reported with the nearest recorded request.
//   Strict mode stops there. Lenient mode answers it when it is another request of the
//   recording (the nearest after the expected one first, so a skipped or repeated step still
//   gets its answer) and goes on from there; otherwise it leaves it unanswered.
// - Output is never reordered: an answer leaves at its recorded delay after its request, or right
//   after what the device was still to send from the step before, whichever is later.
// - Outputs are handed to the sink a little ahead of their due time, so the sink's own timer,
//   not this object's caller, decides the moment a byte leaves.
//
//   CDeviceEmulator emulator(conversation, rules, worker, clock, options);
//   emulator.Start();
//   while (!emulator.IsFinished() && !emulator.IsStopped()) {
//       wait for received bytes or until emulator.GetNextWake();
//       emulator.Receive(stamp, bytes, count);   // for each chunk that came
//       emulator.Tick();
//   }
class CDeviceEmulator {
public:
    // Outputs are handed to the sink this long before they are due.
    static constexpr int64_t LOOKAHEAD_NS = 20000000;

    struct Options {
        double speed = 1.0;
        bool strict = false;
    };

    CDeviceEmulator(const CConversation& conversation, const CMatchRules& rules, ITimedSink& sink,
        IClock& clock, Options options);
    CDeviceEmulator(const CDeviceEmulator&) = delete;
    CDeviceEmulator& operator=(const CDeviceEmulator&) = delete;

    // The emulation starts now: the device's unprompted output before any request is due from
    // here on.
    void Start();
    // Bytes from the software, with the clock count at which they arrived.
    void Receive(int64_t stamp, const void* data, size_t size);
    // Hands out what falls due and ends a request the line has been quiet after.
    void Tick();
    // The clock count at which Tick has work; 0 when only received bytes can bring any.
    int64_t GetNextWake() const;

    // Every step of the recording was played and every output handed to the sink.
    bool IsFinished() const;
    // Strict mode met a request the recording does not expect; nothing more is sent.
    bool IsStopped() const { return m_stopped; }
    // The exchanges so far; the last one, for a caller that reports them as they come.
    const std::vector<EmulatedExchange>& Exchanges() const { return m_exchanges; }
    EmulationSummary Summary() const;
    // Bytes received that are not yet part of a request.
    size_t PendingBytes() const { return m_buffer.size(); }
    // The count at which the last output is due; 0 before any.
    int64_t GetLastDue() const { return m_lastDue; }

private:
    struct Pending {
        int64_t due;
        std::string bytes;
    };

    void Process(bool quiet);
    void Play(size_t step, int64_t arrival, size_t length, EmulatedExchange::Kind kind);
    void Unexpected();
    // A recorded request other than the expected one that `m_buffer` is; false when none.
    bool FindOther(size_t& step, size_t& length, bool& couldBecome) const;
    void HandOut(int64_t until);
    int64_t Scaled(int64_t recordedNs) const;

    const CConversation& m_conversation;
    const CMatchRules& m_rules;
    ITimedSink& m_sink;
    IClock& m_clock;
    Options m_options;

    int64_t m_startNs = 0;
    size_t m_step = 0; // the step whose request is expected next
    std::string m_buffer; // received bytes not yet part of a request
    std::vector<int64_t> m_stamps; // the arrival of each of them
    std::deque<Pending> m_pending; // outputs not yet handed to the sink
    int64_t m_lastDue = 0;
    bool m_started = false;
    bool m_stopped = false;
    std::vector<EmulatedExchange> m_exchanges;
    size_t m_requests = 0;
    size_t m_answered = 0;
    size_t m_unexpected = 0;
};
