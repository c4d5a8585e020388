#pragma once

#include <cstdio>
#include <string>

struct CliOptions;

// What velorin-cli does with conversations: recordings of several channels.

// tap: the device's port and the host's (a second port, or a virtual port whose path is the
// first line of `out`), every byte forwarded both ways, both directions recorded.
int RunTap(const CliOptions& options, std::FILE* out, std::FILE* err);
// record with several --port: each port only read, all merged by arrival time.
int RunMonitor(const CliOptions& options, std::FILE* out, std::FILE* err);

// info: the figures of each channel of the .velorin recording at `path`, with its answer times,
// as text lines (two spaces first) or as one JSON member (", \"channels\": [...]"); empty when the
// recording has one unnamed channel or is no .velorin file.
std::string ChannelInfo(const std::string& path, bool json);

// play: a recording of several channels plays one, the one --channel names (a name or a
// number), by default the one named "Device" where there is one; others play as they are.
int RunPlayOfChannel(const CliOptions& options, std::FILE* out, std::FILE* err);
