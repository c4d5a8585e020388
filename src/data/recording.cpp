#include "recording.h"

#include "velorin1file.h"
#include "velorinreader.h"
#include "velorinsave.h"
#include "velorintempfile.h"

#include <algorithm>
#include <cerrno>

CRecording::CRecording() = default;

CRecording::~CRecording() = default;

void CRecording::SetWorkingFile(std::unique_ptr<CVelorinTempFile> file)
{
    m_working = std::move(file);
}

bool CRecording::NewWorkingFile()
{
    std::string name;
    if (m_working != nullptr) {
        name = m_working->GetFileName();
        m_working->Close();
        m_working.reset(); // deletes the old file
    }
    auto file = std::make_unique<CVelorinTempFile>();
    // The folder of the old name may have gone (a cleaner of old files in /tmp): start afresh.
    if (name.empty() || !file->Open(name))
        name = CVelorinTempFile::NewTempName();
    const bool made = !name.empty() && (file->IsOpen() || file->Open(name));
    if (made)
        m_working = std::move(file);
    else
        file->SetFileName(std::string()); // nothing of ours to delete
    m_length = 0.0;
    m_modified = false;
    m_header = VelorinHeader();
    m_markers.clear();
    return made;
}

void CRecording::ClearWorkingFile()
{
    m_markers.clear();
    if (m_working == nullptr)
        return;
    const std::string name = m_working->GetFileName();
    m_working->Close();
    CPosixFile::Delete(name);
    m_working->Open(name);
}

uint64_t CRecording::GetSerial() const
{
    return m_working != nullptr ? m_working->GetOpenSerial() : 0;
}

int64_t CRecording::GetCopyPosition() const
{
    return m_copyPosition ? m_copyPosition() : 0;
}

CRecording::LoadResult CRecording::Load(
    const std::string& path, const StepFunction& step, const std::function<void()>& started)
{
    LoadResult result;
    result.format = DetectRecordingFormat(path);
    const bool native = result.format == RecordingFormat::VELORIN;
    CVelorinReader nativeReader;
    CVelorin1File serReader(true);
    auto fail = [&](int error) {
        result.error = error;
        result.errorText = native ? CVelorinReader::ErrorText(error, nativeReader.Header().majorVersion)
                                  : CPosixFile::ErrorText(error);
        return result;
    };
    CSerialRecord serRecord;
    bool haveSer = false;
    if (native) {
        if (!nativeReader.Open(path))
            return fail(nativeReader.GetError() != 0 ? nativeReader.GetError() : EIO);
        m_copyPosition = [&nativeReader] { return nativeReader.GetPosition(); };
        m_copyLength = nativeReader.GetFileLength();
    } else {
        if (!serReader.Open(path))
            return fail(serReader.GetError() != 0 ? serReader.GetError() : EIO);
        // Bytes without a single record are not a recording; taking such a file's name would
        // let the next Save put a recording over it.
        haveSer = serReader.Read(&serRecord);
        if (!haveSer && !serReader.HasFailed() && serReader.GetFileLength() > 0) {
            result.notRecording = true;
            return result;
        }
        m_copyPosition = [&serReader] { return serReader.GetFilePosition(); };
        m_copyLength = serReader.GetFileLength();
    }

    // The recording keeps its data until the new data is complete in a working file of its own.
    auto loaded = std::make_unique<CVelorinTempFile>();
    const std::string name = CVelorinTempFile::NewTempName();
    if (name.empty() || !loaded->Open(name)) {
        loaded->SetFileName(std::string());
        m_copyPosition = nullptr;
        result.workingFileFailed = true;
        return fail(loaded->GetError() != 0 ? loaded->GetError() : EIO);
    }
    if (started)
        started();

    double length = 0.0;
    bool endsWithMarker = false;
    std::vector<Marker> markers;
    if (native) {
        VelorinRecordView view;
        WorkingRecord record;
        while (nativeReader.Next(view)) {
            if (view.kind == velorin::KIND_MARKER) {
                markers.push_back(Marker { VelorinNsToSeconds(view.timeNs),
                    std::string(reinterpret_cast<const char*>(view.data), view.size) });
            } else {
                record.SetNs(view.timeNs);
                record.channel = view.channel;
                record.kind = view.kind;
                record.flags = view.flags;
                record.Assign(view.data, view.size);
                // A full disk: the rest could not be kept either.
                if (!loaded->WriteEntry(record))
                    break;
                length = std::max(length, record.seconds);
                endsWithMarker
                    = record.kind == velorin::KIND_DATA && record.data.empty() && record.seconds >= length;
            }
            if (step)
                step();
        }
        result.skippedBytes = static_cast<int64_t>(nativeReader.Report().droppedBytes);
        result.unknownRecords = nativeReader.Report().unknownRecords;
    } else {
        while (haveSer) {
            if (!loaded->Write(&serRecord))
                break;
            length = std::max(length, serRecord.record.time);
            endsWithMarker = serRecord.record.count == 0 && serRecord.record.time >= length;
            if (step)
                step();
            haveSer = serReader.Read(&serRecord);
        }
        result.skippedBytes = serReader.GetSkippedBytes();
    }
    m_copyPosition = nullptr;
    // The end marker carries the length. A file that ends with one is taken as it is, so that
    // saving it again gives the same bytes; only data that stops short of its length gets one.
    if (length > 0.0 && !endsWithMarker) {
        CSerialRecord endMarker(length, nullptr, 0);
        loaded->Write(&endMarker);
    }
    loaded->Commit();

    // A read failure is not the end of the data, and records that could not be kept are not
    // either: the copy would be cut short, and a later save would put it over the whole file.
    const int readError = native ? nativeReader.GetError() : serReader.GetError();
    if (readError != 0)
        return fail(readError);
    if (loaded->GetWriteError() != 0) {
        result.error = loaded->GetWriteError();
        result.errorText = CPosixFile::ErrorText(result.error);
        return result;
    }

    if (m_working != nullptr)
        m_working->Close();
    m_working = std::move(loaded); // deletes the old working file
    m_length = length;
    m_markers = std::move(markers);
    std::stable_sort(
        m_markers.begin(), m_markers.end(), [](const Marker& a, const Marker& b) { return a.time < b.time; });
    // A later save to .velorin keeps where and how the recording was taken.
    m_header = native ? nativeReader.Header() : VelorinHeader();
    m_modified = false;
    return result;
}

int CRecording::LoadWorkingFormat(const std::string& path)
{
    NewWorkingFile();
    if (m_working == nullptr)
        return EIO;
    CVelorinTempFile recovered;
    const bool opened = recovered.Open(path);
    double length = 0.0;
    WorkingRecord record;
    while (opened && recovered.ReadEntry(record) && m_working->WriteEntry(record))
        length = std::max(length, record.seconds);
    m_working->Commit();
    recovered.Close();
    const int error = !opened || recovered.HasFailed() ? recovered.GetError() : m_working->GetWriteError();
    if (!opened || error != 0) {
        recovered.SetFileName(std::string()); // kept for another try
        NewWorkingFile();
        return error != 0 ? error : EIO;
    }
    // Its records are the recording's now: the file goes with the object.
    m_length = length;
    return 0;
}

SaveResult CRecording::Save(const std::string& path, RecordingFormat format, const StepFunction& step)
{
    if (m_working == nullptr)
        return SaveResult { EBADF };
    CVelorinTempFile& working = *m_working;
    working.Rewind();
    m_copyPosition = [&working] { return working.GetFilePosition(); };
    m_copyLength = working.GetFileLength();

    // The markers go in among the records by time: each before the first record after it.
    const bool withMarkers = format == RecordingFormat::VELORIN;
    size_t nextMarker = 0;
    WorkingRecord pending;
    bool havePending = false;
    bool ended = false;
    auto next = [&](WorkingRecord& r) {
        if (!havePending && !ended) {
            havePending = working.ReadEntry(pending);
            ended = !havePending;
        }
        if (withMarkers && nextMarker < m_markers.size()
            && (!havePending || m_markers[nextMarker].time <= pending.seconds)) {
            const Marker& marker = m_markers[nextMarker++];
            r.SetSeconds(marker.time);
            r.channel = 0;
            r.kind = velorin::KIND_MARKER;
            r.flags = 0;
            r.Assign(marker.text.data(), marker.text.size());
            return true;
        }
        if (!havePending)
            return false;
        std::swap(r, pending);
        havePending = false;
        return true;
    };
    SaveResult result = SaveRecordingSafely(
        next, [&working] { return working.GetError(); }, path, format, m_header, step);
    m_copyPosition = nullptr;
    return result;
}

std::string CRecording::DescribeSerLoss()
{
    CSerLossCheck check;
    if (m_working != nullptr) {
        m_working->Rewind();
        WorkingRecord record;
        while (check.Lossless() && m_working->ReadEntry(record))
            check.Add(record.seconds, record.channel, record.kind, record.data.size());
    }
    if (!m_markers.empty())
        check.AddLeftOut(m_markers.size(), false, 0);
    return check.Describe();
}

void CRecording::AddMarker(double time, const std::string& text)
{
    const auto after = std::upper_bound(
        m_markers.begin(), m_markers.end(), time, [](double t, const Marker& m) { return t < m.time; });
    m_markers.insert(after, Marker { time, text });
    m_modified = true;
}

int CRecording::NextMarker(double time) const
{
    const auto after = std::upper_bound(
        m_markers.begin(), m_markers.end(), time, [](double t, const Marker& m) { return t < m.time; });
    return after == m_markers.end() ? -1 : static_cast<int>(after - m_markers.begin());
}

int CRecording::PreviousMarker(double time) const
{
    const auto at = std::lower_bound(
        m_markers.begin(), m_markers.end(), time, [](const Marker& m, double t) { return m.time < t; });
    return at == m_markers.begin() ? -1 : static_cast<int>(at - m_markers.begin()) - 1;
}

RewriteResult CRecording::Rewrite(
    const std::function<void(CSerialFile& from, CSerialFile& to)>& copy, const std::function<void()>& started)
{
    if (m_working == nullptr)
        return RewriteResult();
    return RewriteWorkingData(*m_working, copy, started);
}

RewriteResult RewriteWorkingData(CVelorinTempFile& working,
    const std::function<void(CSerialFile& from, CSerialFile& to)>& copy, const std::function<void()>& started)
{
    RewriteResult result;
    const std::string oldName = working.GetFileName();
    const std::string newName = oldName + "x";

    // The second file is opened without truncation; a stale file of that name (left by a
    // crash) would otherwise leave its tail behind the rewritten records.
    CPosixFile::Delete(newName);

    CVelorinTempFile rewritten;
    if (!rewritten.Open(newName)) {
        result.error = rewritten.GetError() != 0 ? rewritten.GetError() : EIO;
        // Not ours: whatever holds that name stays on disk.
        rewritten.SetFileName(std::string());
        return result;
    }
    result.opened = true;
    if (started)
        started();

    const int readErrorBefore = working.GetError();
    working.Rewind();
    copy(working, rewritten);
    rewritten.Close();

    const int writeError = rewritten.GetError();
    const int readError = readErrorBefore == 0 ? working.GetError() : 0;
    if (writeError != 0 || readError != 0) {
        // The destructor removes the incomplete copy; the working data stays as it was.
        result.error = writeError != 0 ? writeError : readError;
        return result;
    }

    working.Close();
    CPosixFile::Delete(oldName);
    working.Open(newName);
    // The file now belongs to the working data file; the local object must not delete it.
    rewritten.SetFileName(std::string());
    result.swapped = true;
    return result;
}
