/*
 * Wraps CPosixFile with one buffer that holds either bytes read ahead or bytes written but not yet
 * passed on, and m_mode says which. The GetByte and PutByte fast paths fall into Refill and
 * StartWriting, which empty the buffer when the direction changes. Every call that moves, flushes
 * or ends the platform file first calls FlushBuffer.
 */
#include "bufferedfile.h"

#include "trace.h"

#include <algorithm>
#include <cstring>

bool CBufferedFile::Open(const std::string& path, unsigned flags, mode_t createMode)
{
    // Pending writes reach the file being left, not the one being opened.
    FlushBuffer();
    return CPosixFile::Open(path, flags, createMode);
}

int64_t CBufferedFile::Seek(int64_t offset, SeekPosition from)
{
    // Pending bytes land at the old position, and read-ahead bytes are dropped because the
    // platform position already stands past them.
    FlushBuffer();
    return CPosixFile::Seek(offset, from);
}

void CBufferedFile::Flush()
{
    FlushBuffer();
    CPosixFile::Flush();
}

void CBufferedFile::Close()
{
    FlushBuffer();
    CPosixFile::Close();
}

void CBufferedFile::FlushBuffer()
{
    if (m_mode == BUFFER_WRITING && m_bufPos > 0)
        CPosixFile::Write(m_buffer, static_cast<size_t>(m_bufPos));
    m_mode = BUFFER_IDLE;
    m_bufPos = 0;
    m_bufCount = 0;
}

void CBufferedFile::DiscardBuffer()
{
    m_mode = BUFFER_IDLE;
    m_bufPos = 0;
    m_bufCount = 0;
}

// Slow path of GetByte: a change of direction or an exhausted buffer.
int CBufferedFile::Refill()
{
    if (m_mode == BUFFER_WRITING)
        FlushBuffer();
    m_mode = BUFFER_READING;
    // After FlushBuffer both counters are 0, so a change of direction always reads a fresh block.
    if (m_bufPos >= m_bufCount) {
        m_bufCount = static_cast<int>(CPosixFile::Read(m_buffer, BUFFER_SIZE));
        if (m_bufCount != BUFFER_SIZE)
            Trace("read end of buf file\r\n");
        m_bufPos = 0;
    }
    // A read that delivered nothing gives -1.
    if (m_bufCount <= 0)
        return -1;
    return m_buffer[m_bufPos++];
}

// Slow path of PutByte: a change of direction or a full buffer, which is written only now that
// another byte has come.
void CBufferedFile::StartWriting()
{
    if (m_mode == BUFFER_READING)
        FlushBuffer();
    if (m_bufPos >= BUFFER_SIZE)
        FlushBuffer();
    m_mode = BUFFER_WRITING;
    m_bufCount = BUFFER_SIZE;
}

// Block copies through the buffer; the platform sees exactly the transfers that byte-by-byte
// GetByte calls would make.
size_t CBufferedFile::Read(void* buffer, size_t n)
{
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        // Refill hands over one byte and fills the buffer; the next turn copies the rest of the
        // block in one memcpy.
        if (m_mode != BUFFER_READING || m_bufPos >= m_bufCount) {
            const int b = Refill();
            if (b < 0)
                break;
            out[done++] = static_cast<unsigned char>(b);
            continue;
        }
        const size_t take = std::min(n - done, static_cast<size_t>(m_bufCount - m_bufPos));
        std::memcpy(out + done, m_buffer + m_bufPos, take);
        m_bufPos += static_cast<int>(take);
        done += take;
    }
    return done;
}

void CBufferedFile::Write(const void* buffer, size_t n)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        if (m_mode != BUFFER_WRITING || m_bufPos >= BUFFER_SIZE)
            StartWriting();
        // A full buffer stays until more bytes come or the file is flushed, sought or closed.
        const size_t put = std::min(n - done, static_cast<size_t>(BUFFER_SIZE - m_bufPos));
        std::memcpy(m_buffer + m_bufPos, in + done, put);
        m_bufPos += static_cast<int>(put);
        done += put;
    }
}
