/*
 * Writes a .velorin file: a preamble with magic and version, a header block, then blocks of
 * records, each block with a little-endian header and a CRC32C. Write gathers records in m_block,
 * and Flush turns them into one records block once the next record would pass
 * TARGET_BLOCK_PAYLOAD; Close flushes the last one. The first failure is kept in m_error and makes
 * every later call return false.
 */
#include "velorinwriter.h"

#include "crc32c.h"

#include <cerrno>
#include <cstring>

using namespace velorin;

namespace {

// Stores little-endian whatever the host's byte order.
void SetU16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void SetU32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void SetU64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The checksum covers type, flags and length as well, so a damaged length is caught too.
void BlockHead(unsigned char* head, uint16_t type, const unsigned char* payload, size_t size)
{
    // Block header: magic, type at 4, flags (0 here) at 6, payload length at 8, and at 12 a CRC32C
    // over bytes 4 to 11 chained with the payload.
    std::memcpy(head, BLOCK_MAGIC, sizeof BLOCK_MAGIC);
    SetU16(head + 4, type);
    SetU16(head + 6, 0);
    SetU32(head + 8, static_cast<uint32_t>(size));
    const uint32_t crc = Crc32c(Crc32c(0, head + 4, 8), payload, size);
    SetU32(head + 12, crc);
}

} // namespace

CVelorinWriter::~CVelorinWriter()
{
    // Closes the file only; records still gathered in m_block are written by Close, not here.
    if (m_file.IsOpen())
        m_file.Close();
}

bool CVelorinWriter::Open(const std::string& path, const VelorinHeader& header)
{
    return Start(m_file.Open(path, CPosixFile::modeCreate | CPosixFile::modeReadWrite), header);
}

bool CVelorinWriter::OpenIn(int folderFd, const std::string& name, const VelorinHeader& header)
{
    const unsigned flags = CPosixFile::modeCreate | CPosixFile::modeNoTruncate | CPosixFile::modeReadWrite
        | CPosixFile::modePrivate;
    return Start(m_file.OpenAt(folderFd, name, flags, 0600), header);
}

bool CVelorinWriter::Start(bool opened, const VelorinHeader& header)
{
    // Reset before the open is checked, so a failed open keeps no counts or block from an earlier
    // file.
    m_error = 0;
    m_block.clear();
    m_blockRecords = 0;
    m_written = 0;
    m_records = 0;
    if (!opened) {
        m_error = m_file.GetError() != 0 ? m_file.GetError() : EIO;
        return false;
    }
    unsigned char preamble[PREAMBLE_SIZE];
    std::memcpy(preamble, MAGIC, MAGIC_SIZE);
    SetU16(preamble + MAGIC_SIZE, MAJOR_VERSION);
    SetU16(preamble + MAGIC_SIZE + 2, MINOR_VERSION);
    m_file.Write(preamble, sizeof preamble);
    m_written += sizeof preamble;
    const std::vector<unsigned char> payload = header.Encode();
    return WriteBlock(BLOCK_HEADER, payload.data(), payload.size());
}

std::vector<unsigned char> CVelorinWriter::MakeBlock(uint16_t type, const unsigned char* payload, size_t size)
{
    std::vector<unsigned char> block(BLOCK_HEADER_SIZE + size);
    BlockHead(block.data(), type, payload, size);
    if (size > 0)
        std::memcpy(block.data() + BLOCK_HEADER_SIZE, payload, size);
    return block;
}

bool CVelorinWriter::WriteBlock(uint16_t type, const unsigned char* payload, size_t size)
{
    if (m_error != 0)
        return false;
    unsigned char head[BLOCK_HEADER_SIZE];
    BlockHead(head, type, payload, size);
    m_file.Write(head, sizeof head);
    if (size > 0)
        m_file.Write(payload, size);
    if (m_file.GetWriteError() != 0) {
        Fail(m_file.GetWriteError());
        return false;
    }
    m_written += sizeof head + size;
    return true;
}

void CVelorinWriter::Fail(int error)
{
    // Only the first failure is kept, so the error reported is the one that started the trouble.
    if (m_error == 0)
        m_error = error;
}

bool CVelorinWriter::Write(
    int64_t timeNs, uint16_t channel, uint8_t kind, const void* data, size_t size, uint8_t flags)
{
    if (m_error != 0)
        return false;
    if (!m_file.IsOpen()) {
        Fail(EBADF);
        return false;
    }
    if (size > MAX_RECORD_PAYLOAD) {
        Fail(EFBIG);
        return false;
    }
    const size_t recordSize = RECORD_HEADER_SIZE + size;
    // A full block is written before the new record goes in, but never an empty one, so a single
    // record larger than the target still gets a block of its own.
    if (m_blockRecords > 0 && m_block.size() + recordSize > TARGET_BLOCK_PAYLOAD && !Flush())
        return false;
    if (m_blockRecords == 0) {
        // Reserved as zeros and filled by Flush: record count at 0, a zero word at 4, first time
        // at 8 and largest time at 16.
        m_block.assign(RECORDS_PREFIX_SIZE, 0);
        m_firstTime = timeNs;
        m_lastTime = timeNs;
    }
    const size_t at = m_block.size();
    m_block.resize(at + recordSize);
    unsigned char* p = m_block.data() + at;
    // Record header: time, payload length, channel, kind, flags, then the payload.
    SetU64(p, static_cast<uint64_t>(timeNs));
    SetU32(p + 8, static_cast<uint32_t>(size));
    SetU16(p + 12, channel);
    p[14] = kind;
    p[15] = flags;
    if (size > 0)
        std::memcpy(p + RECORD_HEADER_SIZE, data, size);
    ++m_blockRecords;
    ++m_records;
    // The largest time, not the last one written, so records out of order still give a true range.
    if (timeNs > m_lastTime)
        m_lastTime = timeNs;
    return true;
}

bool CVelorinWriter::Flush()
{
    if (m_error != 0)
        return false;
    if (m_blockRecords == 0)
        return true;
    SetU32(m_block.data(), m_blockRecords);
    SetU32(m_block.data() + 4, 0);
    SetU64(m_block.data() + 8, static_cast<uint64_t>(m_firstTime));
    SetU64(m_block.data() + 16, static_cast<uint64_t>(m_lastTime));
    const bool ok = WriteBlock(BLOCK_RECORDS, m_block.data(), m_block.size());
    // Emptied even when the write failed; m_error then refuses further writes.
    m_blockRecords = 0;
    m_block.clear();
    // A block of a huge record must not keep its memory.
    if (m_block.capacity() > 4 * TARGET_BLOCK_PAYLOAD)
        m_block.shrink_to_fit();
    return ok;
}

bool CVelorinWriter::Close()
{
    if (!m_file.IsOpen())
        return m_error == 0;
    Flush();
    m_file.Close();
    // A write failure that shows only at the close also makes Close return false.
    if (m_file.GetWriteError() != 0)
        Fail(m_file.GetWriteError());
    return m_error == 0;
}
