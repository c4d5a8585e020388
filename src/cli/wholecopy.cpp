/*
 * Keeps a recording as a private .velorin file and writes it out again. Take streams every record
 * of a reader into a new temporary file carrying the given header. SaveAs then reads that file
 * back and feeds each record either to a plugin's child through ExportThroughPlugin or to a new
 * .velorin file written through ReplaceFileSafely. Take must come first, because SaveAs reads
 * m_path and writes m_header; the destructor unlinks the temporary file.
 */
#include "wholecopy.h"

#include "posixfile.h"
#include "safesave.h"
#include "velorinreader.h"
#include "velorintempfile.h"
#include "velorinwriter.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Copies every record of the .velorin file at `from` through `put`; 0 or an errno (`reason` then
// says what failed).
template <class Put> int CopyRecordsOf(const std::string& from, Put put, std::string& reason)
{
    CVelorinReader reader;
    if (!reader.Open(from)) {
        reason = from + ": " + CVelorinReader::ErrorText(reader.GetError());
        // A reader error of zero or less carries no errno, so the caller gets EIO.
        return reader.GetError() > 0 ? reader.GetError() : EIO;
    }
    VelorinRecordView record;
    while (reader.Next(record)) {
        if (!put(record))
            return EIO;
    }
    // Next returns false both at the end and on failure; only GetError tells the two apart.
    if (reader.GetError() != 0) {
        reason = "the working copy failed: " + CVelorinReader::ErrorText(reader.GetError());
        return reader.GetError() > 0 ? reader.GetError() : EIO;
    }
    return 0;
}

} // namespace

CWholeCopy::~CWholeCopy()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

std::string CWholeCopy::Take(CRecordReader& reader, const VelorinHeader& header)
{
    m_header = header;
    // m_path is set before the writer creates the file, so the destructor removes it even when
    // Take returns early.
    m_path = CVelorinTempFile::NewTempName();
    if (m_path.empty())
        return "cannot create a working file in $TMPDIR or /tmp";
    CVelorinWriter writer;
    if (!writer.Open(m_path, header))
        return m_path + ": " + CPosixFile::ErrorText(writer.GetError());
    VelorinRecordView record;
    // Reading and writing both happen in the condition; the loop stops at the reader's end or at
    // the first failed write.
    while (reader.ReadRecord(record)
        && writer.Write(record.timeNs, record.channel, record.kind, record.data, record.size, record.flags)) {
    }
    if (!writer.Close())
        return "the working copy failed: " + CPosixFile::ErrorText(writer.GetError());
    return std::string();
}

std::string CWholeCopy::SaveAs(const RecordFormat& format, const std::string& path) const
{
    if (format.plugin != nullptr) {
        return ExportThroughPlugin(format, path, [&](CPluginChildFile& child, std::string& sourceError) {
            return CopyRecordsOf(
                       m_path, [&](const VelorinRecordView& r) { return child.WriteRecord(r); }, sourceError)
                == 0;
        });
    }
    const SaveResult saved
        = ReplaceFileSafely(path, [&](const std::string& temp, std::string& reason) -> int {
              CVelorinWriter writer;
              if (!writer.Open(temp, m_header))
                  return writer.GetError() != 0 ? writer.GetError() : EIO;
              const int error = CopyRecordsOf(
                  m_path,
                  [&](const VelorinRecordView& r) {
                      return writer.Write(r.timeNs, r.channel, r.kind, r.data, r.size, r.flags);
                  },
                  reason);
              // A write that failed stopped the copy: the writer's errno says why.
              if (!writer.Close())
                  return writer.GetError() != 0 ? writer.GetError() : EIO;
              return error;
          });
    if (saved.Ok())
        return std::string();
    // A reason set by the copy is passed on as it stands; otherwise the errno becomes text after
    // the path.
    return saved.reason.empty() ? path + ": " + CPosixFile::ErrorText(saved.error) : saved.reason;
}
