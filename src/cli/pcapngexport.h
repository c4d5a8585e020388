#pragma once

#include "safesave.h"

#include <string>

class CVelorinTempFile;

// Whether a convert writes pcapng: asked for by name ("pcapng") or by the output's extension.
bool IsPcapngTarget(const std::string& path, const std::string& formatName);

// Puts every record of `working` (from where it stands) in a new pcapng file at `path`, replacing
// an existing one only once it is complete. Each record is one packet of bytes received, on one
// interface named "serial" whose description names `recordingName`; empty records (the end
// marker) are left out, as they carry no bytes. A recording that does not know the wall-clock
// time it began at starts at 1970-01-01 00:00:00 UTC, so the packets' times are its own.
SaveResult SavePcapng(CVelorinTempFile& working, const std::string& path, const std::string& recordingName);
