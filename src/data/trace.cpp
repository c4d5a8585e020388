/*
 * Prints printf-style diagnostic lines to standard error while VELORIN_TRACE is set.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

bool TraceEnabled()
{
    // Looked up once, on the first call; later changes to the environment are not seen.
    static const bool enabled = std::getenv("VELORIN_TRACE") != nullptr;
    return enabled;
}

void Trace(const char* format, ...)
{
    if (!TraceEnabled())
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
