#pragma once

#include <string>

// One record as a line of text, the form the text plugin reads and writes: the time in seconds
// with six decimals, then each data byte as two upper-case hex digits after a space; no line end.
// Formatted by hand so the user's locale never turns the decimal point into a comma.
std::string RecordTextLine(double time, const unsigned char* data, unsigned count);
