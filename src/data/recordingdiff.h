#pragma once

#include "recordsource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Compares two recordings record by record, as a CI job compares a run with a golden recording.
// Data is compared as the stream of bytes of each channel in the order the records give, so a
// chunk that one run read in two pieces and the other in one is no difference; every other kind
// of record (line changes, breaks, settings) is compared whole. Markers, which a user adds, and
// the empty records that mark a recording's end are left out. Times are compared only when a
// tolerance is given: the records a byte comes from must lie within it of each other.
//
// After a difference both sides go on at their next record, so a changed byte shows once and the
// comparison falls back into step; a side that ends early ends the comparison.
//
//   CRecordingDiff diff(sourceA, sourceB, options);
//   if (!diff.Run()) for (const auto& d : diff.Differences()) print(diff.Describe(d));
class CRecordingDiff {
public:
    struct Options {
        bool compareTimes = false;
        int64_t toleranceNs = 0;
        // Only this channel of each side (they may carry different numbers in the two files).
        bool oneChannel = false;
        uint16_t channelA = 0;
        uint16_t channelB = 0;
        // The comparison stops after this many differences.
        size_t maxDifferences = 10;
    };

    struct Difference {
        enum class What { BYTES, TIME, KIND, CHANNEL, ONLY_IN_A, ONLY_IN_B };
        What what = What::BYTES;
        RecordItem a;
        RecordItem b;
        // Where in each record the first differing byte is.
        size_t offsetA = 0;
        size_t offsetB = 0;
        // How many bytes of this channel came before that byte in recording A.
        uint64_t streamOffset = 0;
    };

    CRecordingDiff(IRecordSource& a, IRecordSource& b, const Options& options);
    CRecordingDiff(const CRecordingDiff&) = delete;
    CRecordingDiff& operator=(const CRecordingDiff&) = delete;

    // True when the two are the same.
    bool Run();
    const std::vector<Difference>& Differences() const { return m_differences; }
    // The comparison stopped at maxDifferences with records still unread.
    bool StoppedEarly() const { return m_stoppedEarly; }
    uint64_t ComparedBytes() const { return m_comparedBytes; }

    // A difference as a few lines for a user: what differs and where, then each side's record
    // as time, channel, hex and text side by side, a mark under the first differing byte.
    std::string Describe(const Difference& difference) const;

private:
    struct Cursor {
        IRecordSource& source;
        RecordItem record;
        size_t offset = 0;
        bool have = false;
        bool timeChecked = false;
    };
    void Advance(Cursor& cursor, bool isA);
    void Add(Difference::What what, size_t offsetA, size_t offsetB);
    static std::string RecordPrefix(const char* side, const RecordItem& record, const IRecordSource& source);
    static std::string RecordBytes(const RecordItem& record, size_t from, bool indent);

    Cursor m_a;
    Cursor m_b;
    Options m_options;
    std::vector<Difference> m_differences;
    std::vector<std::pair<uint16_t, uint64_t>> m_streamBytes;
    bool m_stoppedEarly = false;
    uint64_t m_comparedBytes = 0;
};

// "1.250000000 s": a time in nanoseconds as seconds with nine decimals, formatted without the
// user's locale.
std::string SecondsText(int64_t ns);
// Up to `count` bytes from `data` as upper-case hex pairs separated by spaces.
std::string HexText(const unsigned char* data, size_t count);
// The same bytes as text: printable ASCII as it is, everything else as '.'.
std::string PrintableText(const unsigned char* data, size_t count);
