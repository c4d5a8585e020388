#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Recordings that were not saved when the program had to end (a signal, or a program that ended
// without a word and left its working folder behind) are kept as recovery files in the user's
// state folder, in the working data file's own format, and offered at the next start.

// $XDG_STATE_HOME/velorin, else ~/.local/state/velorin; empty when neither can be told.
std::string RecoveryFolder();

// Copies the whole records of the working data file `workingPath` into a new recovery file
// (mode 0600, put in place only once complete, dated as the working file was). Returns 0 or the
// errno of the failure; `saved` gets the new file's path.
int SaveRecovery(const std::string& workingPath, std::string* saved = nullptr);

// The recovery files waiting to be offered, oldest first.
std::vector<std::string> ListRecoveries();

// What a file in the working data file's format holds, as far as its records are whole.
struct RecordingSummary {
    int error = 0; // errno when it could not be read
    uint64_t records = 0;
    uint64_t bytes = 0; // data bytes
    double duration = 0.0; // the largest time
    bool endMarker = false; // the last record is empty
    int64_t fileSize = 0;
    int64_t modified = 0; // seconds since 1970: when it was last written
};
RecordingSummary SummariseRecording(const std::string& path);
