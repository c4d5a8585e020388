// The device emulator on a clock moved by hand: a table of conversations, rules and what the
// software sends, with the answers that must leave and when.

#include "deviceemulator.h"
#include "fakesink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Nanoseconds in a millisecond; the table is in ms and the emulator and clocks work in ns.
constexpr int64_t MS = 1000000;
using Kind = EmulatedExchange::Kind;

struct Said {
    int64_t ms;
    char who; // 'H' the software (host), 'D' the device
    std::string bytes;
};

struct Sent {
    int64_t ms; // after the start
    std::string bytes;
    bool operator==(const Sent& o) const { return ms == o.ms && bytes == o.bytes; }
};

// Lets gtest print Sent values when the answers do not match.
std::ostream& operator<<(std::ostream& out, const Sent& s)
{
    return out << s.ms << " ms: \"" << s.bytes << "\"";
}

// One row of the table. `recording` feeds the emulated conversation, and `rules` is parsed by
// CMatchRules. `exchanges` lists the kinds the emulator must report in order, and `finished` is
// what IsFinished must return.
struct EmulatorCase {
    const char* name;
    std::vector<Said> recording;
    const char* rules;
    bool strict;
    double speed;
    std::vector<Said> software; // what the software sends, ms after the start
    std::vector<Sent> answers; // what the emulator must send
    std::vector<Kind> exchanges;
    bool finished;
};

// The modem answers 12 ms after ATI and 30 ms after ATZ. Its rows check that these delays are
// counted from when the software's request arrives, not from the recorded times.
const std::vector<Said> MODEM
    = { { 100, 'H', "ATI\r" }, { 112, 'D', "Modem 1\r" }, { 500, 'H', "ATZ\r" }, { 530, 'D', "OK\r" } };
// A receiver that talks unprompted, is probed once, and goes on talking.
const std::vector<Said> GPS = { { 500, 'D', "$GP1\n" }, { 1500, 'D', "$GP2\n" }, { 1700, 'H', "PROBE\n" },
    { 1750, 'D', "ACK\n" }, { 2500, 'D', "$GP3\n" } };
// A register read and its reply 10 ms later; the last two bytes of each are the ones the checksum
// rules ignore.
const std::vector<Said> MODBUS = { { 100, 'H', "\x01\x03\x00\x10\x00\x02\xC5\xCE" },
    { 110, 'D', "\x01\x03\x04\x00\x2A\x00\x07\xAA\xBB" } };

// GPS timings: in the recording, ACK came 50 ms after PROBE and $GP3 800 ms after it. With PROBE
// at 2000, that gives 2050 and 2800. With PROBE at 1000, ACK is due at 1050 but waits for $GP2 at
// 1500, while $GP3 still goes at 1000 + 800 = 1800.
const std::vector<EmulatorCase>& Cases()
{
    // Worked delays: speed 2.0 halves 12 and 30 ms to 6 and 15. A request in pieces counts from
    // its last byte at 1040, giving 1052. The regex row's answers both leave at 1020, because
    // "Modem" (due at 1010) waits for "OK" at 1020. The echo row copies request byte 3 (0x55) into
    // answer byte 4. The mask row lets 0x1F match 0x10 under F0.
    static const std::vector<EmulatorCase> cases = {
        { "AnswersWaitForTheirRequests", MODEM, "", false, 1.0,
            { { 1000, 'H', "ATI\r" }, { 2000, 'H', "ATZ\r" } }, { { 1012, "Modem 1\r" }, { 2030, "OK\r" } },
            { Kind::ANSWERED, Kind::ANSWERED }, true },
        { "RequestInPiecesCountsFromItsLastByte", MODEM, "", false, 1.0,
            { { 1000, 'H', "AT" }, { 1040, 'H', "I\r" }, { 2000, 'H', "ATZ\r" } },
            { { 1052, "Modem 1\r" }, { 2030, "OK\r" } }, { Kind::ANSWERED, Kind::ANSWERED }, true },
        { "TwoRequestsInOneChunk", MODEM, "", false, 1.0, { { 1000, 'H', "ATI\rATZ\r" } },
            { { 1012, "Modem 1\r" }, { 1030, "OK\r" } }, { Kind::ANSWERED, Kind::ANSWERED }, true },
        { "SpeedDividesTheDelays", MODEM, "", false, 2.0, { { 1000, 'H', "ATI\r" }, { 2000, 'H', "ATZ\r" } },
            { { 1006, "Modem 1\r" }, { 2015, "OK\r" } }, { Kind::ANSWERED, Kind::ANSWERED }, true },
        { "UnpromptedOutputKeepsItsSchedule", GPS, "", false, 1.0, { { 2000, 'H', "PROBE\n" } },
            { { 500, "$GP1\n" }, { 1500, "$GP2\n" }, { 2050, "ACK\n" }, { 2800, "$GP3\n" } },
            { Kind::UNPROMPTED, Kind::ANSWERED }, true },
        { "AnEarlyAnswerWaitsForWhatCameBeforeIt", GPS, "", false, 1.0, { { 1000, 'H', "PROBE\n" } },
            { { 500, "$GP1\n" }, { 1500, "$GP2\nACK\n" }, { 1800, "$GP3\n" } },
            { Kind::UNPROMPTED, Kind::ANSWERED }, true },
        { "NoRequestNoAnswer", GPS, "", false, 1.0, {}, { { 500, "$GP1\n" }, { 1500, "$GP2\n" } },
            { Kind::UNPROMPTED }, false },
        { "StrictStopsAtAnUnexpectedRequest", MODEM, "", true, 1.0,
            { { 1000, 'H', "ATX\r" }, { 2000, 'H', "ATI\r" } }, {}, { Kind::UNEXPECTED }, false },
        { "LenientSkipsAhead", MODEM, "", false, 1.0, { { 1000, 'H', "ATZ\r" } }, { { 1030, "OK\r" } },
            { Kind::JUMPED }, true },
        { "LenientAnswersARepeat", MODEM, "", false, 1.0,
            { { 1000, 'H', "ATI\r" }, { 1500, 'H', "ATI\r" }, { 2000, 'H', "ATZ\r" } },
            { { 1012, "Modem 1\r" }, { 1512, "Modem 1\r" }, { 2030, "OK\r" } },
            { Kind::ANSWERED, Kind::JUMPED, Kind::ANSWERED }, true },
        { "LenientLeavesAnUnknownRequestAndGoesOn", MODEM, "", false, 1.0,
            { { 1000, 'H', "AT+GMM\r" }, { 2000, 'H', "ATI\r" }, { 3000, 'H', "ATZ\r" } },
            { { 2012, "Modem 1\r" }, { 3030, "OK\r" } }, { Kind::UNEXPECTED, Kind::ANSWERED, Kind::ANSWERED },
            true },
        { "AShortRequestEndsAtTheQuietTime", MODEM, "quiet 50", false, 1.0, { { 1000, 'H', "AT" } }, {},
            { Kind::UNEXPECTED }, false },
        { "IgnoredChecksum", MODBUS, "ignore -2..-1", false, 1.0,
            { { 1000, 'H', "\x01\x03\x00\x10\x00\x02\x11\x22" } },
            { { 1010, "\x01\x03\x04\x00\x2A\x00\x07\xAA\xBB" } }, { Kind::ANSWERED }, true },
        { "MaskedAddress", MODBUS, "mask 3 F0\nignore -2..-1", false, 1.0,
            { { 1000, 'H', "\x01\x03\x00\x1F\x00\x02\x11\x22" } },
            { { 1010, "\x01\x03\x04\x00\x2A\x00\x07\xAA\xBB" } }, { Kind::ANSWERED }, true },
        { "EchoedField", MODBUS, "ignore 3\necho 3 to 4", false, 1.0,
            { { 1000, 'H', "\x01\x03\x00\x55\x00\x02\xC5\xCE" } },
            { { 1010, "\x01\x03\x04\x00\x55\x00\x07\xAA\xBB" } }, { Kind::ANSWERED }, true },
        { "TextRequestsByExpression",
            { { 100, 'H', "AT+CCLK=\"20/01/01\"\r" }, { 120, 'D', "OK\r" }, { 300, 'H', "ATI\r" },
                { 310, 'D', "Modem\r" } },
            "regex AT\\+CCLK=\"[^\"]*\"\\r", false, 1.0, { { 1000, 'H', "AT+CCLK=\"26/12/13\"\rATI\r" } },
            { { 1020, "OK\rModem\r" } }, { Kind::ANSWERED, Kind::ANSWERED }, true },
    };
    return cases;
}

class DeviceEmulator : public ::testing::TestWithParam<size_t> { };

TEST_P(DeviceEmulator, AnswersAsTheRecordingDid)
{
    // The parameter indexes Cases(); the recording's ms are turned into ns as it is fed in.
    const EmulatorCase& c = Cases()[GetParam()];
    CConversation conversation;
    for (const Said& s : c.recording) {
        if (s.who == 'H')
            conversation.AddRequest(s.ms * MS, s.bytes);
        else
            conversation.AddOutput(s.ms * MS, s.bytes);
    }
    CMatchRules rules;
    std::string error;
    ASSERT_TRUE(rules.Parse(c.rules, error)) << error;
    CManualClock clock;
    FakeSink sink(clock);
    CDeviceEmulator emulator(
        conversation, rules, sink, clock, CDeviceEmulator::Options { c.speed, c.strict });
    // Times are measured from the clock's count at start, which need not be zero.
    const int64_t start = clock.GetCount();
    emulator.Start();
    size_t next = 0;
    // Steps the clock 1 ms at a time up to 6 s. The software's bytes for that ms are delivered
    // first, then Tick runs if a wake is due; a wake of 0 is taken as nothing pending.
    for (int64_t ms = 0; ms <= 6000; ++ms) {
        clock.SetCount(start + ms * MS);
        while (next < c.software.size() && c.software[next].ms == ms) {
            const std::string& bytes = c.software[next++].bytes;
            emulator.Receive(clock.GetCount(), bytes.data(), bytes.size());
        }
        const int64_t wake = emulator.GetNextWake();
        if (wake != 0 && wake <= clock.GetCount())
            emulator.Tick();
    }
    std::vector<Sent> sent;
    for (const FakeSink::Write& w : sink.scheduled) {
        // Bytes may be handed in pieces; what leaves at one moment is one answer here.
        const int64_t ms = (w.due - start) / MS;
        if (!sent.empty() && sent.back().ms == ms)
            sent.back().bytes += w.bytes;
        else
            sent.push_back(Sent { ms, w.bytes });
    }
    EXPECT_EQ(sent, c.answers);
    std::vector<Kind> kinds;
    for (const EmulatedExchange& e : emulator.Exchanges())
        kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.exchanges);
    EXPECT_EQ(emulator.IsFinished(), c.finished);
    // Only a strict run whose last exchange was unexpected may be stopped.
    EXPECT_EQ(
        emulator.IsStopped(), c.strict && !c.exchanges.empty() && c.exchanges.back() == Kind::UNEXPECTED);
}

// One test per row, each named after its case.
INSTANTIATE_TEST_SUITE_P(Table, DeviceEmulator, ::testing::Range<size_t>(0, Cases().size()),
    [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Cases()[info.param].name); });

// An unexpected request is reported with the nearest recorded request and where they differ, in
// the text and the JSON report alike.
TEST(DeviceEmulatorReport, NamesTheNearestRecordedRequest)
{
    CConversation conversation;
    for (const Said& s : MODEM) {
        if (s.who == 'H')
            conversation.AddRequest(s.ms * MS, s.bytes);
        else
            conversation.AddOutput(s.ms * MS, s.bytes);
    }
    CMatchRules rules;
    CManualClock clock;
    FakeSink sink(clock);
    CDeviceEmulator emulator(conversation, rules, sink, clock, CDeviceEmulator::Options { 1.0, true });
    emulator.Start();
    // ATQ arrives 1000 ms after start. It matches no recorded request, and the 200 ms that follow
    // let Tick act on it.
    clock.AdvanceMs(1000);
    emulator.Receive(clock.GetCount(), "ATQ\r", 4);
    clock.AdvanceMs(200);
    emulator.Tick();
    ASSERT_TRUE(emulator.IsStopped());
    // The strict stop must cancel what the sink had scheduled, exactly once.
    EXPECT_EQ(sink.cancels, 1);
    const EmulatedExchange& e = emulator.Exchanges().back();
    // The exchange's step is counted from 0, while the text and JSON count it from 1.
    EXPECT_EQ(e.step, 0u);
    EXPECT_EQ(e.recorded, "ATI\r");
    // "ATQ\r" and "ATI\r" differ only at index 2, 'Q' against 'I'.
    EXPECT_EQ(e.differences, std::vector<size_t>({ 2 }));
    const std::string text = EmulationReportText(emulator.Exchanges(), emulator.Summary());
    EXPECT_NE(text.find("unexpected request at 1.000000000 s: 41 54 51 0D  |ATQ.|; nearest recorded request "
                        "(step 1): 41 54 49 0D  |ATI.|, differing at byte(s) 2"),
        std::string::npos)
        << text;
    // The summary counts one request received, none answered, and one unexpected. Neither of the
    // two recorded steps was played, and the run is marked stopped by strict mode.
    EXPECT_NE(text.find("1 request(s) received, 0 answered, 1 unexpected; 0 of 2 recorded step(s) played; "
                        "stopped (strict)"),
        std::string::npos)
        << text;
    const std::string json = EmulationReportJson(emulator.Exchanges(), emulator.Summary());
    EXPECT_NE(json.find("\"kind\": \"unexpected\", \"step\": 1, \"expected_step\": 1, \"received_at_ms\": "
                        "1000.000000, \"request\": \"4154510d\", \"recorded_request\": \"4154490d\", "
                        "\"differences\": [2]"),
        std::string::npos)
        << json;
}

} // namespace
