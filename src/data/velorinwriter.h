#pragma once

#include "posixfile.h"
#include "velorinformat.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes a .velorin recording: the preamble and the header block at Open, then records gathered
// into blocks of about 64 KiB, each handed to the platform in one write with its length and
// CRC32C. A crash or a full disk can therefore cut the file only inside the block being written:
// a reader keeps every block before it. Flush ends the current block early (a recording flushes
// every second or so, so that a crash loses at most that). It throws nothing: the first failure
// is kept and every later call returns false.
//
//   CVelorinWriter w;
//   w.Open("/tmp/a.velorin", header);
//   w.Write(1500000, 0, velorin::KIND_DATA, "AB", 2);
//   w.Close();  // false when any byte did not reach the file
class CVelorinWriter {
public:
    CVelorinWriter() = default;
    ~CVelorinWriter();
    CVelorinWriter(const CVelorinWriter&) = delete;
    CVelorinWriter& operator=(const CVelorinWriter&) = delete;

    // Creates (or empties) the file at `path` and writes the preamble and the header.
    bool Open(const std::string& path, const VelorinHeader& header);
    // The same inside the open folder `folderFd` (the temporary of a safe save), a private file.
    bool OpenIn(int folderFd, const std::string& name, const VelorinHeader& header);

    // Appends one record; a payload up to MAX_RECORD_PAYLOAD bytes.
    bool Write(
        int64_t timeNs, uint16_t channel, uint8_t kind, const void* data, size_t size, uint8_t flags = 0);
    // Writes the records gathered so far as one block.
    bool Flush();
    // Flushes and closes; false when anything since Open failed.
    bool Close();

    bool IsOpen() const { return m_file.IsOpen(); }
    // errno of the first failure, 0 when none (EFBIG for a record too large).
    int GetError() const { return m_error; }
    // Bytes handed to the file so far.
    uint64_t GetBytesWritten() const { return m_written; }
    uint64_t GetRecordsWritten() const { return m_records; }

    // One complete block (header, then payload) as it goes to the file; for writers of test
    // files and for the Flush of this class.
    static std::vector<unsigned char> MakeBlock(uint16_t type, const unsigned char* payload, size_t size);

private:
    bool Start(bool opened, const VelorinHeader& header);
    bool WriteBlock(uint16_t type, const unsigned char* payload, size_t size);
    void Fail(int error);

    CPosixFile m_file;
    int m_error = 0;
    std::vector<unsigned char> m_block;
    uint32_t m_blockRecords = 0;
    int64_t m_firstTime = 0;
    int64_t m_lastTime = 0;
    uint64_t m_written = 0;
    uint64_t m_records = 0;
};
