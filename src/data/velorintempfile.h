#pragma once

#include "bufferedfile.h"
#include "serialfile.h"
#include "workingrecord.h"

#include <cstdint>
#include <string>
#include <vector>

// The working data file: the recording being worked on, kept on disk as a run of records
// (little-endian, no header). A record of data of the first channel, at most 255 bytes, whose
// time in seconds is exact in nanoseconds, is plain: 8-byte double time, 32-bit count, the bytes.
// Every other record (another channel, an event, a longer payload, a time only nanoseconds keep)
// is extended: 64-bit time in nanoseconds, the 32-bit tag EXTENDED_TAG where a plain record has
// its count, then payload length (u32), channel (u16), kind (u8), flags (u8) and the payload.
// The file lives only as long as the object: the destructor deletes the file named by the last
// Open, unless another object holds that file open (the timing tools hand their file over to
// the working object so).
//
// The five-function table reads what a SerialRecord can carry: data records of every channel,
// a longer one in pieces of 255 bytes at its time, and no events. ReadEntry and WriteEntry see
// every record whole.
class CVelorinTempFile : public CSerialFile {
public:
    static constexpr uint32_t EXTENDED_TAG = 0x80000000u;
    static constexpr size_t PLAIN_HEADER_SIZE = 12;
    static constexpr size_t EXTENDED_HEADER_SIZE = 20;

    CVelorinTempFile();
    ~CVelorinTempFile() override;

    // The next record, whole; false at the end of the data (or at a damaged record).
    bool ReadEntry(WorkingRecord& record);
    // Appends a record in the smallest layout that keeps it exactly; false when writing has
    // failed (see GetWriteError).
    bool WriteEntry(const WorkingRecord& record);

    // Creates a new, empty, private (0600) file in the program's private working folder
    // (CWorkFolder), named like velorin-XXXXXX.dat, and returns its name; empty when that cannot
    // be done (CWorkFolder::ForProcess().DescribeFailure() says why).
    static std::string NewTempName();

    bool IsOpen() const { return m_file.IsOpen(); }
    // errno of the first platform failure since the last open, 0 when there was none.
    int GetError() const { return m_file.GetError(); }
    bool HasFailed() const { return m_file.HasFailed(); }
    // Where the platform file stands, up to one buffer ahead of the records handed out; with
    // the file's size it tells how far a long copy has come.
    int64_t GetFilePosition() const { return m_file.GetPosition(); }
    int64_t GetFileLength() const { return m_file.GetLength(); }

    // A new number, program-wide, each time this object opens a file, so that a reader of the
    // file can tell a recording replaced or emptied from one that grew.
    uint64_t GetOpenSerial() const { return m_openSerial; }
    // A write that fails (a full disk) ends the writing: the file is cut back to its last whole
    // record, every further write is refused (returns 0), and this gives the errno until the
    // next open. The records before the failure stay readable. Where the last whole record
    // ends is known from the writing itself: nothing is read back.
    int GetWriteError() const { return m_writeError; }
    // Hands the buffered records to the platform file now, so that a failure shows at once and
    // a second reader of the file sees them (a read in progress is left where it is); false
    // when writing has failed.
    bool Commit();
    // An end marker after a failed write, when it still fits; false when it did not.
    bool AppendEndMarker(double time);

private:
    friend struct SerialFileTable<CVelorinTempFile>;
    static int OpsOpen(SerialFileOps* self, const char* path);
    static void OpsClose(SerialFileOps* self);
    static int OpsRead(SerialFileOps* self, SerialRecord* record);
    static int OpsWrite(SerialFileOps* self, const SerialRecord* record);
    static int OpsRewind(SerialFileOps* self);
    // Notices a failed write of the platform file and cuts the file back to whole records.
    bool CheckWrite();
    // Writes one record's header and payload and notes where it ends.
    bool WriteRecord(const void* head, size_t headSize, const void* payload, size_t size);
    // Reads the rest of a record whose first 12 bytes were `time` and `count`.
    bool ReadRest(const unsigned char head[PLAIN_HEADER_SIZE], WorkingRecord& record);
    // The place of the next write is a record's start: what was written before is settled.
    void StartRecordsAt(int64_t position);

    SerialFileTable<CVelorinTempFile> m_table;
    CBufferedFile m_file;
    uint64_t m_openSerial = 0;
    int m_writeError = 0;
    // Where the last record known to be on the platform file ends, and where the records still
    // in the buffer end (at most one buffer's worth, in the order written).
    int64_t m_wholeEnd = 0;
    // Where the next record goes; -1 when a read has moved the position.
    int64_t m_writePosition = 0;
    std::vector<int64_t> m_pendingEnds;
    // A data record longer than a SerialRecord, handed out through the table in pieces.
    WorkingRecord m_piece;
    size_t m_pieceOffset = 0;
};
