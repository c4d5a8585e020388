#include "velorin1file.h"

#include "trace.h"

#include <cmath>

namespace {
constexpr int MARKER_FIRST = 0x53;
constexpr int MARKER_SECOND = 0x01;
constexpr int RECORD_END = 0x0A;
constexpr double LARGE_TIME = 10300.0;
constexpr uint32_t LARGE_STAMP = 1030000;
// Marker, stamp, count and the closing line feed.
constexpr int64_t RECORD_OVERHEAD = 8;
}

CVelorin1File::CVelorin1File(bool readOnly)
    : m_readOnly(readOnly)
{
    m_table.Bind(this);
    SetOps(&m_table.ops);
}

namespace {
constexpr double STAMP_MARGIN = 1e-6; // in hundredths: 10 ns
}

uint32_t CVelorin1File::TimeToStamp(double time)
{
    // A time that is a whole number of hundredths (every time read from a .ser file) often
    // lands a hair below that integer once multiplied: 0.29 * 100 is 28.999999999999996. Plain
    // truncation would move such a record a hundredth earlier on every load and save, so the
    // stamp is truncated only after a margin far below one hundredth.
    const double hundredths = time * 100.0 + (time < 0 ? -STAMP_MARGIN : STAMP_MARGIN);
    // Outside the 64-bit range (or NaN) the conversion is undefined; such a time has no
    // meaningful stamp, and 0 keeps the file well-formed.
    if (!(std::fabs(hundredths) < 9.2e18))
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(hundredths)));
}

int64_t CVelorin1File::GetSkippedBytes() const
{
    const int64_t length = m_file.GetLength();
    return length > m_deliveredBytes ? length - m_deliveredBytes : 0;
}

int CVelorin1File::OpsOpen(SerialFileOps* self, const char* path)
{
    CVelorin1File* file = SerialFileTable<CVelorin1File>::From(self);
    file->m_deliveredBytes = 0;
    const unsigned flags = file->m_readOnly
        ? CPosixFile::modeRead | CPosixFile::modeRegularOnly
        : CPosixFile::modeCreate | CPosixFile::modeNoTruncate | CPosixFile::modeReadWrite;
    return file->m_file.Open(path, flags) ? 1 : 0;
}

bool CVelorin1File::OpenIn(int folderFd, const std::string& name)
{
    SetFileName(name);
    const unsigned flags = m_readOnly ? CPosixFile::modeRead
                                      : CPosixFile::modeCreate | CPosixFile::modeNoTruncate
            | CPosixFile::modeReadWrite | CPosixFile::modePrivate;
    return m_file.OpenAt(folderFd, name, flags, 0600);
}

void CVelorin1File::OpsClose(SerialFileOps* self)
{
    CVelorin1File* file = SerialFileTable<CVelorin1File>::From(self);
    if (file->m_file.IsOpen())
        file->m_file.Close();
}

int CVelorin1File::OpsRead(SerialFileOps* self, SerialRecord* record)
{
    CVelorin1File* file = SerialFileTable<CVelorin1File>::From(self);
    CBufferedFile& f = file->m_file;
    if (record == nullptr)
        return 0;
    for (;;) {
        int b = f.GetByte();
        if (b < 0)
            return 0;
        if (b != MARKER_FIRST)
            continue;
        b = f.GetByte();
        if (b < 0)
            return 0;
        // The byte after a lone 53 is consumed even when it is itself a 53.
        if (b != MARKER_SECOND)
            continue;

        unsigned char raw[4];
        if (f.Read(raw, sizeof raw) != sizeof raw)
            return 0;
        const uint32_t stamp = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8
            | static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
        if (stamp > LARGE_STAMP && TraceEnabled())
            Trace("MAX time at pos %lld\r\n", static_cast<long long>(f.GetPosition()));
        if (stamp < file->m_lastStamp)
            file->m_wrapOffset += WRAP_STEP;
        file->m_lastStamp = stamp;
        record->time = stamp / 100.0 + file->m_wrapOffset;

        const int count = f.GetByte();
        if (count < 0)
            return 0;
        record->count = static_cast<unsigned char>(count);
        if (f.Read(record->data, static_cast<size_t>(count)) != static_cast<size_t>(count))
            return 0;
        b = f.GetByte();
        if (b < 0)
            return 0;
        if (b == RECORD_END) {
            file->m_deliveredBytes += RECORD_OVERHEAD + count;
            return 1;
        }
    }
}

int CVelorin1File::OpsWrite(SerialFileOps* self, const SerialRecord* record)
{
    CVelorin1File* file = SerialFileTable<CVelorin1File>::From(self);
    CBufferedFile& f = file->m_file;
    if (record == nullptr)
        return 0;
    f.PutByte(MARKER_FIRST);
    f.PutByte(MARKER_SECOND);
    if (record->time > LARGE_TIME)
        Trace("large stamp = %f\r\n", record->time);
    const uint32_t stamp = TimeToStamp(record->time);
    if (stamp < file->m_lastStamp)
        Trace("WRap around cooring in serial file\r\n");
    file->m_lastStamp = stamp;
    f.PutByte(static_cast<unsigned char>(stamp));
    f.PutByte(static_cast<unsigned char>(stamp >> 8));
    f.PutByte(static_cast<unsigned char>(stamp >> 16));
    f.PutByte(static_cast<unsigned char>(stamp >> 24));
    f.PutByte(record->count);
    f.Write(record->data, record->count);
    f.PutByte(RECORD_END);
    return f.HasFailed() ? 0 : 1;
}

int CVelorin1File::OpsRewind(SerialFileOps* self)
{
    CVelorin1File* file = SerialFileTable<CVelorin1File>::From(self);
    file->m_wrapOffset = 0.0;
    file->m_lastStamp = 0;
    file->m_deliveredBytes = 0;
    if (!file->m_file.IsOpen())
        return 0;
    file->m_file.Seek(0, CPosixFile::begin);
    return 1;
}
