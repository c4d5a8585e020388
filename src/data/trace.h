#pragma once

// Diagnostic lines for developers. They go to standard error only when the environment
// variable VELORIN_TRACE is set, and never change what the program does.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool TraceEnabled();
