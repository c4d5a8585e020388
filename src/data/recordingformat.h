#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The two recording formats the program opens itself: the native .velorin and the older .ser.
enum class RecordingFormat { SER, VELORIN };

// Which of the two the file at `path` holds, told by its first bytes and never by its name: a
// .velorin file starts with its magic; anything else is read as .ser, whose reader skips what is
// not a record. A file that cannot be read counts as .ser (its reader then reports why).
RecordingFormat DetectRecordingFormat(const std::string& path);
// The format a new file at `path` is written in: .ser for a name ending in ".ser" (any case),
// .velorin for every other name.
RecordingFormat FormatForNewFile(const std::string& path);

// What a .ser file cannot hold of a recording: fed every record before a save, it says what
// would be lost, so that the user is asked (or told) before it is.
class CSerLossCheck {
public:
    // `time` in seconds; `kind` and `channel` as in the .velorin format (data is kind 0).
    void Add(double time, uint16_t channel, uint8_t kind, size_t size);
    // What a reader counted without handing it on as records.
    void AddLeftOut(uint64_t events, bool severalChannels, uint64_t longRecords);

    bool Lossless() const { return !m_finerTimes && !m_channels && !m_events && !m_longRecords; }
    // "times finer than 10 ms, more than one channel, 3 event(s) ...": what would be lost,
    // empty when nothing is lost.
    std::string Describe() const;

private:
    uint64_t m_finerTimes = 0;
    bool m_channels = false;
    bool m_haveChannel = false;
    uint16_t m_firstChannel = 0;
    uint64_t m_events = 0;
    uint64_t m_longRecords = 0;
};
