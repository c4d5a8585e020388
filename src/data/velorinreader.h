#pragma once

#include "posixfile.h"
#include "velorinformat.h"

#include <cstdint>
#include <string>
#include <vector>

// What reading a .velorin file met besides its records. Complete once Next has returned false.
struct VelorinReadReport {
    uint64_t blocks = 0; // whole blocks read
    uint64_t records = 0; // records delivered
    uint64_t droppedBlocks = 0; // damaged or cut-short blocks left out
    uint64_t droppedBytes = 0; // bytes of the file that no delivered record or header came from
    bool cutShort = false; // the file ends inside a block (a crash or a full disk while writing)
    uint64_t unknownRecords = 0; // records of kinds this program does not know, skipped
    uint64_t unknownFields = 0; // header fields this program does not know, skipped
    uint64_t unknownBlocks = 0; // blocks of types this program does not know, skipped

    bool LostData() const { return droppedBlocks > 0 || droppedBytes > 0; }
    // One line for a user, empty when there is nothing to say: "2 damaged blocks (70012 bytes)
    // dropped; 3 records of unknown kinds skipped".
    std::string Describe() const;
};

// Reads a .velorin recording block by block. Every block is checked against its CRC32C before
// any of its records is handed out; a damaged block is left out and reading goes on at the next
// block found by its marker, and a block cut short at the end of the file (a crash while it was
// written) is dropped, so that every complete block counts and the report says what was lost.
// It throws nothing and never believes a length before the file is known to hold that many bytes.
//
//   CVelorinReader r;
//   if (!r.Open(path)) return CVelorinReader::ErrorText(r.GetError());
//   VelorinRecordView v;
//   while (r.Next(v)) use(v);
//   if (r.GetError() != 0) ... // a read failure, not the end
//   r.Report().Describe();
class CVelorinReader {
public:
    // Open failures besides errno values: not this format, or a major version this program
    // does not read.
    static constexpr int ERROR_NOT_VELORIN = -100;
    static constexpr int ERROR_NEWER_VERSION = -101;

    CVelorinReader() = default;
    CVelorinReader(const CVelorinReader&) = delete;
    CVelorinReader& operator=(const CVelorinReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }

    const VelorinHeader& Header() const { return m_header; }
    // The next record of a kind this program knows; false at the end of the file or on a read
    // failure (GetError then says which).
    bool Next(VelorinRecordView& record);
    // Back to the first record; the report starts again.
    bool Rewind();

    const VelorinReadReport& Report() const { return m_report; }
    // 0, an errno, or one of the ERROR_ codes above.
    int GetError() const { return m_error; }
    // How far reading has come in the file, and its size, for progress.
    int64_t GetPosition() const { return m_offset; }
    int64_t GetFileLength() const { return m_length; }

    // The error as a user reads it ("not a Velorin recording", "made by a newer Velorin (format
    // version 2)", a system text).
    static std::string ErrorText(int error, uint16_t majorVersion = 0);

private:
    enum class BlockRead { GOOD, DAMAGED, CUT, FAILED };
    // Reads the block at `offset` into m_payload; m_blockType and m_blockSize describe it.
    BlockRead ReadBlock(uint64_t offset);
    // Finds the next block marker at or after `from`; the file's length when there is none.
    uint64_t FindMarker(uint64_t from);
    bool NextBlock();

    CPosixFile m_file;
    VelorinHeader m_header;
    uint64_t m_headerUnknownFields = 0;
    VelorinReadReport m_report;
    int m_error = 0;
    uint64_t m_length = 0;
    uint64_t m_offset = 0;
    std::vector<unsigned char> m_payload;
    uint16_t m_blockType = 0;
    size_t m_blockSize = 0;
    bool m_inBlock = false;
    size_t m_recordPos = 0;
};
