/*
 * Keeps the working recording on disk as a run of plain and extended records, read and written
 * either through the CSerialFile function table or whole through ReadEntry and WriteEntry. The Ops
 * functions reach the object through the bound table; a data record longer than a SerialRecord is
 * held in m_piece and handed out 255 bytes at a time. Writes go through a buffered file, and the
 * object tracks where each buffered record ends, so that after a failed write CheckWrite cuts the
 * file back to its last whole record and later writes are refused. A read marks the write position
 * unknown, so the next write asks the file where the data ends.
 */
#include "velorintempfile.h"

#include "trace.h"
#include "workfolder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Headers are copied with memcpy in host order, so only a little-endian host gives the
// little-endian layout the file promises.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the working file is stored in host order");

namespace {
constexpr double LARGE_TIME = 10300.0;
constexpr mode_t PRIVATE_MODE = 0600;
constexpr size_t HEADER_SIZE = CVelorinTempFile::PLAIN_HEADER_SIZE;
constexpr uint32_t MAX_COUNT = 255;
}

CVelorinTempFile::CVelorinTempFile()
{
    // Binding first lets the Ops functions find this object from the table pointer the base class
    // passes them.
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
    // Shared by every object, so no two opens in the program get the same serial; failed opens use
    // up a number too.
    static std::atomic<uint64_t> opens { 0 };
    file->m_openSerial = ++opens;
    file->m_writeError = 0;
    file->StartRecordsAt(0);
    file->m_piece.data.clear();
    file->m_pieceOffset = 0;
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
    // Committing before the close makes buffered records reach the file and cuts a failed last
    // write back to whole records.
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
    // The new end is the last buffered end that fully landed: with m_wholeEnd 1000, pending ends
    // 1012, 1300 and 1312 and the platform file at 1305, the file is cut to 1300 and the 5 stray
    // bytes of the third record go. Ends are kept in ascending order, so the last match is the
    // largest.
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
    // Writes are refused after a failure, so the marker goes straight to the platform file at its
    // end: the time, then a zero count from the zeroed array. With the file cut to 1300 it takes
    // bytes 1300 to 1311 and the length becomes 1312.
    const int64_t end = m_file.GetLength();
    unsigned char marker[HEADER_SIZE] = {};
    std::memcpy(marker, &time, sizeof time);
    if (end >= 0 && m_file.WriteAt(marker, HEADER_SIZE, end) && m_file.Truncate(end + HEADER_SIZE))
        return true;
    // A marker that did not fit whole is cut off again, so the file still ends on a whole record.
    if (end >= 0)
        m_file.Truncate(end);
    return false;
}

bool CVelorinTempFile::ReadRest(const unsigned char head[PLAIN_HEADER_SIZE], WorkingRecord& record)
{
    CBufferedFile& f = m_file;
    double time;
    uint32_t count;
    std::memcpy(&time, head, sizeof time);
    std::memcpy(&count, head + sizeof time, sizeof count);
    // Counts up to 255 are plain; EXTENDED_TAG lies above every plain count, so any other value is
    // a damaged record.
    if (count < 256) {
        if (time > LARGE_TIME)
            Trace("overload pf %f\r\n", time);
        record.SetSeconds(time);
        record.channel = 0;
        record.kind = velorin::KIND_DATA;
        record.flags = 0;
        record.data.resize(count);
        return f.Read(record.data.data(), count) == count;
    }
    if (count != EXTENDED_TAG)
        return false;
    int64_t ns;
    // In an extended record the same first 8 bytes are the time in nanoseconds.
    std::memcpy(&ns, head, sizeof ns);
    unsigned char rest[EXTENDED_HEADER_SIZE - PLAIN_HEADER_SIZE];
    if (f.Read(rest, sizeof rest) != sizeof rest)
        return false;
    uint32_t size;
    uint16_t channel;
    std::memcpy(&size, rest, sizeof size);
    std::memcpy(&channel, rest + 4, sizeof channel);
    // A damaged length must not make the reader take more memory than the file could fill.
    if (static_cast<int64_t>(size) > f.GetLength())
        return false;
    record.SetNs(ns);
    record.channel = channel;
    record.kind = rest[6];
    record.flags = rest[7];
    record.data.resize(size);
    return size == 0 || f.Read(record.data.data(), size) == size;
}

bool CVelorinTempFile::ReadEntry(WorkingRecord& record)
{
    // Reading moves the file position, so the next write must ask where the data ends; a partly
    // handed-out piece is dropped so table reads go on at the next record.
    m_writePosition = -1;
    m_pieceOffset = m_piece.data.size();
    unsigned char head[PLAIN_HEADER_SIZE];
    return m_file.Read(head, sizeof head) == sizeof head && ReadRest(head, record);
}

int CVelorinTempFile::OpsRead(SerialFileOps* self, SerialRecord* record)
{
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    CBufferedFile& f = file->m_file;
    if (record == nullptr)
        return 0;
    file->m_writePosition = -1;
    WorkingRecord& piece = file->m_piece;
    // Loops until there are bytes for the caller: events are skipped, and an empty data record is
    // returned at once with count 0.
    while (file->m_pieceOffset >= piece.data.size()) {
        unsigned char head[PLAIN_HEADER_SIZE];
        if (f.Read(head, sizeof head) != sizeof head)
            return 0;
        uint32_t count;
        std::memcpy(&count, head + sizeof(double), sizeof count);
        if (count < 256) {
            // The common case goes straight into the caller's record, as it always did.
            double time;
            std::memcpy(&time, head, sizeof time);
            if (f.Read(record->data, count) != count)
                return 0;
            if (time > LARGE_TIME)
                Trace("overload pf %f\r\n", time);
            record->time = time;
            record->count = static_cast<unsigned char>(count);
            return 1;
        }
        if (!file->ReadRest(head, piece))
            return 0;
        file->m_pieceOffset = 0;
        if (piece.kind != velorin::KIND_DATA) {
            piece.data.clear(); // an event: nothing a SerialRecord can carry
            continue;
        }
        if (piece.data.empty()) {
            record->time = piece.seconds;
            record->count = 0;
            return 1;
        }
    }
    // Hands out at most 255 bytes from where the last call stopped: a 600-byte record gives 255,
    // 255 and 90 bytes over three calls, all at its time, and the fourth call reads the next
    // header.
    const size_t count = std::min<size_t>(piece.data.size() - file->m_pieceOffset, MAX_COUNT);
    record->time = piece.seconds;
    record->count = static_cast<unsigned char>(count);
    std::memcpy(record->data, piece.data.data() + file->m_pieceOffset, count);
    file->m_pieceOffset += count;
    return 1;
}

bool CVelorinTempFile::WriteRecord(const void* head, size_t headSize, const void* payload, size_t size)
{
    CBufferedFile& f = m_file;
    if (m_writeError != 0)
        return false;
    // Known without asking the platform, except after a read moved the position.
    if (m_writePosition < 0)
        StartRecordsAt(f.GetPosition() + f.GetPendingWriteCount());
    const int64_t start = m_writePosition;
    f.Write(head, headSize);
    if (size > 0)
        f.Write(payload, size);
    if (!CheckWrite())
        return false;
    const int64_t end = start + static_cast<int64_t>(headSize + size);
    m_writePosition = end;
    // Ends that the platform file has had are settled; the list stays one buffer long.
    const int64_t flushed = end - f.GetPendingWriteCount();
    // flushed is how far the platform file has received bytes. A record at 1000 of 12 plus 100
    // bytes ends at 1112; with 40 bytes still buffered flushed is 1072, so earlier ends 1012 and
    // 1060 settle (m_wholeEnd 1060) and 1112 waits in the list.
    size_t settled = 0;
    while (settled < m_pendingEnds.size() && m_pendingEnds[settled] <= flushed)
        m_wholeEnd = m_pendingEnds[settled++];
    m_pendingEnds.erase(m_pendingEnds.begin(), m_pendingEnds.begin() + static_cast<std::ptrdiff_t>(settled));
    // A record the buffer already wrote out whole is settled at once.
    if (end <= flushed)
        m_wholeEnd = end;
    else
        m_pendingEnds.push_back(end);
    return true;
}

int CVelorinTempFile::OpsWrite(SerialFileOps* self, const SerialRecord* record)
{
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    if (record == nullptr)
        return 0;
    if (record->time > LARGE_TIME)
        Trace("overload pf %f\r\n", record->time);
    unsigned char head[PLAIN_HEADER_SIZE];
    // The SerialRecord count is an unsigned char, so a table write is a plain record of at most
    // 255 bytes.
    const uint32_t count = record->count;
    std::memcpy(head, &record->time, sizeof record->time);
    std::memcpy(head + sizeof record->time, &count, sizeof count);
    return file->WriteRecord(head, sizeof head, record->data, count) ? 1 : 0;
}

bool CVelorinTempFile::WriteEntry(const WorkingRecord& record)
{
    const size_t size = record.data.size();
    // Plain only when nothing is lost: FitsSerialRecord, no flags, and seconds that convert to
    // exactly timeNs; otherwise the extended layout keeps nanoseconds, channel, kind and flags.
    if (record.FitsSerialRecord() && record.flags == 0
        && VelorinSecondsToNs(record.seconds) == record.timeNs) {
        if (record.seconds > LARGE_TIME)
            Trace("overload pf %f\r\n", record.seconds);
        unsigned char head[PLAIN_HEADER_SIZE];
        const uint32_t count = static_cast<uint32_t>(size);
        std::memcpy(head, &record.seconds, sizeof record.seconds);
        std::memcpy(head + sizeof record.seconds, &count, sizeof count);
        return WriteRecord(head, sizeof head, record.data.data(), size);
    }
    // Length plus header must fit 32 bits; the error is set directly, so like a failed write it
    // refuses every later write until the next open.
    if (size > UINT32_MAX - EXTENDED_HEADER_SIZE) {
        m_writeError = EFBIG;
        return false;
    }
    unsigned char head[EXTENDED_HEADER_SIZE];
    const uint32_t tag = EXTENDED_TAG;
    const uint32_t length = static_cast<uint32_t>(size);
    std::memcpy(head, &record.timeNs, sizeof record.timeNs);
    std::memcpy(head + 8, &tag, sizeof tag);
    std::memcpy(head + 12, &length, sizeof length);
    std::memcpy(head + 16, &record.channel, sizeof record.channel);
    head[18] = record.kind;
    head[19] = record.flags;
    return WriteRecord(head, sizeof head, record.data.data(), size);
}

int CVelorinTempFile::OpsRewind(SerialFileOps* self)
{
    CBufferedFile& f = SerialFileTable<CVelorinTempFile>::From(self)->m_file;
    CVelorinTempFile* file = SerialFileTable<CVelorinTempFile>::From(self);
    if (!f.IsOpen())
        return 0;
    file->m_pieceOffset = file->m_piece.data.size();
    f.Seek(0, CPosixFile::begin);
    // With no failure the next write counts from 0, like the seek; after one, the state CheckWrite
    // left is kept.
    if (file->m_writeError == 0)
        file->StartRecordsAt(0);
    return 1;
}
