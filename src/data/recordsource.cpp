/*
 * Adapts a CVelorinReader to IRecordSource by copying each record view into an owned RecordItem.
 * It also resolves a channel a user named, first by header name and then as a decimal number.
 */
#include "recordsource.h"

#include <strings.h>

bool CVelorinRecordSource::Next(RecordItem& item)
{
    VelorinRecordView view;
    if (!m_reader.Next(view))
        return false;
    item.timeNs = view.timeNs;
    item.channel = view.channel;
    item.kind = view.kind;
    // assign copies the view's bytes into the item's own string.
    item.bytes.assign(reinterpret_cast<const char*>(view.data), view.size);
    return true;
}

bool FindChannel(const VelorinHeader& header, const std::string& name, uint16_t& channel)
{
    for (const auto& [number, channelName] : header.channelNames) {
        if (::strcasecmp(channelName.c_str(), name.c_str()) == 0) {
            channel = number;
            return true;
        }
    }
    // At most five decimal digits are allowed, so stoul cannot throw. "70000" passes this check
    // but then fails the range test below.
    if (name.empty() || name.size() > 5 || name.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long number = std::stoul(name);
    if (number > UINT16_MAX)
        return false;
    channel = static_cast<uint16_t>(number);
    return true;
}
