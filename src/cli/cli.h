#pragma once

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
int RunRecover(const CliOptions& options, std::FILE* out, std::FILE* err);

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

// "velorin-cli: " and the text, as the one line of a failure.
int Failure(std::FILE* err, const std::string& text);
