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
    file->StartRecordsAt(0);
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

void CVelorinTempFile::StartRecordsAt(int64_t position)
{
    m_writePosition = position;
    m_wholeEnd = position;
    m_pendingEnds.clear();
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
    // full disk would land behind it: keep the whole records on disk and nothing else. The
    // platform file stands where the bytes that did land end.
    m_file.DiscardBuffer();
    const int64_t landed = m_file.GetPosition();
    int64_t end = m_wholeEnd;
    for (const int64_t pending : m_pendingEnds) {
        if (pending <= landed)
            end = pending;
    }
    m_pendingEnds.clear();
    m_wholeEnd = end;
    m_file.Truncate(end);
    return false;
}

bool CVelorinTempFile::Commit()
{
    const bool pending = m_file.HasPendingWrites();
    if (pending)
        m_file.FlushBuffer();
    if (!CheckWrite())
        return false;
    // Every record written so far is on the platform file now.
    if (pending && m_writePosition >= 0)
        StartRecordsAt(m_writePosition);
    return true;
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
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    CBufferedFile& f = file->m_file;
    if (record == nullptr)
        return 0;
    file->m_writePosition = -1;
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
    // Known without asking the platform, except after a read moved the position.
    if (file->m_writePosition < 0)
        file->StartRecordsAt(f.GetPosition() + f.GetPendingWriteCount());
    const int64_t start = file->m_writePosition;
    f.Write(&record->time, sizeof record->time);
    f.Write(&count, sizeof count);
    f.Write(record->data, count);
    if (!file->CheckWrite())
        return 0;
    const int64_t end = start + static_cast<int64_t>(HEADER_SIZE + count);
    file->m_writePosition = end;
    // Ends that the platform file has had are settled; the list stays one buffer long.
    const int64_t flushed = end - f.GetPendingWriteCount();
    std::vector<int64_t>& pending = file->m_pendingEnds;
    size_t settled = 0;
    while (settled < pending.size() && pending[settled] <= flushed)
        file->m_wholeEnd = pending[settled++];
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(settled));
    if (end <= flushed)
        file->m_wholeEnd = end;
    else
        pending.push_back(end);
    return 1;
}

int CVelorinTempFile::OpsRewind(SerialFileOps* self)
{
    CBufferedFile& f = SerialFileTable<CVelorinTempFile>::From(self)->m_file;
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    if (!f.IsOpen())
        return 0;
    f.Seek(0, CPosixFile::begin);
    if (file->m_writeError == 0)
        file->StartRecordsAt(0);
    return 1;
}
