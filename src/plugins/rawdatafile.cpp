#include "rawdatafile.h"

#include <cstdint>

namespace {
constexpr double STEP_SECONDS = 0.1;
constexpr unsigned MAX_RECORD_BYTES = 255;
}

CRawDataFile::CRawDataFile(int byteRate, bool reading)
    : m_reading(reading ? 1 : 0)
    , m_byteRate(byteRate)
{
    m_table.Bind(this);
    SetOps(&m_table.ops);
}

int CRawDataFile::OpsOpen(SerialFileOps* self, const char* path)
{
    CRawDataFile* file = SerialFileTable<CRawDataFile>::From(self);
    file->m_time = 0.0;
    file->m_budget = 0.0;
    if (path == nullptr)
        return 0;
    // An export replaces the file: a longer old file must not keep its tail behind the new data.
    // It is cut only once it is ours, so a file another program holds stays whole. An import
    // takes regular files only: a pipe or a device could block or never end.
    const unsigned flags = file->m_reading ? CPosixFile::modeRead | CPosixFile::modeRegularOnly
                                           : CPosixFile::modeCreate | CPosixFile::modeReadWrite;
    return file->m_file.Open(path, flags) ? 1 : 0;
}

void CRawDataFile::OpsClose(SerialFileOps* self)
{
    CRawDataFile* file = SerialFileTable<CRawDataFile>::From(self);
    if (file->m_file.IsOpen())
        file->m_file.Close();
}

int CRawDataFile::OpsRead(SerialFileOps* self, SerialRecord* record)
{
    CRawDataFile* file = SerialFileTable<CRawDataFile>::From(self);
    const double step = static_cast<uint32_t>(file->m_byteRate) / 10.0;
    // A rate of 0 would wait for its first byte for ever.
    if (step <= 0.0 || record == nullptr)
        return 0;

    const double stamp = file->m_time;
    // A budget of a byte or more left over means the last step held more than one record's worth
    // (rates above 2550): the rest of it is delivered at the same time stamp before time moves on.
    if (file->m_budget < 1.0) {
        file->m_budget += step;
        while (file->m_budget < 1.0) {
            file->m_budget += step;
            file->m_time += STEP_SECONDS;
        }
    }

    const double due = file->m_budget < MAX_RECORD_BYTES ? file->m_budget : MAX_RECORD_BYTES;
    const size_t want = static_cast<size_t>(due);
    record->time = stamp;
    record->count = static_cast<unsigned char>(want);
    const size_t got = file->m_file.Read(record->data, want);
    if (got < 1)
        return 0;
    record->count = static_cast<unsigned char>(got);
    file->m_budget -= static_cast<double>(got);
    if (file->m_budget < 1.0)
        file->m_time += STEP_SECONDS;
    return 1;
}

int CRawDataFile::OpsWrite(SerialFileOps* self, const SerialRecord* record)
{
    CRawDataFile* file = SerialFileTable<CRawDataFile>::From(self);
    if (record != nullptr && record->count > 0)
        file->m_file.Write(record->data, record->count);
    // The buffered file keeps its first failure; the bytes of a failed write are lost.
    return file->m_file.HasFailed() ? 0 : 1;
}

int CRawDataFile::ErrorOf(SerialFileOps* ops)
{
    return ops != nullptr ? SerialFileTable<CRawDataFile>::From(ops)->m_file.GetError() : 0;
}

int CRawDataFile::OpsRewind(SerialFileOps* self)
{
    CRawDataFile* file = SerialFileTable<CRawDataFile>::From(self);
    file->m_time = 0.0;
    file->m_budget = 0.0;
    if (!file->m_file.IsOpen())
        return 0;
    file->m_file.Seek(0, CPosixFile::begin);
    return 1;
}
