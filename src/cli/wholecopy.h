#pragma once

#include "recordformats.h"
#include "velorinformat.h"

#include <string>

// A recording copied whole (every channel, event and long payload, times in nanoseconds) into a
// private .velorin file, so that a conversion between formats that keep all of it loses nothing
// and writes its output only from a complete copy, which may even replace the input.
class CWholeCopy {
public:
    CWholeCopy() = default;
    ~CWholeCopy();
    CWholeCopy(const CWholeCopy&) = delete;
    CWholeCopy& operator=(const CWholeCopy&) = delete;

    // Reads every record of `reader` (opened with SetWhole) into the copy, which carries `header`.
    // Empty, or why the copy could not be written.
    std::string Take(CRecordReader& reader, const VelorinHeader& header);
    // Writes the copy at `path` in `format` (.velorin or a plugin's); empty, or the message.
    std::string SaveAs(const RecordFormat& format, const std::string& path) const;

private:
    std::string m_path;
    VelorinHeader m_header;
};
