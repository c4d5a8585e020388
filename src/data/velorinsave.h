#pragma once

#include "recordingformat.h"
#include "safesave.h"
#include "velorinformat.h"
#include "workingrecord.h"

#include <functional>
#include <string>

class CVelorinTempFile;

// Where a save takes its records from: the working file, or any other reader of whole records.
using RecordSource = std::function<bool(WorkingRecord& record)>;

// Writes every record `next` gives as a recording in `format` at `path`, through CSafeSave: the
// target is replaced only once the whole file is on the disk. A .velorin file keeps every
// record with `header`; a .ser file keeps the data records, a longer one in pieces of 255 bytes
// at its time (what it cannot keep is for the caller to have asked about). `step` is called once
// per record. `readError` is asked after the copy: a read failure fails the save too, so that a
// cut-short recording never replaces a file.
SaveResult SaveRecordingSafely(const RecordSource& next, const std::function<int()>& readError,
    const std::string& path, RecordingFormat format, const VelorinHeader& header,
    const std::function<void()>& step = {});

// The same from the working file `from`, from where it stands.
SaveResult SaveRecordingSafely(CVelorinTempFile& from, const std::string& path, RecordingFormat format,
    const VelorinHeader& header, const std::function<void()>& step = {});

// SaveRecordingSafely as .velorin.
SaveResult SaveVelorinSafely(CVelorinTempFile& from, const std::string& path, const VelorinHeader& header,
    const std::function<void()>& step = {});
