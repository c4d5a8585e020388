#pragma once

#include "bufferedfile.h"
#include "serialfile.h"

// The file object of the built-in raw data plugin. Importing reads any file as a stream of bytes
// and cuts it into records 0.1 s apart, as many bytes each as the byte rate allows; exporting
// writes the data bytes of every record and drops the time stamps.
class CRawDataFile : public CSerialFile {
public:
    CRawDataFile(int byteRate, bool reading);
    ~CRawDataFile() override = default;

    // The errno (or CPosixFile::ERROR_NOT_REGULAR) of the first failure of the raw data file
    // behind `ops` since its open, 0 when there was none; still known after close.
    static int ErrorOf(SerialFileOps* ops);

private:
    friend struct SerialFileTable<CRawDataFile>;
    static int OpsOpen(SerialFileOps* self, const char* path);
    static void OpsClose(SerialFileOps* self);
    static int OpsRead(SerialFileOps* self, SerialRecord* record);
    static int OpsWrite(SerialFileOps* self, const SerialRecord* record);
    static int OpsRewind(SerialFileOps* self);

    SerialFileTable<CRawDataFile> m_table;
    CBufferedFile m_file;
    int32_t m_reading;
    int32_t m_byteRate;
    double m_time = 0.0;
    double m_budget = 0.0;
};
