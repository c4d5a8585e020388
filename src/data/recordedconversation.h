#pragma once

#include "recordsource.h"

#include <cstdint>
#include <string>
#include <vector>

// A recorded conversation seen from the device's side, as the emulator plays it: a list of
// steps, each the request the other side sent (all its bytes since the device last spoke) and
// what the device sent after it until the next request. The first step's request is empty when
// the device spoke first. Every output keeps its time relative to the end of its step's request
// (its last byte), or to the start of the recording for the first, unprompted step: an answer
// and the unprompted output that follows it keep their own schedule from the exchange.
struct ConversationOutput {
    int64_t timeNs = 0;
    std::string bytes;
};

struct ConversationStep {
    std::string request;
    int64_t requestStartNs = 0; // when its first byte arrived (0 for an empty request)
    int64_t anchorNs = 0; // when its last byte arrived, or 0 for an empty request
    std::vector<ConversationOutput> outputs;
};

class CRecordedConversation {
public:
    // Reads every data record of `source`: those of `deviceChannel` are the device's, those of
    // any other channel the requests. Other kinds of record are left out.
    void Read(IRecordSource& source, uint16_t deviceChannel);

    const std::vector<ConversationStep>& Steps() const { return m_steps; }
    // Steps with a request, for a user's count of what the recording expects.
    size_t RequestCount() const;

    // For tests and programs that build a conversation themselves.
    void AddRequest(int64_t timeNs, const std::string& bytes);
    void AddOutput(int64_t timeNs, const std::string& bytes);

private:
    std::vector<ConversationStep> m_steps;
};
