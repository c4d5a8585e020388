#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes over time at a resolution that follows the recording's length: a fixed number of bins
// starting at time 0 whose width doubles (merging neighbours) whenever a time falls past the
// last one. Fed record by record, it needs no length in advance, so it grows with a recording
// and draws any number of slices afterwards.
class CActivityHistogram {
public:
    static constexpr size_t BINS = 4096;

    void Add(double time, unsigned count);
    void Clear() { *this = CActivityHistogram(); }

    // The bytes of each of `slices` equal slices of [0, duration]; data stamped past `duration`
    // falls into the last slice, data before 0 into the first.
    std::vector<uint64_t> Slices(size_t slices, double duration) const;

    double BinWidth() const { return m_width; }

private:
    std::vector<uint64_t> m_bins = std::vector<uint64_t>(BINS, 0);
    double m_width = 1.0 / 65536;
};
