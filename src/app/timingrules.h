#pragma once

// What the timing tools' dialogs let through to OK. The scale factor must be a finite number
// above 0 other than exactly 1; the segment must lie inside the recording,
// 0 <= start < end <= length. (A pasted "-2", "inf" or "nan" would otherwise reach the records.)
bool IsScaleFactorAllowed(double factor);
bool IsSegmentAllowed(double start, double end, double length);
