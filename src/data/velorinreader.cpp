/*
 * Reads a .velorin file block by block and hands out its records as views into the current block.
 * Open checks the magic and the major version and decodes a header block found straight after the
 * preamble. It then calls Rewind to start the walk just past the preamble. Next walks the records
 * of the current records block, and when they run out it calls NextBlock to load the next valid
 * records block. NextBlock uses ReadBlock to check each block's marker, length and CRC32C. Damage
 * is passed over by searching with FindMarker for the next block marker. What was kept, dropped or
 * skipped is counted in m_report, which Rewind resets.
 */
#include "velorinreader.h"

#include "crc32c.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace velorin;

namespace {

uint16_t GetU16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t GetU32(const unsigned char* p)
{
    // memcpy allows an unaligned read, and the static_assert below guarantees that the host byte
    // order is the file's.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t GetU64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the reader takes little-endian words as they are");

// Large enough that a marker search through damage costs few reads.
constexpr size_t SEARCH_CHUNK = 1 << 20;

} // namespace

std::string VelorinReadReport::Describe() const
{
    std::string text;
    // Parts are joined with "; ".
    auto add = [&text](const std::string& part) {
        if (!text.empty())
            text += "; ";
        text += part;
    };
    if (droppedBlocks > 0 || droppedBytes > 0) {
        // For example: "2 damaged blocks (40 bytes) dropped, the file is cut short".
        add(std::to_string(droppedBlocks) + (droppedBlocks == 1 ? " damaged block (" : " damaged blocks (")
            + std::to_string(droppedBytes) + " bytes) dropped" + (cutShort ? ", the file is cut short" : ""));
    }
    if (unknownRecords > 0)
        add(std::to_string(unknownRecords) + " record(s) of unknown kinds skipped");
    if (unknownFields > 0)
        add(std::to_string(unknownFields) + " unknown header field(s) skipped");
    if (unknownBlocks > 0)
        add(std::to_string(unknownBlocks) + " block(s) of unknown types skipped");
    return text;
}

std::string CVelorinReader::ErrorText(int error, uint16_t majorVersion)
{
    // The reader's own ERROR_ codes get their own text; any other value is taken as an errno.
    if (error == ERROR_NOT_VELORIN)
        return "not a Velorin recording";
    if (error == ERROR_NEWER_VERSION)
        return "made by a newer Velorin (format version " + std::to_string(majorVersion)
            + "); this one reads version " + std::to_string(MAJOR_VERSION);
    return CPosixFile::ErrorText(error);
}

bool CVelorinReader::Open(const std::string& path)
{
    // Closing first lets one reader be reopened on another file without old state.
    Close();
    m_error = 0;
    m_header = VelorinHeader();
    m_headerUnknownFields = 0;
    if (!m_file.Open(path, CPosixFile::modeRead | CPosixFile::modeRegularOnly)) {
        m_error = m_file.GetError();
        return false;
    }
    const int64_t length = m_file.GetLength();
    // A negative length is treated as an empty file.
    m_length = length > 0 ? static_cast<uint64_t>(length) : 0;
    unsigned char preamble[PREAMBLE_SIZE];
    const size_t got = m_file.ReadAt(preamble, sizeof preamble, 0);
    if (got < MAGIC_SIZE || !HasVelorinMagic(preamble, got)) {
        m_error = ERROR_NOT_VELORIN;
        m_file.Close();
        return false;
    }
    // Twelve to fifteen bytes: the magic with an incomplete version.
    if (got < PREAMBLE_SIZE) {
        // The magic alone: a file cut before anything was in it.
        m_header.majorVersion = MAJOR_VERSION;
    } else {
        m_header.majorVersion = GetU16(preamble + MAGIC_SIZE);
        m_header.minorVersion = GetU16(preamble + MAGIC_SIZE + 2);
        // Every major version other than MAJOR_VERSION is refused with ERROR_NEWER_VERSION.
        if (m_header.majorVersion != MAJOR_VERSION) {
            m_error = ERROR_NEWER_VERSION;
            m_file.Close();
            return false;
        }
        // Only a valid header block directly after the preamble is decoded; otherwise the header
        // keeps its defaults. The versions are saved because Decode returns a header with default
        // versions.
        if (ReadBlock(PREAMBLE_SIZE) == BlockRead::GOOD && m_blockType == BLOCK_HEADER) {
            const uint16_t major = m_header.majorVersion;
            const uint16_t minor = m_header.minorVersion;
            m_header = VelorinHeader::Decode(m_payload.data(), m_blockSize, m_headerUnknownFields);
            m_header.majorVersion = major;
            m_header.minorVersion = minor;
        }
    }
    // With the file open, Rewind returns true.
    return Rewind();
}

void CVelorinReader::Close()
{
    if (m_file.IsOpen())
        m_file.Close();
    m_inBlock = false;
    m_payload.clear();
    // The block buffer can be large, so its memory is released, not just emptied.
    m_payload.shrink_to_fit();
}

bool CVelorinReader::Rewind()
{
    if (!m_file.IsOpen())
        return false;
    m_report = VelorinReadReport();
    m_report.unknownFields = m_headerUnknownFields;
    // For a file of 12 to 15 bytes, the walk starts at its end and the bytes after the magic count
    // as dropped. A 14-byte file reports 2 dropped bytes and a cut.
    m_offset = m_length < PREAMBLE_SIZE ? m_length : PREAMBLE_SIZE;
    if (m_length < PREAMBLE_SIZE) {
        // Cut inside the preamble: nothing was in the file yet.
        m_report.droppedBytes = m_length - MAGIC_SIZE;
        m_report.cutShort = true;
    }
    m_inBlock = false;
    m_error = 0;
    return true;
}

CVelorinReader::BlockRead CVelorinReader::ReadBlock(uint64_t offset)
{
    unsigned char head[BLOCK_HEADER_SIZE];
    // A header that would run past the end is reported as CUT without trying the read.
    if (m_length - offset < BLOCK_HEADER_SIZE)
        return BlockRead::CUT;
    // A short read without a platform failure means the file ended early.
    if (m_file.ReadAt(head, sizeof head, static_cast<int64_t>(offset)) != sizeof head)
        return m_file.HasFailed() ? BlockRead::FAILED : BlockRead::CUT;
    if (std::memcmp(head, BLOCK_MAGIC, sizeof BLOCK_MAGIC) != 0)
        return BlockRead::DAMAGED;
    const uint32_t size = GetU32(head + 8);
    // A length larger than the rest of the file is reported as CUT. NextBlock decides whether it
    // is a cut or a damaged length.
    if (size > m_length - offset - BLOCK_HEADER_SIZE)
        return BlockRead::CUT;
    // m_payload is overwritten even when the block then fails its checks, so no record view stays
    // valid across a ReadBlock. NextBlock only calls it once the current block is finished.
    m_payload.resize(size);
    if (size > 0
        && m_file.ReadAt(m_payload.data(), size, static_cast<int64_t>(offset + BLOCK_HEADER_SIZE)) != size)
        return m_file.HasFailed() ? BlockRead::FAILED : BlockRead::CUT;
    // The CRC32C covers the 8 bytes of type, flags and length, chained into the payload.
    const uint32_t crc = Crc32c(Crc32c(0, head + 4, 8), m_payload.data(), size);
    if (crc != GetU32(head + 12))
        return BlockRead::DAMAGED;
    // The type and size are set only for a good block.
    m_blockType = GetU16(head + 4);
    m_blockSize = size;
    return BlockRead::GOOD;
}

uint64_t CVelorinReader::FindMarker(uint64_t from)
{
    // The chunk is sized once: SEARCH_CHUNK or the rest of the file, whichever is smaller.
    std::vector<unsigned char> chunk(
        static_cast<size_t>(std::min<uint64_t>(SEARCH_CHUNK, m_length - std::min(from, m_length))));
    while (from < m_length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(SEARCH_CHUNK, m_length - from));
        const size_t got = m_file.ReadAt(chunk.data(), want, static_cast<int64_t>(from));
        if (got < sizeof BLOCK_MAGIC)
            break;
        // memmem is a GNU and BSD extension to the C library.
        const void* hit = ::memmem(chunk.data(), got, BLOCK_MAGIC, sizeof BLOCK_MAGIC);
        if (hit != nullptr)
            return from + static_cast<uint64_t>(static_cast<const unsigned char*>(hit) - chunk.data());
        // A short read ends the search instead of trying the same range again.
        if (got < want)
            break;
        // A marker may straddle two chunks.
        from += got - (sizeof BLOCK_MAGIC - 1);
    }
    // m_length means no marker was found.
    return m_length;
}

bool CVelorinReader::NextBlock()
{
    while (m_offset < m_length) {
        const BlockRead read = ReadBlock(m_offset);
        if (read == BlockRead::FAILED) {
            m_error = m_file.GetError() != 0 ? m_file.GetError() : EIO;
            return false;
        }
        if (read != BlockRead::GOOD) {
            // A damaged block, or one that claims more than the file holds: either the file was
            // cut inside it, or its length is damaged and more blocks follow. The next marker
            // whose block checks out tells.
            const uint64_t next = FindMarker(m_offset + 1);
            ++m_report.droppedBlocks;
            // Everything from the bad block's start up to the next marker or the end of the file
            // is counted as dropped.
            m_report.droppedBytes += next - m_offset;
            // The file counts as cut short only when the last damage is a CUT with no marker after
            // it.
            if (next >= m_length && read == BlockRead::CUT)
                m_report.cutShort = true;
            m_offset = next;
            continue;
        }
        const uint64_t at = m_offset;
        // The offset moves past the block before its type is looked at, so a skipped block is
        // never read twice.
        m_offset += BLOCK_HEADER_SIZE + m_blockSize;
        ++m_report.blocks;
        if (m_blockType == BLOCK_RECORDS) {
            // A records block too short for its prefix counts as read, with its bytes added to
            // those dropped.
            if (m_blockSize < RECORDS_PREFIX_SIZE) {
                m_report.droppedBytes += BLOCK_HEADER_SIZE + m_blockSize;
                continue;
            }
            m_inBlock = true;
            // The prefix of count, reserved and times is passed over unchecked; records are walked
            // by their own lengths.
            m_recordPos = RECORDS_PREFIX_SIZE;
            return true;
        }
        // The header block right after the preamble was decoded at Open. A header block anywhere
        // else counts as unknown.
        if (m_blockType == BLOCK_HEADER && at == PREAMBLE_SIZE)
            continue; // read at Open
        ++m_report.unknownBlocks;
    }
    return false;
}

bool CVelorinReader::Next(VelorinRecordView& record)
{
    if (!m_file.IsOpen())
        return false;
    for (;;) {
        if (m_inBlock && m_recordPos < m_blockSize) {
            const size_t left = m_blockSize - m_recordPos;
            const unsigned char* p = m_payload.data() + m_recordPos;
            // The record's length sits at bytes 8 to 11 and is read only when a whole 16-byte
            // record header is left.
            const uint32_t size = left >= RECORD_HEADER_SIZE ? GetU32(p + 8) : 0;
            if (left < RECORD_HEADER_SIZE || size > left - RECORD_HEADER_SIZE) {
                // The checksum held, so a writer wrote this: the rest of the block is not records.
                m_report.droppedBytes += left;
                m_inBlock = false;
                continue;
            }
            // The position advances before the kind is checked, so a record of an unknown kind is
            // skipped by its length.
            m_recordPos += RECORD_HEADER_SIZE + size;
            // In the record header, the time is at byte 0, the channel at 12, the kind at 14 and
            // the flags at 15.
            const uint8_t kind = p[14];
            if (kind >= KIND_COUNT) {
                ++m_report.unknownRecords;
                continue;
            }
            record.timeNs = static_cast<int64_t>(GetU64(p));
            record.channel = GetU16(p + 12);
            record.kind = kind;
            record.flags = p[15];
            record.data = p + RECORD_HEADER_SIZE;
            record.size = size;
            ++m_report.records;
            return true;
        }
        // The block is used up, so the next good records block is loaded and the loop goes on
        // there.
        m_inBlock = false;
        if (!NextBlock())
            return false;
    }
}
