#pragma once

#include <string>

// info: the figures of each channel of the .velorin recording at `path`, with its answer times,
// as text lines (two spaces first) or as one JSON member (", \"channels\": [...]"); empty when the
// recording has one unnamed channel or is no .velorin file.
std::string ChannelInfo(const std::string& path, bool json);
