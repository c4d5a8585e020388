#pragma once

#include "scratchdir.h"
#include "serialfile.h"
#include "transport.h"
#include "userprompts.h"
#include "velorintempfile.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Small helpers of the timing-tool tests: records written and read back as plain values, and a
// prompter that answers the tools' dialogs.
namespace toolstest {

struct Rec {
    double time;
    std::string data;

    bool operator==(const Rec& other) const { return time == other.time && data == other.data; }
};

inline std::ostream& operator<<(std::ostream& out, const Rec& r)
{
    return out << "{" << r.time << ", \"" << r.data << "\"}";
}

inline void WriteAll(CSerialFile& file, const std::vector<Rec>& records)
{
    for (const Rec& r : records) {
        CSerialRecord record(r.time, r.data.data(), static_cast<unsigned char>(r.data.size()));
        file.Write(&record);
    }
}

inline std::vector<Rec> ReadAll(CSerialFile& file)
{
    file.Rewind();
    std::vector<Rec> records;
    CSerialRecord r;
    while (file.Read(&r))
        records.push_back(
            { r.record.time, std::string(reinterpret_cast<const char*>(r.record.data), r.record.count) });
    return records;
}

// Makes `records` the transport's working data, in a working file at `path`, `length` long.
inline bool LoadWorkingData(
    CTransport& transport, const std::string& path, const std::vector<Rec>& records, double length)
{
    auto file = std::make_unique<CVelorinTempFile>();
    if (!file->Open(path))
        return false;
    WriteAll(*file, records);
    transport.SetWorkingFile(std::move(file));
    transport.SetLength(length);
    transport.UpdateSlider();
    return true;
}

// Answers the tools' dialogs as told; nullopt is a cancelled dialog.
class ScriptedPrompts : public IUserPrompts {
public:
    Answer Ask(const QString&, bool) override
    {
        ++questions;
        return Answer::No;
    }
    QString GetOpenFileName() override { return QString(); }
    QString GetSaveFileName(const QString&) override { return QString(); }
    bool GetStretchFactor(double& factor) override
    {
        ++stretchAsked;
        if (!scale)
            return false;
        factor = *scale;
        return true;
    }
    bool GetSegment(double length, double& start, double& end) override
    {
        askedLength = length;
        if (!segment)
            return false;
        start = segment->first;
        end = segment->second;
        return true;
    }

    std::optional<double> scale;
    std::optional<std::pair<double, double>> segment;
    int questions = 0;
    int stretchAsked = 0;
    double askedLength = -1;
};

} // namespace toolstest
