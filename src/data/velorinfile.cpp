/*
 * Adapts the .velorin reader and writer to the five-function SerialFileOps table that CSerialFile
 * drives. The constructor binds the table to this object, and each static Ops function gets the
 * object back through From(self). OpsOpen resets the per-file counters and creates a reader or a
 * writer according to m_readOnly; OpenIn creates only a writer. Reading pulls records from the
 * reader and skips every kind but data. It then hands a payload out through m_pending in pieces of
 * at most MAX_COUNT bytes. Writing turns each SerialRecord into one data record.
 */
#include "velorinfile.h"

#include <cerrno>
#include <cstring>

namespace {
// The most bytes one SerialRecord carries, since its count is stored as an unsigned char. A
// 600-byte payload goes out as 255, 255 and 90 bytes, all with the same time.
constexpr size_t MAX_COUNT = 255;
}

CVelorinFile::CVelorinFile(bool readOnly)
    : m_readOnly(readOnly)
{
    // The table must know this object before SetOps hands it out, so that each callback can find
    // the object through From(self).
    m_table.Bind(this);
    SetOps(&m_table.ops);
}

CVelorinFile::~CVelorinFile() = default;

int CVelorinFile::GetError() const
{
    // An open failure comes first. The reader or writer that failed stays held, and its own error
    // may be 0.
    if (m_openError != 0)
        return m_openError;
    if (m_reader)
        return m_reader->GetError();
    if (m_writer)
        return m_writer->GetError();
    return 0;
}

int64_t CVelorinFile::GetFilePosition() const
{
    if (m_reader)
        return m_reader->GetPosition();
    // For a writer, the position and the length are both the bytes written so far. With neither a
    // reader nor a writer, the position is 0 and the length is -1.
    return m_writer ? static_cast<int64_t>(m_writer->GetBytesWritten()) : 0;
}

int64_t CVelorinFile::GetFileLength() const
{
    if (m_reader)
        return m_reader->GetFileLength();
    return m_writer ? static_cast<int64_t>(m_writer->GetBytesWritten()) : -1;
}

int CVelorinFile::OpsOpen(SerialFileOps* self, const char* path)
{
    CVelorinFile* file = SerialFileTable<CVelorinFile>::From(self);
    // Per-file state is cleared so that counters and a half-delivered record from an earlier file
    // don't carry over.
    file->m_openError = 0;
    file->m_pending = VelorinRecordView();
    file->m_skippedEvents = 0;
    file->m_longRecords = 0;
    file->m_channels = 0;
    if (file->m_readOnly) {
        file->m_reader = std::make_unique<CVelorinReader>();
        if (file->m_reader->Open(path))
            return 1;
        file->m_openError = file->m_reader->GetError();
        return 0;
    }
    file->m_writer = std::make_unique<CVelorinWriter>();
    if (file->m_writer->Open(path, file->m_header))
        return 1;
    file->m_openError = file->m_writer->GetError();
    return 0;
}

bool CVelorinFile::OpenIn(int folderFd, const std::string& name)
{
    SetFileName(name);
    m_openError = 0;
    m_writer = std::make_unique<CVelorinWriter>();
    if (m_writer->OpenIn(folderFd, name, m_header))
        return true;
    // EIO stands in when the writer reports no errno, so HasFailed still sees the failure.
    m_openError = m_writer->GetError() != 0 ? m_writer->GetError() : EIO;
    return false;
}

void CVelorinFile::OpsClose(SerialFileOps* self)
{
    CVelorinFile* file = SerialFileTable<CVelorinFile>::From(self);
    // The reader and writer are closed but kept, so GetHeader and GetReport still answer after the
    // close.
    if (file->m_reader)
        file->m_reader->Close();
    if (file->m_writer)
        file->m_writer->Close();
}

int CVelorinFile::OpsRead(SerialFileOps* self, SerialRecord* record)
{
    CVelorinFile* file = SerialFileTable<CVelorinFile>::From(self);
    if (record == nullptr || !file->m_reader)
        return 0;
    VelorinRecordView& pending = file->m_pending;
    // Records are read until one has bytes left to deliver. An empty data record is returned at
    // once from inside the loop.
    while (pending.size == 0) {
        VelorinRecordView next;
        if (!file->m_reader->Next(next))
            return 0;
        if (next.kind != velorin::KIND_DATA) {
            ++file->m_skippedEvents;
            continue;
        }
        // Channels are counted only up to two. The first channel is remembered, and a later record
        // of another channel raises the count to 2, after which nothing changes.
        // SawSeveralChannels needs no more than that.
        if (file->m_channels == 0 || (file->m_channels == 1 && next.channel != file->m_firstChannel)) {
            if (file->m_channels == 0)
                file->m_firstChannel = next.channel;
            ++file->m_channels;
        }
        // Counted once per record, however many pieces it is delivered in.
        if (next.size > MAX_COUNT)
            ++file->m_longRecords;
        pending = next;
        // An empty data record (an end marker) is delivered as it is.
        if (pending.size == 0) {
            record->time = VelorinNsToSeconds(pending.timeNs);
            record->count = 0;
            return 1;
        }
    }
    const size_t count = pending.size < MAX_COUNT ? pending.size : MAX_COUNT;
    record->time = VelorinNsToSeconds(pending.timeNs);
    record->count = static_cast<unsigned char>(count);
    std::memcpy(record->data, pending.data, count);
    // The rest stays in m_pending, and the next call delivers it without a read. Its data pointer
    // stays valid because the reader is not asked for another record until the piece is used up.
    pending.data += count;
    pending.size -= count;
    return 1;
}

int CVelorinFile::OpsWrite(SerialFileOps* self, const SerialRecord* record)
{
    CVelorinFile* file = SerialFileTable<CVelorinFile>::From(self);
    if (record == nullptr || !file->m_writer)
        return 0;
    // Every record is written on channel 0 with kind data, and its time is converted to whole
    // nanoseconds.
    return file->m_writer->Write(
               VelorinSecondsToNs(record->time), 0, velorin::KIND_DATA, record->data, record->count)
        ? 1
        : 0;
}

int CVelorinFile::OpsRewind(SerialFileOps* self)
{
    CVelorinFile* file = SerialFileTable<CVelorinFile>::From(self);
    // The leftover piece is dropped even when no reader is open, so a later read never resumes an
    // old record.
    file->m_pending = VelorinRecordView();
    if (!file->m_reader || !file->m_reader->IsOpen())
        return 0;
    file->m_skippedEvents = 0;
    file->m_longRecords = 0;
    file->m_channels = 0;
    return file->m_reader->Rewind() ? 1 : 0;
}
