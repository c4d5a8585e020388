/*
 * Helpers for the .velorin byte format. They cover little-endian put and get of integers, header
 * entries laid out as tag, u32 length and value, and the 8-byte form of the line settings. They
 * also give the names of record kinds, the magic check and the conversion of times between seconds
 * and nanoseconds. Encode writes the header entries that VelorinHeader::Decode reads back. Decode
 * keeps going past tags it cannot use and counts them instead of failing.
 */
#include "velorinformat.h"

#include <cmath>
#include <cstring>

using namespace velorin;

namespace {

// Low byte first, as every integer in the format.
void PutU16(std::vector<unsigned char>& out, uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void PutU32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint16_t GetU16(const unsigned char* p)
{
    // p[1] is promoted to int before the shift, so the high byte is not lost.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t GetU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t GetU64(const unsigned char* p)
{
    return static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
}

// The length is cut to 32 bits, matching the u32 field.
void PutEntry(std::vector<unsigned char>& out, uint16_t tag, const void* value, size_t size)
{
    PutU16(out, tag);
    PutU32(out, static_cast<uint32_t>(size));
    const auto* bytes = static_cast<const unsigned char*>(value);
    out.insert(out.end(), bytes, bytes + size);
}

void PutText(std::vector<unsigned char>& out, uint16_t tag, const std::string& text)
{
    // An empty text writes no entry at all, and Decode leaves an absent text empty, so it
    // round-trips.
    if (!text.empty())
        PutEntry(out, tag, text.data(), text.size());
}

// The value is the u16 channel followed by the text. The entry is written even for an empty text,
// so the pair survives a round trip.
void PutChannelText(std::vector<unsigned char>& out, uint16_t tag, uint16_t channel, const std::string& text)
{
    std::vector<unsigned char> value;
    PutU16(value, channel);
    value.insert(value.end(), text.begin(), text.end());
    PutEntry(out, tag, value.data(), value.size());
}

} // namespace

std::string VelorinLineSettings::Describe() const
{
    // The parity code indexes the letters, and any code from 5 up gives '?'. For example, baud
    // 9600, dataBits 8, parity 0 and stopBits 0 give "9600 8" + 'N' + "1" = "9600 8N1".
    static const char PARITY[] = "NOEMS";
    std::string text = std::to_string(baud) + " " + std::to_string(dataBits);
    text += parity < 5 ? PARITY[parity] : '?';
    text += stopBits == 0 ? "1" : stopBits == 1 ? "1.5" : stopBits == 2 ? "2" : "?";
    if (flowControl == 1)
        text += " RTS/CTS";
    else if (flowControl == 2)
        text += " XON/XOFF";
    return text;
}

void VelorinLineSettings::Encode(unsigned char out[LINE_SETTINGS_SIZE]) const
{
    // Bytes 0 to 3 hold the baud, low byte first, and bytes 4 to 7 hold one code each.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(baud >> (8 * i));
    out[4] = dataBits;
    out[5] = parity;
    out[6] = stopBits;
    out[7] = flowControl;
}

VelorinLineSettings VelorinLineSettings::Decode(const unsigned char in[LINE_SETTINGS_SIZE])
{
    VelorinLineSettings s;
    s.baud = GetU32(in);
    s.dataBits = in[4];
    s.parity = in[5];
    s.stopBits = in[6];
    s.flowControl = in[7];
    return s;
}

std::string VelorinHeader::ChannelName(uint16_t channel) const
{
    // When a channel appears twice, the first name wins.
    for (const auto& named : channelNames) {
        if (named.first == channel)
            return named.second;
    }
    return std::string();
}

std::vector<unsigned char> VelorinHeader::Encode() const
{
    std::vector<unsigned char> out;
    if (hasLineSettings) {
        unsigned char line[LINE_SETTINGS_SIZE];
        lineSettings.Encode(line);
        PutEntry(out, TAG_LINE_SETTINGS, line, sizeof line);
    }
    PutText(out, TAG_PORT_PATH, portPath);
    PutText(out, TAG_BY_ID_NAME, byIdName);
    PutText(out, TAG_DRIVER, driver);
    if (hasStartTime) {
        unsigned char start[8];
        for (int i = 0; i < 8; ++i)
            start[i] = static_cast<unsigned char>(static_cast<uint64_t>(startTimeNs) >> (8 * i));
        PutEntry(out, TAG_START_TIME, start, sizeof start);
    }
    PutText(out, TAG_PROGRAM_VERSION, programVersion);
    for (const auto& named : channelNames)
        PutChannelText(out, TAG_CHANNEL_NAME, named.first, named.second);
    for (const auto& port : channelPorts)
        PutChannelText(out, TAG_CHANNEL_PORT, port.first, port.second);
    PutText(out, TAG_NOTES, notes);
    // The entry is written only when the flag is true, since an absent entry decodes as false.
    if (networkPort) {
        const unsigned char one = 1;
        PutEntry(out, TAG_NETWORK_PORT, &one, 1);
    }
    return out;
}

VelorinHeader VelorinHeader::Decode(const unsigned char* payload, size_t size, uint64_t& unknownFields)
{
    VelorinHeader h;
    size_t at = 0;
    // The loop runs while a whole entry header remains. at never passes size, because it grows by
    // length only after length has been checked against the bytes left.
    while (size - at >= HEADER_ENTRY_SIZE) {
        const uint16_t tag = GetU16(payload + at);
        const uint32_t length = GetU32(payload + at + 2);
        at += HEADER_ENTRY_SIZE;
        if (length > size - at) {
            // The block's checksum held, so this is a writer's fault: what is left is not entries.
            ++unknownFields;
            return h;
        }
        const unsigned char* value = payload + at;
        // The text copy is built for every tag but used only by the text tags.
        const std::string text(reinterpret_cast<const char*>(value), length);
        at += length;
        // Each accepted tag ends with continue. A break, taken for an unknown tag or for a value
        // too short for its tag, falls through to the unknown count. A repeated single-valued tag
        // overwrites the earlier one, while channel entries accumulate.
        switch (tag) {
        case TAG_LINE_SETTINGS:
            if (length < LINE_SETTINGS_SIZE)
                break;
            h.hasLineSettings = true;
            h.lineSettings = VelorinLineSettings::Decode(value);
            continue;
        case TAG_PORT_PATH:
            h.portPath = text;
            continue;
        case TAG_BY_ID_NAME:
            h.byIdName = text;
            continue;
        case TAG_DRIVER:
            h.driver = text;
            continue;
        case TAG_START_TIME:
            if (length < 8)
                break;
            h.hasStartTime = true;
            h.startTimeNs = static_cast<int64_t>(GetU64(value));
            continue;
        case TAG_PROGRAM_VERSION:
            h.programVersion = text;
            continue;
        case TAG_CHANNEL_NAME:
            if (length < 2)
                break;
            // substr(2) drops the u16 channel number in front of the name.
            h.channelNames.emplace_back(GetU16(value), text.substr(2));
            continue;
        case TAG_CHANNEL_PORT:
            if (length < 2)
                break;
            h.channelPorts.emplace_back(GetU16(value), text.substr(2));
            continue;
        case TAG_NOTES:
            h.notes = text;
            continue;
        case TAG_NETWORK_PORT:
            if (length < 1)
                break;
            // Any nonzero byte counts as true.
            h.networkPort = value[0] != 0;
            continue;
        default:
            break;
        }
        ++unknownFields;
    }
    // One to five trailing bytes, too few for an entry header, count as one unknown field.
    if (at != size)
        ++unknownFields;
    return h;
}

const char* VelorinKindName(uint8_t kind)
{
    switch (kind) {
    case KIND_DATA:
        return "data";
    case KIND_LINE_STATE:
        return "line-state";
    case KIND_BREAK:
        return "break";
    case KIND_FRAMING_ERROR:
        return "framing-error";
    case KIND_PARITY_ERROR:
        return "parity-error";
    case KIND_OVERRUN:
        return "overrun";
    case KIND_SETTINGS:
        return "settings";
    case KIND_MARKER:
        return "marker";
    default:
        return "unknown";
    }
}

bool HasVelorinMagic(const void* bytes, size_t size)
{
    return size >= MAGIC_SIZE && std::memcmp(bytes, MAGIC, MAGIC_SIZE) == 0;
}

int64_t VelorinSecondsToNs(double seconds)
{
    const double ns = seconds * 1e9;
    // Only NaN compares unequal to itself, and it becomes 0.
    if (!(ns == ns))
        return 0;
    // The limits lie just inside the int64_t range (about 9.223e18), so llround below cannot
    // overflow.
    if (ns >= 9.2e18)
        return INT64_MAX;
    if (ns <= -9.2e18)
        return INT64_MIN;
    // Rounds to the nearest nanosecond: 1.5 s gives 1500000000 ns.
    return static_cast<int64_t>(std::llround(ns));
}

double VelorinNsToSeconds(int64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}
