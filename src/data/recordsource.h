#pragma once

#include "velorinformat.h"
#include "velorinreader.h"

#include <cstdint>
#include <string>

// One record with everything the native format gives it, its bytes owned: what the comparison
// of two recordings and the device emulator read, whichever format a recording came in.
struct RecordItem {
    int64_t timeNs = 0;
    uint16_t channel = 0;
    uint8_t kind = velorin::KIND_DATA;
    std::string bytes;
};

// Records one after the other, in the order they were taken.
class IRecordSource {
public:
    virtual ~IRecordSource() = default;

    // The next record; false at the end (or after a failure the owner asks the reader for).
    virtual bool Next(RecordItem& item) = 0;
    // The name of `channel` as the recording gives it, empty when it has none.
    virtual std::string ChannelName(uint16_t channel) const = 0;
};

// A .velorin file as a source: every record of every kind and channel, as stored.
class CVelorinRecordSource final : public IRecordSource {
public:
    explicit CVelorinRecordSource(CVelorinReader& reader)
        : m_reader(reader)
    {
    }

    bool Next(RecordItem& item) override;
    std::string ChannelName(uint16_t channel) const override
    {
        return m_reader.Header().ChannelName(channel);
    }

private:
    CVelorinReader& m_reader;
};

// The channel a user named: a name from the recording's header (case ignored) or a number.
// False when the recording has no such channel name and `name` is no number.
bool FindChannel(const VelorinHeader& header, const std::string& name, uint16_t& channel);
