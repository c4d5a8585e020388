#pragma once

#include "recordingformat.h"
#include "serialfile.h"
#include "velorinformat.h"

#include <cstdint>
#include <memory>
#include <string>

class CVelorin1File;
class CVelorinFile;

// Opens a recording in whichever of the program's two formats it is (told by its content, see
// DetectRecordingFormat) and reads it as SerialRecords, for everything that opens a recording:
// the window's Open and recent list, its command line, and velorin-cli.
class CRecordingReader {
public:
    CRecordingReader();
    ~CRecordingReader();
    CRecordingReader(const CRecordingReader&) = delete;
    CRecordingReader& operator=(const CRecordingReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool Read(CSerialRecord* record);
    void Rewind();

    RecordingFormat GetFormat() const { return m_format; }
    // The file's header; an empty one for a .ser file.
    const VelorinHeader& GetHeader() const;
    // The file the reader reads through, for what only one format has.
    CSerialFile* GetFile() const;
    const CVelorinFile* GetNative() const { return m_native.get(); }

    bool HasFailed() const { return GetError() != 0; }
    // 0, an errno, or an error of the .velorin reader; ErrorText says it for a user.
    int GetError() const;
    std::string GetErrorText() const;
    int64_t GetFilePosition() const;
    int64_t GetFileLength() const;
    // Once reading has ended: the bytes of the file that gave no record (damage skipped, a
    // cut-short end).
    int64_t GetSkippedBytes() const;
    // Once reading has ended: what was left out beyond damaged bytes, as a user reads it
    // ("3 events such as markers or line changes not kept"), empty when nothing was.
    std::string DescribeLeftOut() const;

private:
    RecordingFormat m_format = RecordingFormat::SER;
    std::unique_ptr<CVelorin1File> m_ser;
    std::unique_ptr<CVelorinFile> m_native;
};
