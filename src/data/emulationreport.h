#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One exchange of an emulated device with the software talking to it.
struct EmulatedExchange {
    enum class Kind {
        UNPROMPTED, // the device's output before any request
        ANSWERED, // the request the recording expected next, answered
        JUMPED, // another request of the recording than the one expected, answered (lenient)
        UNEXPECTED, // a request the recording does not have: not answered
    };
    Kind kind = Kind::ANSWERED;
    size_t expectedStep = 0; // the step of the recording that was due
    size_t step = 0; // the step answered, or for UNEXPECTED the nearest recorded request
    std::string received; // the request as it came
    int64_t receivedNs = 0; // when its last byte came, from the start of the emulation
    std::string recorded; // the recorded request it was matched with, or the nearest
    std::vector<size_t> differences; // where `received` differs from `recorded`
    std::string answer; // what the device sent for it, echoed fields in place
    int64_t recordedDelayNs = -1; // from the request's last byte to the first answer byte, recorded
    int64_t delayNs = -1; // the same as scheduled now
};

// What an emulation did, for the --report file and the end of a run.
struct EmulationSummary {
    size_t recordedRequests = 0; // requests in the recording
    size_t requests = 0; // requests received
    size_t answered = 0;
    size_t unexpected = 0;
    size_t stepsDone = 0; // steps of the recording played
    size_t steps = 0;
    bool stopped = false; // strict mode stopped at an unexpected request
};

// "3 request(s) received, 3 answered, 0 unexpected; 4 of 4 recorded step(s) played".
std::string EmulationSummaryLine(const EmulationSummary& summary);
// The exchanges as text for a user: one paragraph each, bytes in hex with their text beside.
std::string EmulationReportText(
    const std::vector<EmulatedExchange>& exchanges, const EmulationSummary& summary);
// The same as one JSON object: {"summary": {...}, "exchanges": [...]}, bytes as hex strings.
std::string EmulationReportJson(
    const std::vector<EmulatedExchange>& exchanges, const EmulationSummary& summary);
// One line for an unexpected request: what came, the nearest recorded request and where they
// differ.
std::string DescribeUnexpected(const EmulatedExchange& exchange);
