#pragma once

#include <velorin/serialplugin.h>

#include <string>

// One record as a line of text, as the text recording format writes it: the time in seconds to
// the microsecond, then each data byte as two upper-case hex digits after a space, no newline.
// An empty record is its time alone. Locale-independent.
std::string FormatRecordLine(const SerialRecord& record);
