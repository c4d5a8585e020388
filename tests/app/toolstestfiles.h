#pragma once

#include "serialfile.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

// Small helpers of the timing-tool tests: a private folder that is removed afterwards, and
// records written and read back as plain values.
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

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velorin-tools-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline bool Exists(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0;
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

} // namespace toolstest
