#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for: a file to load, whether to play it and quit afterwards, and
// settings that hold for this run only (they are never written back).
struct CommandLineRequest {
    QString fileName;
    bool play = false;
    bool quit = false;
    std::optional<double> speed; // --speed X, 0.1..16
    std::optional<bool> preciseTiming; // --timing precise|tick
    std::optional<QString> port; // --port PATH
    std::optional<int> baud; // --baud N
    // Not empty when an option is unknown or its value is bad: the program shows it with
    // COMMAND_LINE_USAGE and ends with exit code 2.
    QString error;
    bool verbose = false; // say on standard error where play-and-quit plays
};

// The usage line for a command line with an error.
extern const char* const COMMAND_LINE_USAGE;
constexpr int EXIT_BAD_COMMAND_LINE = 2;

// Splits one command-line string into tokens: a token in double quotes may hold spaces (an
// unclosed quote runs to the end, quote included); otherwise only the space separates.
QStringList TokenizeCommandLine(const QString& text);

// Applies the token rules: "/p", "/q" and "/h" in either case, other "/" tokens ignored, the
// last other token is the file (absolute paths are files, not switches). Without a file name
// every flag is dropped. Tokens starting with "--" are options taking a value ("--speed 2" or
// "--speed=2"); an unknown one, or one with a missing or bad value, sets the error.
// Applies the token rules: "/p", "/q" and "/h" in either case, "--verbose", other "/" tokens
// ignored, the last other token is the file (absolute paths are files, not switches). Without a
// file name every flag is dropped.
CommandLineRequest ParseCommandLineTokens(const QStringList& tokens);
