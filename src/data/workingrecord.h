#pragma once

#include "velorinformat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One record of a recording with everything the native format keeps: its time, channel, kind
// and a payload of any length. The time is held twice, because the two file formats count it
// differently: `timeNs` is what a .velorin file stores, `seconds` what a .ser file and the
// SerialRecord interface carry. A record read from either keeps both exact, so a recording
// opened and saved in its own format comes back with the same times.
struct WorkingRecord {
    int64_t timeNs = 0;
    double seconds = 0.0;
    uint16_t channel = 0;
    uint8_t kind = velorin::KIND_DATA;
    uint8_t flags = 0;
    std::vector<unsigned char> data;

    void SetNs(int64_t ns)
    {
        timeNs = ns;
        seconds = VelorinNsToSeconds(ns);
    }
    void SetSeconds(double time)
    {
        seconds = time;
        timeNs = VelorinSecondsToNs(time);
    }
    void Assign(const void* bytes, size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(bytes);
        data.assign(p, p + size);
    }
    // What a SerialRecord and a .ser file can carry as it is: data of the first channel, at
    // most 255 bytes.
    bool FitsSerialRecord() const { return kind == velorin::KIND_DATA && channel == 0 && data.size() <= 255; }
};
