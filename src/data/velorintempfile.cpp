#include "velorintempfile.h"

#include "trace.h"
#include "workfolder.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the working file is stored in host order");

namespace {
constexpr double LARGE_TIME = 10300.0;
constexpr mode_t PRIVATE_MODE = 0600;
constexpr size_t HEADER_SIZE = 12;
constexpr uint32_t MAX_COUNT = 255;
}

CVelorinTempFile::CVelorinTempFile()
{
    m_table.Bind(this);
    SetOps(&m_table.ops);
}

CVelorinTempFile::~CVelorinTempFile()
{
    Close();
    if (!m_fileName.empty())
        CPosixFile::Delete(m_fileName);
}

std::string CVelorinTempFile::NewTempName()
{
    return CWorkFolder::ForProcess().NewFileName();
}

int CVelorinTempFile::OpsOpen(SerialFileOps* self, const char* path)
{
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    static std::atomic<uint64_t> opens { 0 };
    file->m_openSerial = ++opens;
    file->m_writeError = 0;
    // Never through a link, and never a file someone else made or can read.
    const unsigned flags = CPosixFile::modeCreate | CPosixFile::modeNoTruncate | CPosixFile::modeReadWrite
        | CPosixFile::modePrivate;
    return file->m_file.Open(path, flags, PRIVATE_MODE) ? 1 : 0;
}

void CVelorinTempFile::OpsClose(SerialFileOps* self)
{
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    if (!file->m_file.IsOpen())
        return;
    file->Commit();
    file->m_file.Close();
}

bool CVelorinTempFile::CheckWrite()
{
    if (m_writeError != 0)
        return false;
    const int error = m_file.GetWriteError();
    if (error == 0)
        return true;
    m_writeError = error;
    // A write cut short leaves part of a record, and a later buffer written after a moment of
    // full disk would land behind it: keep the whole records on disk and nothing else.
    m_file.DiscardBuffer();
    const int64_t size = m_file.GetLength();
    int64_t end = 0;
    unsigned char header[HEADER_SIZE];
    while (m_file.ReadAt(header, HEADER_SIZE, end) == HEADER_SIZE) {
        uint32_t count;
        std::memcpy(&count, header + 8, sizeof count);
        const int64_t next = end + static_cast<int64_t>(HEADER_SIZE + count);
        if (count > MAX_COUNT || next > size)
            break;
        end = next;
    }
    m_file.Truncate(end);
    return false;
}

bool CVelorinTempFile::Commit()
{
    if (m_file.HasPendingWrites())
        m_file.FlushBuffer();
    return CheckWrite();
}

bool CVelorinTempFile::AppendEndMarker(double time)
{
    if (m_writeError == 0) {
        CSerialRecord marker(time, nullptr, 0);
        return Write(&marker) && Commit();
    }
    const int64_t end = m_file.GetLength();
    unsigned char marker[HEADER_SIZE] = {};
    std::memcpy(marker, &time, sizeof time);
    if (end >= 0 && m_file.WriteAt(marker, HEADER_SIZE, end) && m_file.Truncate(end + HEADER_SIZE))
        return true;
    if (end >= 0)
        m_file.Truncate(end);
    return false;
}

int CVelorinTempFile::OpsRead(SerialFileOps* self, SerialRecord* record)
{
    CBufferedFile& f = SerialFileTable<CVelorinTempFile>::From(self)->m_file;
    if (record == nullptr)
        return 0;
    double time;
    uint32_t count;
    if (f.Read(&time, sizeof time) != sizeof time)
        return 0;
    if (f.Read(&count, sizeof count) != sizeof count)
        return 0;
    if (count >= 256)
        return 0;
    if (f.Read(record->data, count) != count)
        return 0;
    if (time > LARGE_TIME)
        Trace("overload pf %f\r\n", time);
    record->time = time;
    record->count = static_cast<unsigned char>(count);
    return 1;
}

int CVelorinTempFile::OpsWrite(SerialFileOps* self, const SerialRecord* record)
{
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    CBufferedFile& f = file->m_file;
    if (record == nullptr || file->m_writeError != 0)
        return 0;
    if (record->time > LARGE_TIME)
        Trace("overload pf %f\r\n", record->time);
    const uint32_t count = record->count;
    f.Write(&record->time, sizeof record->time);
    f.Write(&count, sizeof count);
    f.Write(record->data, count);
    return file->CheckWrite() ? 1 : 0;
}

int CVelorinTempFile::OpsRewind(SerialFileOps* self)
{
    CBufferedFile& f = SerialFileTable<CVelorinTempFile>::From(self)->m_file;
    if (!f.IsOpen())
        return 0;
    f.Seek(0, CPosixFile::begin);
    return 1;
}
