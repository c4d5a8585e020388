/*
 * Copies a recording from a record source into a temporary file through CSafeSave, and replaces
 * the target only when the copy, the close and the reading all succeeded. CRecordingSink hides
 * which format is written: its OpenIn, Put and Close go to a CVelorinWriter for .velorin or to a
 * CVelorin1File for .ser, and OpenIn and Close return an errno, so the copy loop has no format
 * branches. The overloads taking a CVelorinTempFile wrap its ReadEntry and GetError.
 */
#include "velorinsave.h"

#include "velorin1file.h"
#include "velorintempfile.h"
#include "velorinwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Largest count one .ser record holds, since CSerialRecord takes it as an unsigned char.
constexpr size_t SER_MAX_COUNT = 255;

// One writer for either format, as the copy loop sees it.
class CRecordingSink {
public:
    CRecordingSink(RecordingFormat format, const VelorinHeader& header)
        : m_format(format)
        , m_header(header)
        , m_ser(false)
    {
    }

    int OpenIn(int folderFd, const std::string& name)
    {
        if (m_format == RecordingFormat::VELORIN) {
            if (m_native.OpenIn(folderFd, name, m_header))
                return 0;
            // A failure without an errno is reported as EIO, so a failed open never returns 0.
            return m_native.GetError() != 0 ? m_native.GetError() : EIO;
        }
        if (m_ser.OpenIn(folderFd, name))
            return 0;
        return m_ser.GetError() != 0 ? m_ser.GetError() : EIO;
    }

    // Write results are not checked here: each writer keeps its failure and Close reports it.
    void Put(const WorkingRecord& r)
    {
        if (m_format == RecordingFormat::VELORIN) {
            m_native.Write(r.timeNs, r.channel, r.kind, r.data.data(), r.data.size(), r.flags);
            return;
        }
        // A .ser file has no place for records of other kinds, so they are dropped.
        if (r.kind != velorin::KIND_DATA)
            return;
        size_t offset = 0;
        // A do-while, so an empty data record still gives one piece with count 0; a 600-byte
        // record becomes pieces of 255, 255 and 90 bytes, all at the same time.
        do {
            const size_t count = std::min(r.data.size() - offset, SER_MAX_COUNT);
            CSerialRecord piece(r.seconds, r.data.data() + offset, static_cast<unsigned char>(count));
            m_ser.Write(&piece);
            offset += count;
        } while (offset < r.data.size());
    }

    // Closes the file; 0 or the errno of the first failure.
    int Close()
    {
        if (m_format == RecordingFormat::VELORIN)
            return m_native.Close() ? 0 : (m_native.GetError() != 0 ? m_native.GetError() : EIO);
        m_ser.Close();
        return m_ser.HasFailed() ? m_ser.GetError() : 0;
    }

private:
    RecordingFormat m_format;
    VelorinHeader m_header;
    CVelorin1File m_ser;
    CVelorinWriter m_native;
};

} // namespace

SaveResult SaveRecordingSafely(const RecordSource& next, const std::function<int()>& readError,
    const std::string& path, RecordingFormat format, const VelorinHeader& header,
    const std::function<void()>& step)
{
    CSafeSave save;
    if (const int error = save.Begin(path); error != 0)
        return SaveResult { error };

    CRecordingSink sink(format, header);
    if (const int error = sink.OpenIn(save.GetFolderFd(), save.GetTempName()); error != 0)
        return SaveResult { error };

    // Taken before the copy, so only a read failure that appears during this copy fails the save.
    const int readErrorBefore = readError();
    WorkingRecord record;
    while (next(record)) {
        sink.Put(record);
        if (step)
            step();
    }
    if (const int error = sink.Close(); error != 0)
        return SaveResult { error };
    if (readErrorBefore == 0 && readError() != 0)
        return SaveResult { readError() };
    // Only here is the target replaced, after the file closed without error.
    return SaveResult { save.Commit() };
}

SaveResult SaveRecordingSafely(CVelorinTempFile& from, const std::string& path, RecordingFormat format,
    const VelorinHeader& header, const std::function<void()>& step)
{
    return SaveRecordingSafely([&from](WorkingRecord& r) { return from.ReadEntry(r); },
        [&from] { return from.GetError(); }, path, format, header, step);
}

SaveResult SaveVelorinSafely(CVelorinTempFile& from, const std::string& path, const VelorinHeader& header,
    const std::function<void()>& step)
{
    return SaveRecordingSafely(from, path, RecordingFormat::VELORIN, header, step);
}

SaveResult SaveRecordsSafely(
    CVelorinTempFile& from, const std::string& path, const std::function<void()>& step)
{
    return SaveRecordingSafely(from, path, RecordingFormat::SER, VelorinHeader(), step);
}
