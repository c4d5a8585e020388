#include "velorintempfile.h"

#include "trace.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the working file is stored in host order");

namespace {
constexpr double LARGE_TIME = 10300.0;
constexpr mode_t PRIVATE_MODE = 0600;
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
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    if (pattern.back() != '/')
        pattern += '/';
    pattern += "velorin-XXXXXX.dat";
    // mkstemps creates the file 0600 and never reuses an existing name.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        return "velorin.dat";
    ::close(fd);
    return pattern;
}

void CVelorinTempFile::FlushWrites()
{
    if (m_file.HasPendingWrites())
        m_file.FlushBuffer();
}

int CVelorinTempFile::OpsOpen(SerialFileOps* self, const char* path)
{
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    static std::atomic<uint64_t> opens { 0 };
    file->m_openSerial = ++opens;
    return file->m_file.Open(path,
               CPosixFile::modeCreate | CPosixFile::modeNoTruncate | CPosixFile::modeReadWrite, PRIVATE_MODE)
        ? 1
        : 0;
}

void CVelorinTempFile::OpsClose(SerialFileOps* self)
{
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    if (file->m_file.IsOpen())
        file->m_file.Close();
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
    CBufferedFile& f = SerialFileTable<CVelorinTempFile>::From(self)->m_file;
    if (record == nullptr)
        return 0;
    if (record->time > LARGE_TIME)
        Trace("overload pf %f\r\n", record->time);
    const uint32_t count = record->count;
    f.Write(&record->time, sizeof record->time);
    f.Write(&count, sizeof count);
    f.Write(record->data, count);
    return f.HasFailed() ? 0 : 1;
}

int CVelorinTempFile::OpsRewind(SerialFileOps* self)
{
    CBufferedFile& f = SerialFileTable<CVelorinTempFile>::From(self)->m_file;
    if (!f.IsOpen())
        return 0;
    f.Seek(0, CPosixFile::begin);
    return 1;
}
