/*
 * Stateless checks; NaN fails every comparison, so both refuse it.
 */
#include "timingrules.h"

#include <cmath>

bool IsScaleFactorAllowed(double factor)
{
    return std::isfinite(factor) && factor > 0.0 && factor != 1.0;
}

bool IsSegmentAllowed(double start, double end, double length)
{
    return start >= 0.0 && start < end && end <= length;
}
