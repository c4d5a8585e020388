/*
 * Counts bytes into 4096 bins that start at 0. Whenever a time lands past the last bin, the bins
 * are merged in pairs and their width doubles. Slices regroups the bins for drawing.
 */
#include "activityhistogram.h"

#include <algorithm>
#include <cmath>

void CActivityHistogram::Add(double time, unsigned count)
{
    if (count == 0 || !std::isfinite(time))
        return;
    const double at = std::max(time, 0.0);
    // At the initial width of 1/65536 the bins cover 0.0625. A time of 0.1 doubles the width once
    // and lands in bin 3276.
    while (at >= m_width * BINS) {
        for (size_t i = 0; i < BINS / 2; ++i)
            m_bins[i] = m_bins[2 * i] + m_bins[2 * i + 1];
        std::fill(m_bins.begin() + BINS / 2, m_bins.end(), 0);
        m_width *= 2;
    }
    m_bins[std::min(static_cast<size_t>(at / m_width), BINS - 1)] += count;
}

std::vector<uint64_t> CActivityHistogram::Slices(size_t slices, double duration) const
{
    std::vector<uint64_t> result(slices, 0);
    if (slices == 0)
        return result;
    const double sliceWidth = duration > 0.0 ? duration / static_cast<double>(slices) : 0.0;
    for (size_t i = 0; i < BINS; ++i) {
        if (m_bins[i] == 0)
            continue;
        // A bin goes whole to the slice holding its start: bins are far narrower than slices
        // for any width a screen has.
        const double start = static_cast<double>(i) * m_width;
        size_t slice = slices - 1;
        // When the duration is zero or less, or a bin starts at or past it, the bytes go into the
        // last slice.
        if (sliceWidth > 0.0 && start < duration)
            slice = std::min(static_cast<size_t>(start / sliceWidth), slices - 1);
        result[slice] += m_bins[i];
    }
    return result;
}
