/*
 * Formats one record as a line of text: a locale-independent time with six decimals built from
 * integers, then a space and two upper-case hex digits for each data byte.
 */
#include "recordline.h"

#include <cmath>
#include <cstdio>

std::string FormatRecordLine(const SerialRecord& record)
{
    static const char HEX[] = "0123456789ABCDEF";
    const double seconds = std::isfinite(record.time) ? record.time : 0.0;
    char time[48];
    if (std::fabs(seconds) < 9.0e12) {
        // Whole microseconds as integers: printf("%f") would follow the locale's decimal mark.
        const long long micro = std::llround(std::fabs(seconds) * 1.0e6);
        // The sign comes from seconds but is dropped when the value rounds to 0 µs: -0.0000004
        // prints "0.000000", and -1.5 gives micro 1500000 and prints "-1.500000".
        std::snprintf(time, sizeof time, "%s%lld.%06lld", seconds < 0 && micro != 0 ? "-" : "",
            micro / 1000000, micro % 1000000);
    } else {
        // From 9e12 s on, the microsecond count would pass the long long range, so whole seconds,
        // cut toward zero, are printed instead.
        std::snprintf(time, sizeof time, "%.0f", std::trunc(seconds));
    }
    std::string line(time);
    line.reserve(line.size() + 3u * record.count);
    for (unsigned i = 0; i < record.count; ++i) {
        line += ' ';
        line += HEX[record.data[i] >> 4];
        line += HEX[record.data[i] & 0x0F];
    }
    return line;
}
