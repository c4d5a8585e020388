#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for: a file to load, and whether to play it and quit afterwards.
struct CommandLineRequest {
    QString fileName;
    bool play = false;
    bool quit = false;
    bool verbose = false; // say on standard error where play-and-quit plays
};

// Splits one command-line string into tokens: a token in double quotes may hold spaces (an
// unclosed quote runs to the end, quote included); otherwise only the space separates.
QStringList TokenizeCommandLine(const QString& text);

// Applies the token rules: "/p", "/q" and "/h" in either case, "--verbose", other "/" tokens
// ignored, the last other token is the file (absolute paths are files, not switches). Without a
// file name every flag is dropped.
CommandLineRequest ParseCommandLineTokens(const QStringList& tokens);
