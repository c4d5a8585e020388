#include "recordtext.h"

#include <cmath>
#include <cstdio>

namespace {
// Beyond this the microseconds no longer fit a 64-bit count; such times are written whole.
constexpr double MAX_MICRO_TIME = 9.0e12;
const char HEX_DIGITS[] = "0123456789ABCDEF";
}

std::string RecordTextLine(double time, const unsigned char* data, unsigned count)
{
    const double seconds = std::isfinite(time) ? time : 0.0;
    char number[48];
    if (std::fabs(seconds) < MAX_MICRO_TIME) {
        const long long micro = std::llround(std::fabs(seconds) * 1.0e6);
        std::snprintf(number, sizeof number, "%s%lld.%06lld", seconds < 0 && micro != 0 ? "-" : "",
            micro / 1000000, micro % 1000000);
    } else {
        // Cut, not rounded, as the text plugin does, so the digits read back as the same width.
        std::snprintf(number, sizeof number, "%.0f", std::trunc(seconds));
    }
    std::string line = number;
    line.reserve(line.size() + 3 * count);
    for (unsigned i = 0; i < count; ++i) {
        line += ' ';
        line += HEX_DIGITS[data[i] >> 4];
        line += HEX_DIGITS[data[i] & 0x0F];
    }
    return line;
}
