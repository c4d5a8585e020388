/*
 * Replays the device's side of a recorded conversation step by step. Received bytes gather in
 * m_buffer, with one stamp per byte in m_stamps. Process matches them against the expected step's
 * request (in lenient mode, against other steps too); Play then queues that step's outputs in
 * m_pending with their due times. HandOut passes queued outputs to the sink once they fall within
 * LOOKAHEAD_NS. Unexpected reports bytes no step matched, once the line has been quiet.
 */
#include "deviceemulator.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// What the report keeps of where a request differs from the nearest recorded one.
constexpr size_t MOST_DIFFERENCES = 16;
// The sink takes at most this many bytes at once.
constexpr size_t SINK_CHUNK = 255;

} // namespace

CDeviceEmulator::CDeviceEmulator(const CConversation& conversation, const CMatchRules& rules,
    ITimedSink& sink, IClock& clock, Options options)
    : m_conversation(conversation)
    , m_rules(rules)
    , m_sink(sink)
    , m_clock(clock)
    , m_options(options)
{
    // A speed of 0, a negative one or NaN (the comparison fails for NaN) falls back to 1.
    if (!(m_options.speed > 0.0))
        m_options.speed = 1.0;
}

// A recorded 10 ms at speed 2.0 becomes 5 ms; a zero or negative time becomes 0.
int64_t CDeviceEmulator::Scaled(int64_t recordedNs) const
{
    return recordedNs <= 0
        ? 0
        : static_cast<int64_t>(std::llround(static_cast<double>(recordedNs) / m_options.speed));
}

void CDeviceEmulator::Start()
{
    m_startNs = m_clock.GetCount();
    m_started = true;
    const auto& steps = m_conversation.Steps();
    // A first step without a request is output the device sent unprompted, due from the start.
    if (!steps.empty() && steps[0].request.empty())
        Play(0, m_startNs, 0, EmulatedExchange::Kind::UNPROMPTED);
    HandOut(m_clock.GetCount() + LOOKAHEAD_NS);
}

void CDeviceEmulator::Receive(int64_t stamp, const void* data, size_t size)
{
    if (m_stopped || size == 0)
        return;
    m_buffer.append(static_cast<const char*>(data), size);
    // One stamp per byte, so m_stamps[length - 1] is the arrival of a request's last byte.
    m_stamps.insert(m_stamps.end(), size, stamp);
    Process(false);
    HandOut(m_clock.GetCount() + LOOKAHEAD_NS);
}

void CDeviceEmulator::Tick()
{
    if (m_stopped)
        return;
    const int64_t now = m_clock.GetCount();
    // Quiet once the newest received byte is at least QuietNs old.
    const bool quiet = !m_buffer.empty() && now - m_stamps.back() >= m_rules.QuietNs();
    Process(quiet);
    HandOut(now + LOOKAHEAD_NS);
}

int64_t CDeviceEmulator::GetNextWake() const
{
    if (m_stopped)
        return 0;
    int64_t wake = 0;
    if (!m_pending.empty())
        wake = m_pending.front().due - LOOKAHEAD_NS / 2;
    if (!m_buffer.empty()) {
        const int64_t quietEnd = m_stamps.back() + m_rules.QuietNs();
        wake = wake == 0 ? quietEnd : std::min(wake, quietEnd);
    }
    return wake;
}

bool CDeviceEmulator::IsFinished() const
{
    return m_started && m_step >= m_conversation.Steps().size() && m_pending.empty() && m_buffer.empty();
}

EmulationSummary CDeviceEmulator::Summary() const
{
    EmulationSummary s;
    s.recordedRequests = m_conversation.RequestCount();
    s.requests = m_requests;
    s.answered = m_answered;
    s.unexpected = m_unexpected;
    s.stepsDone = std::min(m_step, m_conversation.Steps().size());
    s.steps = m_conversation.Steps().size();
    s.stopped = m_stopped;
    return s;
}

void CDeviceEmulator::Process(bool quiet)
{
    const auto& steps = m_conversation.Steps();
    while (!m_buffer.empty() && !m_stopped) {
        if (m_step < steps.size()) {
            // A MATCH consumes expected.length bytes; a PREFIX waits for more bytes unless the
            // line has gone quiet.
            const CMatchRules::Result expected = m_rules.Match(steps[m_step].request, m_buffer);
            if (expected.kind == CMatchRules::Result::Kind::MATCH) {
                Play(
                    m_step, m_stamps[expected.length - 1], expected.length, EmulatedExchange::Kind::ANSWERED);
                continue;
            }
            if (expected.kind == CMatchRules::Result::Kind::PREFIX && !quiet)
                return;
        }
        if (!m_options.strict) {
            size_t other = 0;
            size_t length = 0;
            bool couldBecome = false;
            // Lenient mode tries another step's request before calling the bytes unexpected.
            if (FindOther(other, length, couldBecome)) {
                Play(other, m_stamps[length - 1], length, EmulatedExchange::Kind::JUMPED);
                continue;
            }
            if (couldBecome && !quiet)
                return;
        }
        // The request is complete only once the line has been quiet after it.
        if (quiet)
            Unexpected();
        return;
    }
}

bool CDeviceEmulator::FindOther(size_t& step, size_t& length, bool& couldBecome) const
{
    const auto& steps = m_conversation.Steps();
    couldBecome = false;
    // Ahead first (a step skipped), then back from the latest (a step repeated).
    std::vector<size_t> order;
    // With 6 steps and m_step 3, the order is 4, 5, 2, 1, 0; the expected step itself was already
    // tried by Process.
    for (size_t i = m_step + 1; i < steps.size(); ++i)
        order.push_back(i);
    for (size_t i = std::min(m_step, steps.size()); i-- > 0;)
        order.push_back(i);
    for (size_t i : order) {
        // Steps without a request are unprompted output and cannot match.
        if (steps[i].request.empty())
            continue;
        const CMatchRules::Result r = m_rules.Match(steps[i].request, m_buffer);
        if (r.kind == CMatchRules::Result::Kind::MATCH) {
            step = i;
            length = r.length;
            return true;
        }
        // Any candidate that the buffer could still grow into makes Process wait for more bytes.
        couldBecome = couldBecome || r.kind == CMatchRules::Result::Kind::PREFIX;
    }
    return false;
}

void CDeviceEmulator::Unexpected()
{
    const auto& steps = m_conversation.Steps();
    EmulatedExchange e;
    e.kind = EmulatedExchange::Kind::UNEXPECTED;
    e.expectedStep = m_step;
    e.received = m_buffer;
    e.receivedNs = m_stamps.back() - m_startNs;
    // The nearest recorded request; of equally near ones, the one closest to the expected step.
    long best = LONG_MIN;
    size_t bestDistance = SIZE_MAX;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].request.empty())
            continue;
        const long alike = m_rules.Likeness(steps[i].request, m_buffer);
        const size_t distance = i >= m_step ? i - m_step : m_step - i;
        if (alike > best || (alike == best && distance < bestDistance)) {
            best = alike;
            bestDistance = distance;
            e.step = i;
        }
    }
    if (best != LONG_MIN) {
        e.recorded = steps[e.step].request;
        e.differences = m_rules.Differences(e.recorded, m_buffer, MOST_DIFFERENCES);
    }
    m_exchanges.push_back(std::move(e));
    ++m_requests;
    ++m_unexpected;
    // The whole buffer counts as one request.
    m_buffer.clear();
    m_stamps.clear();
    // Queued outputs are dropped, and what the sink already holds is cancelled.
    if (m_options.strict) {
        m_stopped = true;
        m_pending.clear();
        m_sink.CancelScheduled();
    }
}

void CDeviceEmulator::Play(size_t index, int64_t arrival, size_t length, EmulatedExchange::Kind kind)
{
    const ConversationStep& step = m_conversation.Steps()[index];
    EmulatedExchange e;
    e.kind = kind;
    e.expectedStep = m_step;
    e.step = index;
    e.received = m_buffer.substr(0, length);
    e.receivedNs = kind == EmulatedExchange::Kind::UNPROMPTED ? 0 : arrival - m_startNs;
    e.recorded = step.request;
    m_buffer.erase(0, length);
    m_stamps.erase(m_stamps.begin(), m_stamps.begin() + static_cast<std::ptrdiff_t>(length));
    if (kind != EmulatedExchange::Kind::UNPROMPTED) {
        ++m_requests;
        ++m_answered;
    }

    for (const ConversationOutput& output : step.outputs)
        e.answer += output.bytes;
    m_rules.Echo(step.request, e.received, e.answer);
    size_t taken = 0;
    for (const ConversationOutput& output : step.outputs) {
        // Never before what the device was still to send from the step before.
        const int64_t after = m_pending.empty() ? m_lastDue : m_pending.back().due;
        // An arrival at 1,000 ms and an output 30 ms after the anchor at speed 1.0 give 1,030 ms,
        // but 1,050 ms when the step before still sends at 1,050 ms.
        const int64_t due = std::max(arrival + Scaled(output.timeNs - step.anchorNs), after);
        m_pending.push_back(Pending { due, e.answer.substr(taken, output.bytes.size()) });
        taken += output.bytes.size();
    }
    if (!step.outputs.empty()) {
        e.recordedDelayNs = std::max<int64_t>(0, step.outputs[0].timeNs - step.anchorNs);
        // This step's first output is at m_pending.size() - step.outputs.size(), since its outputs
        // were just appended.
        e.delayNs = m_pending[m_pending.size() - step.outputs.size()].due - arrival;
    }
    m_exchanges.push_back(std::move(e));
    // The next expected step follows the one played, so after a jump the replay goes on from
    // there.
    m_step = index + 1;
}

void CDeviceEmulator::HandOut(int64_t until)
{
    while (!m_pending.empty() && m_pending.front().due <= until) {
        Pending& p = m_pending.front();
        // Due times never go down on the sink's side.
        p.due = std::max(p.due, m_lastDue);
        const auto* bytes = reinterpret_cast<const unsigned char*>(p.bytes.data());
        // Pieces of at most 255 bytes with the same due time: 600 bytes go out as 255, 255 and 90.
        for (size_t at = 0; at < p.bytes.size(); at += SINK_CHUNK)
            m_sink.ScheduleWrite(
                p.due, bytes + at, static_cast<unsigned>(std::min(SINK_CHUNK, p.bytes.size() - at)));
        m_lastDue = p.due;
        m_pending.pop_front();
    }
}
