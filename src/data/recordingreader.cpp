/*
 * Reads a recording through one of two readers, chosen per file by DetectRecordingFormat: a
 * CVelorinFile for native files or a CVelorin1File for .ser. Open clears both and creates just
 * one, so every query forwards to whichever exists. When neither exists, each query has a fixed
 * fallback: error 0, position 0, length -1 and no skipped bytes. GetErrorText and the two report
 * queries read the native reader's header and read report when it is present.
 */
#include "recordingreader.h"

#include "velorin1file.h"
#include "velorinfile.h"

CRecordingReader::CRecordingReader() = default;

CRecordingReader::~CRecordingReader()
{
    Close();
}

bool CRecordingReader::Open(const std::string& path)
{
    // Close comes before the resets, so the old file is closed through its own reader. Because the
    // new reader stays in place even when its Open fails, GetError then reports that failure.
    Close();
    m_ser.reset();
    m_native.reset();
    m_format = DetectRecordingFormat(path);
    if (m_format == RecordingFormat::VELORIN) {
        m_native = std::make_unique<CVelorinFile>(true);
        return m_native->Open(path);
    }
    m_ser = std::make_unique<CVelorin1File>(true);
    return m_ser->Open(path);
}

void CRecordingReader::Close()
{
    if (CSerialFile* file = GetFile())
        file->Close();
}

bool CRecordingReader::Read(CSerialRecord* record)
{
    CSerialFile* file = GetFile();
    return file != nullptr && file->Read(record);
}

void CRecordingReader::Rewind()
{
    if (CSerialFile* file = GetFile())
        file->Rewind();
}

const VelorinHeader& CRecordingReader::GetHeader() const
{
    // A .ser file and an unopened reader share one function-static default header, so the returned
    // reference stays valid for the program's life.
    static const VelorinHeader NONE;
    return m_native ? m_native->GetHeader() : NONE;
}

CSerialFile* CRecordingReader::GetFile() const
{
    if (m_native)
        return m_native.get();
    return m_ser.get();
}

int CRecordingReader::GetError() const
{
    if (m_native)
        return m_native->GetError();
    return m_ser ? m_ser->GetError() : 0;
}

std::string CRecordingReader::GetErrorText() const
{
    const int error = GetError();
    // Native errors are worded by CVelorinReader, which takes the header's major version. Any
    // other code goes to CPosixFile::ErrorText as an errno, including 0 when nothing failed or
    // nothing was opened.
    if (m_native)
        return CVelorinReader::ErrorText(error, m_native->GetHeader().majorVersion);
    return CPosixFile::ErrorText(error);
}

int64_t CRecordingReader::GetFilePosition() const
{
    if (m_native)
        return m_native->GetFilePosition();
    return m_ser ? m_ser->GetFilePosition() : 0;
}

int64_t CRecordingReader::GetFileLength() const
{
    if (m_native)
        return m_native->GetFileLength();
    return m_ser ? m_ser->GetFileLength() : -1;
}

int64_t CRecordingReader::GetSkippedBytes() const
{
    if (m_native) {
        // The native skipped count comes from the read report, which may be absent. In that case
        // no bytes count as skipped.
        const VelorinReadReport* report = m_native->GetReport();
        return report != nullptr ? static_cast<int64_t>(report->droppedBytes) : 0;
    }
    return m_ser ? m_ser->GetSkippedBytes() : 0;
}

std::string CRecordingReader::DescribeLeftOut() const
{
    // Only the native format has events or unknown record kinds to leave out, so a .ser reader
    // always gives an empty text; parts are joined with "; ".
    if (!m_native)
        return std::string();
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty())
            text += "; ";
        text += part;
    };
    if (m_native->GetSkippedEvents() > 0)
        add(std::to_string(m_native->GetSkippedEvents())
            + " event(s) such as markers or line changes not kept");
    if (const VelorinReadReport* report = m_native->GetReport()) {
        if (report->unknownRecords > 0)
            add(std::to_string(report->unknownRecords) + " record(s) of unknown kinds skipped");
    }
    return text;
}
