#pragma once

#include "serialfile.h"
#include "velorinreader.h"
#include "velorinwriter.h"

#include <cstdint>
#include <memory>
#include <string>

// A .velorin recording behind the five-function table, for everything that moves SerialRecords:
// reading delivers the data records of every channel in file order, a payload longer than a
// SerialRecord holds as several records at the same time, and counts the events (markers, line
// changes, errors) it leaves out; writing stores each SerialRecord as a data record of channel 0
// with its time in nanoseconds. One object serves one file, for reading or for writing.
class CVelorinFile : public CSerialFile {
public:
    explicit CVelorinFile(bool readOnly);
    ~CVelorinFile() override;

    // The header a writer puts in the file; set before Open.
    void SetHeader(const VelorinHeader& header) { m_header = header; }
    // The header read at Open.
    const VelorinHeader& GetHeader() const { return m_reader ? m_reader->Header() : m_header; }
    // Opens `name` inside the open folder `folderFd` for writing (the temporary of a safe save).
    bool OpenIn(int folderFd, const std::string& name);

    // 0, an errno, or a reader's ERROR_ code (CVelorinReader::ErrorText tells them).
    int GetError() const;
    bool HasFailed() const { return GetError() != 0; }
    int64_t GetFilePosition() const;
    int64_t GetFileLength() const;

    const VelorinReadReport* GetReport() const { return m_reader ? &m_reader->Report() : nullptr; }
    // Records read that a SerialRecord cannot carry (every kind but data), left out.
    uint64_t GetSkippedEvents() const { return m_skippedEvents; }
    // Data records of more than one channel were read (they are delivered merged).
    bool SawSeveralChannels() const { return m_channels > 1; }
    // Records longer than a SerialRecord holds were read (each delivered in pieces).
    bool SawLongRecords() const { return m_longRecords > 0; }
    uint64_t GetLongRecords() const { return m_longRecords; }

private:
    friend struct SerialFileTable<CVelorinFile>;
    static int OpsOpen(SerialFileOps* self, const char* path);
    static void OpsClose(SerialFileOps* self);
    static int OpsRead(SerialFileOps* self, SerialRecord* record);
    static int OpsWrite(SerialFileOps* self, const SerialRecord* record);
    static int OpsRewind(SerialFileOps* self);

    SerialFileTable<CVelorinFile> m_table;
    bool m_readOnly;
    VelorinHeader m_header;
    std::unique_ptr<CVelorinReader> m_reader;
    std::unique_ptr<CVelorinWriter> m_writer;
    int m_openError = 0;
    // The rest of a record longer than a SerialRecord, still to deliver.
    VelorinRecordView m_pending;
    uint64_t m_skippedEvents = 0;
    uint64_t m_longRecords = 0;
    int m_channels = 0;
    uint16_t m_firstChannel = 0;
};
