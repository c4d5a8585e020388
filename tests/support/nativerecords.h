#pragma once

#include "velorinformat.h"
#include "velorinreader.h"
#include "velorinwriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// One record of a .velorin file as the tests compare whole recordings: time in nanoseconds,
// channel, kind and payload.
struct NativeRec {
    int64_t ns;
    uint16_t channel;
    uint8_t kind;
    std::string payload;
    bool operator==(const NativeRec& o) const
    {
        return ns == o.ns && channel == o.channel && kind == o.kind && payload == o.payload;
    }
};

inline std::ostream& operator<<(std::ostream& out, const NativeRec& r)
{
    return out << "{" << r.ns << " ch" << r.channel << " " << VelorinKindName(r.kind) << " "
               << r.payload.size() << "B}";
}

// Every record of the file, which must read without loss; its header into `header` when given.
inline std::vector<NativeRec> ReadNativeRecords(const std::string& path, VelorinHeader* header = nullptr)
{
    CVelorinReader reader;
    EXPECT_TRUE(reader.Open(path)) << path;
    std::vector<NativeRec> out;
    VelorinRecordView v;
    while (reader.Next(v))
        out.push_back(NativeRec {
            v.timeNs, v.channel, v.kind, std::string(reinterpret_cast<const char*>(v.data), v.size) });
    EXPECT_FALSE(reader.Report().LostData()) << path;
    if (header != nullptr)
        *header = reader.Header();
    return out;
}

inline void WriteNativeRecords(const std::string& path, const std::vector<NativeRec>& records,
    const VelorinHeader& header = VelorinHeader())
{
    CVelorinWriter writer;
    ASSERT_TRUE(writer.Open(path, header));
    for (const NativeRec& r : records)
        ASSERT_TRUE(writer.Write(r.ns, r.channel, r.kind, r.payload.data(), r.payload.size()));
    ASSERT_TRUE(writer.Close());
}
