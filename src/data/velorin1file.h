#pragma once

#include "bufferedfile.h"
#include "serialfile.h"

#include <cstdint>

// The .ser recording file: records of 53 01, a 32-bit stamp in hundredths of a second, a count,
// the data and 0A. The reader resynchronises on the 53 01 marker and rebuilds times past the
// 32-bit range from the order of the records. One object serves one file, for reading or for
// writing; the owner calls close before destroying it.
class CVelorin1File : public CSerialFile {
public:
    // A decrease of the stamp counts as one wrap of the 32-bit hundredths.
    static constexpr double WRAP_STEP = 42949672.95;

    explicit CVelorin1File(bool readOnly);
    ~CVelorin1File() override = default;

    // True when a platform read, write or close since the last open failed: a save whose writer
    // has failed must be reported as failed. GetError gives the errno.
    bool HasFailed() const { return m_file.HasFailed(); }
    int GetError() const { return m_file.GetError(); }
    // Where the platform file stands, up to one buffer ahead of the records handed out; with
    // the file's size (-1 when none is open) it tells how far a long copy has come.
    int64_t GetFilePosition() const { return m_file.GetPosition(); }
    int64_t GetFileLength() const { return m_file.GetLength(); }

    // Opens `name` inside the open folder `folderFd` (the writer of a safe save).
    bool OpenIn(int folderFd, const std::string& name);
    // Once reading has reached the end: the bytes of the file that were not part of a record
    // delivered since the open or the last rewind (damage skipped while resynchronising, a
    // record cut short at the end).
    int64_t GetSkippedBytes() const;

    // The stamp a time is stored as: hundredths truncated toward zero, low 32 bits kept.
    static uint32_t TimeToStamp(double time);

private:
    friend struct SerialFileTable<CVelorin1File>;
    static int OpsOpen(SerialFileOps* self, const char* path);
    static void OpsClose(SerialFileOps* self);
    static int OpsRead(SerialFileOps* self, SerialRecord* record);
    static int OpsWrite(SerialFileOps* self, const SerialRecord* record);
    static int OpsRewind(SerialFileOps* self);

    SerialFileTable<CVelorin1File> m_table;
    CBufferedFile m_file;
    bool m_readOnly;
    double m_wrapOffset = 0.0;
    uint32_t m_lastStamp = 0;
    int64_t m_deliveredBytes = 0;
};
