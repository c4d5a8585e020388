#pragma once

#include "velorinformat.h"

#include <cstdio>
#include <string>

class CRecordReader;
class CVelorinTempFile;

// What velorin-cli adds for the native format.

// `cat` of a .velorin file: a data record as for any recording (the time with nine decimals
// when it is finer than a microsecond), every event (marker, line change, error) as a comment
// line "# TIME KIND DETAIL", so the output stays readable as a text recording. What the reader
// dropped or skipped goes to `err` as a warning. Returns the exit status.
int CatVelorin(const std::string& path, std::FILE* out, std::FILE* err);
// One line of `cat` for a record read whole, with its line end.
std::string CatLine(const VelorinRecordView& record, const std::string& channel = std::string());

// A JSON string of a text (control characters escaped).
std::string JsonText(const std::string& text);

// The header of a .velorin recording for `info`: text lines (each starting with two spaces), or
// JSON members (each starting with ", "); empty for other formats.
std::string VelorinInfo(const CRecordReader& reader, bool json);

// The header a converted .velorin file gets: the input's, when it was a .velorin file.
VelorinHeader ConvertedHeader(const CRecordReader& reader);

// Play: the line settings a recording was taken with, unless --baud, --data, --parity or
// --stop were given; one line on `err` says which settings the port gets (none with -q).
struct CliOptions;
void UseRecordedLine(const CRecordReader& reader, CliOptions& options, std::FILE* err);

// The header of a recording taken with `options` on the port at `portPath`, started at
// `startUtcNs` (WallClockNs).
VelorinHeader RecordingHeader(const CliOptions& options, const std::string& portPath, int64_t startUtcNs);
int64_t WallClockNs();

// What a .ser file at the end of a convert cannot hold of the records in `working` (read from
// where it stands, then rewound) and of what `reader` met; empty when nothing.
std::string SerLoss(const CRecordReader& reader, CVelorinTempFile& working);
