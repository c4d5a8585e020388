#pragma once

#include "posixfile.h"

// A platform file with one 1024-byte buffer used for reading or for writing, one direction at a
// time, so that the record files' byte-sized transfers reach the platform as 1024-byte blocks.
// It is not a cache: open, seek, flush, close and a change of direction first empty it. The
// destructor does not flush; owners call Close first.
class CBufferedFile : public CPosixFile {
public:
    enum { BUFFER_SIZE = 1024 };
    enum { BUFFER_IDLE = 0, BUFFER_READING = 1, BUFFER_WRITING = 2 };

    CBufferedFile() = default;
    ~CBufferedFile() override = default;

    bool Open(const std::string& path, unsigned flags, mode_t createMode = 0666) override;
    int64_t Seek(int64_t offset, SeekPosition from) override;
    size_t Read(void* buffer, size_t n) override;
    void Write(const void* buffer, size_t n) override;
    void Flush() override;
    void Close() override;

    int GetByte()
    {
        if (m_mode != BUFFER_READING || m_bufPos >= m_bufCount)
            return Refill();
        return m_buffer[m_bufPos++];
    }

    void PutByte(unsigned char b)
    {
        if (m_mode != BUFFER_WRITING || m_bufPos >= BUFFER_SIZE)
            StartWriting();
        m_buffer[m_bufPos++] = b;
    }

    void FlushBuffer();
    // Forgets the buffer's bytes, written or read ahead, without touching the platform file:
    // after a failed write they must not land behind whatever the owner cuts the file back to.
    void DiscardBuffer();
    bool HasPendingWrites() const { return m_mode == BUFFER_WRITING && m_bufPos > 0; }
    // Bytes written into the buffer that the platform file has not had yet.
    int64_t GetPendingWriteCount() const { return m_mode == BUFFER_WRITING ? m_bufPos : 0; }

private:
    int Refill();
    void StartWriting();

    int m_bufPos = 0;
    int m_bufCount = 0;
    unsigned char m_buffer[BUFFER_SIZE];
    int m_mode = BUFFER_IDLE;
};
