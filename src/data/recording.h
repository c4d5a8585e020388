#pragma once

#include "recordingformat.h"
#include "safesave.h"
#include "velorinformat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CSerialFile;
class CVelorinTempFile;

struct RewriteResult {
    bool opened = false; // the second working file could be created
    bool swapped = false; // the rewritten records are now the working data
    int error = 0; // errno of the failure when not swapped
};

// Streams the working data through `copy` into a second working file named like the working
// file plus "x", then swaps it in: the old file is deleted and `working` is reopened on the
// longer name. `started` runs once the second file is open, before the copy.
//
// The old data is kept when the new file could not be written completely (a full disk) or the
// working file failed to read: a rewrite must never lose the recording.
RewriteResult RewriteWorkingData(CVelorinTempFile& working,
    const std::function<void(CSerialFile& from, CSerialFile& to)>& copy,
    const std::function<void()>& started = {});

// The recording being worked on: its working data file, its length, whether it holds changes
// not saved, where and how it was taken (the header a .velorin file keeps) and its markers.
// Every copy into or out of the working file goes through here: open (either format), save
// (either format), recovery, and the rewrite of the timing tools; so does emptying it for a new
// recording. It knows nothing of windows or ports; the transport plays and records through it,
// the document commands, tools, data commands, indexer and recovery take it.
//
// A .velorin recording comes in whole: every channel, every event, records of any length and
// times in nanoseconds; saved as .velorin it gives the same records back. Markers are kept
// apart from the data, in time order, and go into a saved .velorin file as marker records.
//
//   CRecording recording;
//   recording.NewWorkingFile();
//   LoadResult r = recording.Load("capture.velorin");
//   ... play from *recording.GetWorkingFile() ...
//   recording.Save("copy.velorin");
class CRecording {
public:
    struct Marker {
        double time = 0.0;
        std::string text;
    };

    // The result of Load: `error` 0 on success, otherwise an errno or a reader's error code,
    // `errorText` then says it for a user.
    struct LoadResult {
        int error = 0;
        std::string errorText;
        // The file is not a recording of either format (a .ser reader found no record).
        bool notRecording = false;
        // What was left out: damaged bytes skipped, records of kinds this program does not know.
        int64_t skippedBytes = 0;
        uint64_t unknownRecords = 0;
        RecordingFormat format = RecordingFormat::SER;
        // No working file could be made for the new data.
        bool workingFileFailed = false;
        bool Ok() const { return error == 0 && !notRecording; }
    };

    // Called once per record copied, so that a long copy can show progress and let events
    // through; GetCopyPosition / GetCopyLength tell how far it has come.
    using StepFunction = std::function<void()>;

    CRecording();
    ~CRecording();
    CRecording(const CRecording&) = delete;
    CRecording& operator=(const CRecording&) = delete;

    // The working data file, null when none could be made (no private folder).
    CVelorinTempFile* GetWorkingFile() const { return m_working.get(); }
    // Replacing it destroys the old object, which deletes its file from the disk.
    void SetWorkingFile(std::unique_ptr<CVelorinTempFile> file);
    // A fresh, empty working file, under the old name where it can; false (and no working file)
    // when none can be made. Length, markers, header and modified flag start over.
    bool NewWorkingFile();
    // Throws the recorded data away: the working file starts over empty under the same name.
    void ClearWorkingFile();
    // A number that changes whenever the data is replaced or emptied (not when it grows), so
    // that a reader of the working file knows to start again.
    uint64_t GetSerial() const;

    double GetLength() const { return m_length; }
    void SetLength(double length) { m_length = length; }
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }
    const VelorinHeader& GetHeader() const { return m_header; }
    void SetHeader(const VelorinHeader& header) { m_header = header; }

    // Replaces the data with the recording at `path` (either format, told by its content). The
    // records go to a new working file first, which takes the old one's place only once every
    // record is in it; on failure the recording stays as it was.
    // `started` runs once the file is known to be a recording, before the copy.
    LoadResult Load(
        const std::string& path, const StepFunction& step = {}, const std::function<void()>& started = {});
    // Replaces the data with the records of a file in the working file's own format (a recovery
    // file), which is deleted once its records are the recording's; 0 or the errno of the
    // failure, the recording then empty and the file left as it was.
    int LoadWorkingFormat(const std::string& path);
    // Writes the recording to `path` in `format`, through the safe save. Markers go into a
    // .velorin file in time order; a .ser file cannot hold them.
    SaveResult Save(const std::string& path, RecordingFormat format, const StepFunction& step = {});
    // What a .ser file would lose of this recording: empty when nothing.
    std::string DescribeSerLoss();

    // The timing tools: RewriteWorkingData over the working file.
    RewriteResult Rewrite(const std::function<void(CSerialFile& from, CSerialFile& to)>& copy,
        const std::function<void()>& started = {});

    // Markers, in time order; a marker at the time of another is put after it.
    const std::vector<Marker>& GetMarkers() const { return m_markers; }
    void AddMarker(double time, const std::string& text);
    // The first marker after `time` / the last before it; -1 when there is none.
    int NextMarker(double time) const;
    int PreviousMarker(double time) const;

    // How far the copy under way has come in its source file, and the source's size.
    int64_t GetCopyPosition() const;
    int64_t GetCopyLength() const { return m_copyLength; }

private:
    std::unique_ptr<CVelorinTempFile> m_working;
    double m_length = 0.0;
    bool m_modified = false;
    VelorinHeader m_header;
    std::vector<Marker> m_markers;
    std::function<int64_t()> m_copyPosition;
    int64_t m_copyLength = -1;
};
