#pragma once

#include "recordformats.h"

#include <cstdio>
#include <string>
#include <vector>

struct CliOptions;

// The companion program without its main(): runs one command and returns the exit status
// (0 done, 1 failure, 2 bad arguments). Results go to `out`, messages to `err`.
int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The commands, after the arguments were read. Each reports a failure as one line on `err`.
int RunInfo(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunCat(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunConvert(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunPorts(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunPlay(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunRecord(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunFormats(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunRecover(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunDiff(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunEmulate(const CliOptions& options, std::FILE* out, std::FILE* err);
int RunUnderTest(const CliOptions& options, std::FILE* out, std::FILE* err);
// tap: the device's port and the host's (a second port, or a virtual port whose path is the
// first line of `out`), every byte forwarded both ways, both directions recorded.
int RunTap(const CliOptions& options, std::FILE* out, std::FILE* err);
// record with several --port: each port only read, all merged by arrival time.
int RunMonitor(const CliOptions& options, std::FILE* out, std::FILE* err);
// play: a recording of several channels plays one, the one --channel names (a name or a
// number), by default the one named "Device" where there is one; others play as they are.
int RunPlayOfChannel(const CliOptions& options, std::FILE* out, std::FILE* err);

// Compares what a program sent (`answer`, one channel) with the golden recording, as diff does:
// its "Host" channel when it names one, else all of it. 0 the same, 1 different, 2 when they
// could not be compared (the reason on `err`); below 0 `toleranceMs` leaves times out.
int CompareAnswer(
    const std::string& golden, const std::string& answer, double toleranceMs, std::FILE* out, std::FILE* err);

class CRecordFormats;
class CRecordReader;
class CVelorinTempFile;

// Opens a fresh working file in the private working folder (CWorkFolder). Empty, or why it
// failed, naming the folder.
std::string OpenWorkingFile(CVelorinTempFile& working);
// Opens `path` for reading in the format `formatName` names, or its extension says. 0, or 1
// after the failure was reported.
int OpenInput(CRecordFormats& formats, const std::string& path, const std::string& formatName,
    CRecordReader& reader, std::FILE* err);

// "velorin-cli: " and the text, as the one line of a failure; control characters in it are
// shown escaped (PrintableName).
int Failure(std::FILE* err, const std::string& text);

// Flushes a command's results: 0, or 1 after a failed write was reported (a full disk, a closed
// terminal). A reader that went away early (velorin-cli cat FILE | head) is no failure.
int FinishOutput(std::FILE* out, std::FILE* err);

// The recording a command reads, in the format --from names or its name says, read as --strict
// and --rate say: a file, or with "-" standard input, which is first copied into a private
// working file (readers open a file by name, and a pipe cannot be read twice).
class CInput {
public:
    CInput() = default;
    ~CInput();
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;

    // 0, or 1 after the failure was reported.
    int Open(CRecordFormats& formats, const std::string& name, const CliOptions& options, std::FILE* err);
    CRecordReader& Reader() { return m_reader; }
    // Once everything was read: 0, with a warning when damaged bytes were skipped, or 1 after
    // the failure was reported (also when nothing in the file was a recording).
    int Close(std::FILE* err);

private:
    // The failure, with the working copy of standard input called so.
    int Fail(std::FILE* err, std::string text) const;

    CRecordReader m_reader;
    std::string m_name;
    std::string m_copy;
};

// Before a playback: refuses a port that is the kernel's console unless --force was given (0, or
// 1 after the refusal was reported), and says on `err` how long a playback of `length` seconds
// takes when that is more than a day.
int CheckPlayback(const CliOptions& options, double length, std::FILE* err);
struct SaveResult;
// Why saving `path` failed: the writer's own words, else the path and the error's text.
std::string SaveFailureText(const std::string& path, const SaveResult& saved);
