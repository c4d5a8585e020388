#pragma once

#include "conversation.h"
#include "safesave.h"
#include "velorinwriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Writes a conversation into a .velorin recording as it goes: each chunk a data record of its
// channel, its time from the start in nanoseconds. The file takes the place of `path` only when
// Finish succeeds (CSafeSave), so an older recording of that name stays until the new one is
// complete; until then the records reach the disk at least once a second.
//
//   CConversationRecorder rec;
//   rec.Begin(path, header, clock.GetCount());
//   conversation sink = rec ... conversation.Run(...);
//   rec.Finish(clock.GetCount());  // empty, or why the file could not be written
class CConversationRecorder final : public IConversationSink {
public:
    static constexpr int64_t FLUSH_EVERY_NS = 1000000000;

    // Empty, or why `path` cannot be written. `start` is the clock count of time 0.
    std::string Begin(const std::string& path, const VelorinHeader& header, int64_t start);
    void OnChunk(uint16_t channel, int64_t stamp, const unsigned char* data, size_t size) override;
    // Closes the recording with its length (`end` on the clock) and puts it in place. Empty, or
    // why not; what could be written is then kept beside the target as NAME.unsaved.velorin, and
    // the text says where.
    std::string Finish(int64_t end);
    // Leaves the target as it was.
    void Abandon();

    uint64_t Bytes() const { return m_bytes; }
    // The time of the latest chunk from the start, in nanoseconds.
    int64_t LastTime() const { return m_lastTime; }

private:
    std::string FailureText(int error) const;
    // Renames what was written to its kept name; the words that say where, or empty.
    std::string KeepWritten();

    std::unique_ptr<CSafeSave> m_save;
    CVelorinWriter m_writer;
    std::string m_path;
    int64_t m_start = 0;
    int64_t m_lastFlush = 0;
    int64_t m_lastTime = 0;
    uint64_t m_bytes = 0;
};
