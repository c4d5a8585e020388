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

// What the program does with its arguments before any window exists.
enum class ProgramAction {
    Run,
    ShowHelp, // usage on standard output, exit 0
    ShowVersion, // name and version on standard output, exit 0
    UsageError, // the reason and the usage line on standard error, exit 2
};

struct ProgramOptions {
    ProgramAction action = ProgramAction::Run;
    QString error;
    // The arguments left for the token rules of ParseCommandLineTokens.
    QStringList tokens;
};

// Takes the program's own "--" options out of `arguments` (what is left after the program
// name and Qt's options). Play-and-quit without a file to play is a usage error.
ProgramOptions ParseProgramOptions(const QStringList& arguments);

// The arguments of a raw argv (program name first) without Qt's own options and their values,
// for deciding before Qt starts.
QStringList WithoutQtOptions(const QStringList& argv);

// True when the raw arguments choose a Qt platform themselves (-platform, -platform=...).
bool ChoosesPlatform(const QStringList& argv);

QString UsageLine();
QString HelpText();
QString VersionText();

// How the program comes up: with a window on the user's display, offscreen for a play-and-quit
// run where there is no display, or not at all for a window that could not be shown.
enum class DisplayChoice { Normal, Offscreen, NoDisplay };

// `platformChosen`: -platform on the command line or QT_QPA_PLATFORM set. `display` and
// `waylandDisplay` are $DISPLAY and $WAYLAND_DISPLAY (null or empty when unset).
DisplayChoice ChooseDisplay(
    bool playAndQuit, bool platformChosen, const char* display, const char* waylandDisplay);

// The line printed when a window is asked for and there is no display.
extern const char* const NO_DISPLAY_TEXT;
