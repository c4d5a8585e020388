/*
 * Groups a source's data records into request-and-answer steps: Read clears the list and passes
 * each non-empty data chunk to AddOutput when it is on the device's channel, else to AddRequest.
 * AddRequest starts a new step only once the current one has outputs, so consecutive request
 * chunks join up.
 */
#include "recordedconversation.h"

void CRecordedConversation::Read(IRecordSource& source, uint16_t deviceChannel)
{
    m_steps.clear();
    RecordItem item;
    while (source.Next(item)) {
        if (item.kind != velorin::KIND_DATA || item.bytes.empty())
            continue;
        if (item.channel == deviceChannel)
            AddOutput(item.timeNs, item.bytes);
        else
            AddRequest(item.timeNs, item.bytes);
    }
}

void CRecordedConversation::AddRequest(int64_t timeNs, const std::string& bytes)
{
    // Bytes of the other side before the device answered belong to one request, however many
    // chunks they came in.
    if (m_steps.empty() || !m_steps.back().outputs.empty()) {
        m_steps.emplace_back();
        m_steps.back().requestStartNs = timeNs;
    }
    m_steps.back().request += bytes;
    m_steps.back().anchorNs = timeNs;
}

void CRecordedConversation::AddOutput(int64_t timeNs, const std::string& bytes)
{
    // An output before any request gets a step whose request is empty and whose times stay 0.
    if (m_steps.empty())
        m_steps.emplace_back();
    m_steps.back().outputs.push_back(ConversationOutput { timeNs, bytes });
}

size_t CRecordedConversation::RequestCount() const
{
    size_t count = 0;
    for (const ConversationStep& step : m_steps)
        count += step.request.empty() ? 0 : 1;
    return count;
}
