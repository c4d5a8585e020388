/*
 * Turns the program's arguments into what it should do. ParseProgramOptions takes out --help and
 * --version wherever they stand. It hands the remaining tokens to ParseCommandLineTokens, which
 * fills a CommandLineRequest from the file name, the slash switches, --verbose and the long
 * options with values, and stops at the first error. WithoutQtOptions strips Qt's own options and
 * their values from an argv, while ChoosesPlatform and ChooseDisplay decide between a display,
 * offscreen or none. TokenizeCommandLine splits one string into tokens, honouring double quotes.
 */
#include "commandline.h"

#include "playbackscheduler.h"
#include "version.h"

#include <QFileInfo>

#include <climits>
#include <cmath>
#include <iterator>

const char* const COMMAND_LINE_USAGE
    = "usage: velorin [FILE.ser [/p] [/q]] [--speed X] [--timing precise|tick] "
      "[--port PATH] [--baud N] [--verbose] [--help] [--version]";

namespace {

bool TakeSpeed(CommandLineRequest& request, const QString& value)
{
    bool ok = false;
    const double speed = value.toDouble(&ok);
    // The negated range test also rejects a NaN, which fails every comparison, along with
    // non-numbers and speeds outside the scheduler's limits.
    if (!ok || !(speed >= CPlaybackScheduler::MIN_SPEED && speed <= CPlaybackScheduler::MAX_SPEED))
        return false;
    request.speed = speed;
    return true;
}

bool TakeTiming(CommandLineRequest& request, const QString& value)
{
    // Only the exact lowercase words are taken; "Precise" is a bad value.
    if (value != QLatin1String("precise") && value != QLatin1String("tick"))
        return false;
    request.preciseTiming = value == QLatin1String("precise");
    return true;
}

bool TakePort(CommandLineRequest& request, const QString& value)
{
    if (value.isEmpty())
        return false;
    request.port = value;
    return true;
}

bool TakeBaud(CommandLineRequest& request, const QString& value)
{
    bool ok = false;
    const int baud = value.toInt(&ok);
    // Anything other than a whole number of at least 1, such as "0", "-9" or "fast", is a bad
    // value.
    if (!ok || baud < 1)
        return false;
    request.baud = baud;
    return true;
}

// The "--" options, one row each; every one takes a value.
const struct {
    const char* name;
    bool (*take)(CommandLineRequest& request, const QString& value);
} LONG_OPTIONS[] = {
    { "--speed", TakeSpeed },
    { "--timing", TakeTiming },
    { "--port", TakePort },
    { "--baud", TakeBaud },
};

// Takes the option at tokens[index] (and its value); returns the index of the last token used.
int TakeLongOption(const QStringList& tokens, int index, CommandLineRequest& request)
{
    // The value comes either after the first "=" ("--port=a=b" gives "a=b", "--speed=" an empty
    // value) or from the next token. In the second case index is advanced, so the returned index
    // makes the caller skip the value. A missing, rejected or unknown option only sets
    // request.error.
    const QString& token = tokens.at(index);
    const int equals = token.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? token : token.left(equals);
    for (const auto& option : LONG_OPTIONS) {
        if (name != QLatin1String(option.name))
            continue;
        QString value;
        if (equals >= 0) {
            value = token.mid(equals + 1);
        } else if (index + 1 < tokens.size()) {
            value = tokens.at(++index);
        } else {
            request.error = name + QLatin1String(" needs a value");
            return index;
        }
        if (!option.take(request, value))
            request.error = QStringLiteral("bad value for %1: \"%2\"").arg(name, value);
        return index;
    }
    request.error = QLatin1String("unknown option ") + name;
    return index;
}

int SkipWhiteSpace(const QString& text, int from)
{
    // Skips any whitespace, tabs included, and returns text.size() when none is left.
    while (from < text.size() && text.at(from).isSpace())
        ++from;
    return from;
}

// Switches start with "/", and so does every absolute path here. A token with a second "/", or
// one that names an existing file, is therefore a path and not a switch to ignore.
bool IsSwitch(const QString& token)
{
    // So "/p" and "/z" are switches, "/dev/ttyS0" is a path by its second slash, and "/rec.ser" is
    // a path only when such a file exists.
    if (!token.startsWith(QLatin1Char('/')))
        return false;
    if (token.indexOf(QLatin1Char('/'), 1) >= 0)
        return false;
    return !QFileInfo(token).isFile();
}

// The program's own options. Each row: the option, what it makes the program do, its help.
struct ProgramOption {
    const char* name;
    ProgramAction action;
    const char* help;
};

const ProgramOption PROGRAM_OPTIONS[] = {
    { "--help", ProgramAction::ShowHelp, "show this help and end" },
    { "--version", ProgramAction::ShowVersion, "show the name and version and end" },
};

// Qt's own options that take the next argument as their value.
const char* const QT_VALUE_OPTIONS[] = { "platform", "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowtitle", "qwindowicon", "display", "geometry", "title", "style", "stylesheet",
    "session", "name", "dialogs", "qmljsdebugger", "widgetcount", "reverse", "nograb", "dograb", "sync" };
// Of those, the ones that stand alone.
const char* const QT_FLAG_OPTIONS[] = { "widgetcount", "reverse", "nograb", "dograb", "sync" };

bool IsOneOf(const QString& name, const char* const* names, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (name == QLatin1String(names[i]))
            return true;
    }
    return false;
}

// "-platform" or "--platform" -> "platform"; empty for anything not written as a Qt option.
QString QtOptionName(const QString& argument)
{
    // Accepts one or two leading dashes and drops everything from "=" on, so
    // "--platform=offscreen" gives "platform" and an unlisted "-foo" gives empty. The value list
    // also holds the stand-alone options, so every listed Qt option is found here.
    if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
        return QString();
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    name = name.section(QLatin1Char('='), 0, 0);
    return IsOneOf(name, QT_VALUE_OPTIONS, std::size(QT_VALUE_OPTIONS)) ? name : QString();
}

} // namespace

const char* const NO_DISPLAY_TEXT = "velorin: no display; use -platform offscreen to play without one";

// Only a double quote at the start of a token opens a quoted token; its quotes are dropped and its
// spaces kept, so the text a "b c" d gives a, b c and d. An unquoted token ends only at a space,
// so a tab stays inside it. An unclosed quote takes the rest of the text, quote included.
QStringList TokenizeCommandLine(const QString& text)
{
    QStringList tokens;
    int pos = SkipWhiteSpace(text, 0);
    while (pos < text.size()) {
        int end;
        if (text.at(pos) == QLatin1Char('"')) {
            const int close = text.indexOf(QLatin1Char('"'), pos + 1);
            if (close < 0) {
                tokens.append(text.mid(pos));
                break;
            }
            tokens.append(text.mid(pos + 1, close - pos - 1));
            end = close;
        } else {
            end = text.indexOf(QLatin1Char(' '), pos);
            if (end < 0) {
                tokens.append(text.mid(pos));
                break;
            }
            tokens.append(text.mid(pos, end - pos));
        }
        // One character after the token (the space or the closing quote) is always consumed.
        pos = SkipWhiteSpace(text, end + 1);
    }
    return tokens;
}

namespace {

// The options, exact and case-sensitive, one row each.
const struct {
    const char* token;
    void (*apply)(CommandLineRequest& request);
} OPTIONS[] = {
    { "/p", [](CommandLineRequest& r) { r.play = true; } },
    { "/P", [](CommandLineRequest& r) { r.play = true; } },
    { "/q", [](CommandLineRequest& r) { r.quit = true; } },
    { "/Q", [](CommandLineRequest& r) { r.quit = true; } },
    { "/h", [](CommandLineRequest&) {} },
    { "/H", [](CommandLineRequest&) {} },
    { "--verbose", [](CommandLineRequest& r) { r.verbose = true; } },
};

// Matches whole tokens exactly. /h and /H are accepted and do nothing, so they are neither errors
// nor file names.
bool ApplyOption(const QString& token, CommandLineRequest& request)
{
    for (const auto& option : OPTIONS) {
        if (token == QLatin1String(option.token)) {
            option.apply(request);
            return true;
        }
    }
    return false;
}

} // namespace

// Tokens are taken left to right until one sets an error. Known switches are applied and other
// lone-slash switches silently ignored. The last plain, non-empty token becomes the file name, and
// empty tokens, such as an empty quoted one, are skipped.
CommandLineRequest ParseCommandLineTokens(const QStringList& tokens)
{
    CommandLineRequest request;
    for (int i = 0; i < tokens.size() && request.error.isEmpty(); ++i) {
        const QString& token = tokens.at(i);
        if (ApplyOption(token, request) || IsSwitch(token))
            continue;
        if (token.startsWith(QLatin1String("--")))
            i = TakeLongOption(tokens, i, request);
        else if (!token.isEmpty())
            request.fileName = token;
    }
    // Without a file, or after an error, the flags are cleared too, so /p alone requests nothing.
    // For "x.ser --baud 0" the file is dropped and only the bad-value error remains.
    if (request.fileName.isEmpty() || !request.error.isEmpty()) {
        request.fileName.clear();
        request.play = false;
        request.quit = false;
        request.verbose = false;
    }
    return request;
}

ProgramOptions ParseProgramOptions(const QStringList& arguments)
{
    ProgramOptions options;
    for (const QString& argument : arguments) {
        bool known = false;
        for (const ProgramOption& option : PROGRAM_OPTIONS) {
            if (argument == QLatin1String(option.name)) {
                known = true;
                // The first request to end wins: "--help --version" shows the help.
                if (options.action == ProgramAction::Run)
                    options.action = option.action;
            }
        }
        if (!known)
            options.tokens.append(argument);
    }
    // With --help or --version present nothing else is checked, so a bad option beside them is not
    // reported.
    if (options.action != ProgramAction::Run)
        return options;

    // /p and /q are looked for in the raw tokens, case-insensitively, because
    // ParseCommandLineTokens clears both flags when no file is given, which is exactly the case
    // checked below.
    bool play = false;
    bool quit = false;
    for (const QString& token : options.tokens) {
        play = play || token.compare(QLatin1String("/p"), Qt::CaseInsensitive) == 0;
        quit = quit || token.compare(QLatin1String("/q"), Qt::CaseInsensitive) == 0;
    }
    // A bad option is answered before anything starts, with or without a display.
    const CommandLineRequest request = ParseCommandLineTokens(options.tokens);
    if (!request.error.isEmpty()) {
        options.action = ProgramAction::UsageError;
        options.error = QStringLiteral("velorin: ") + request.error;
    }
    // Without a file the program would open its window and wait for ever, where the caller
    // (a script, most likely) expected it to play something and end.
    else if (play && quit && request.fileName.isEmpty()) {
        options.action = ProgramAction::UsageError;
        options.error = QStringLiteral("velorin: /p /q needs a file to play");
    }
    return options;
}

QStringList WithoutQtOptions(const QStringList& argv)
{
    QStringList left;
    for (int i = 1; i < argv.size(); ++i) {
        const QString& argument = argv[i];
        const QString name = QtOptionName(argument);
        if (name.isEmpty()) {
            left.append(argument);
            continue;
        }
        // A value option written without "=" also removes the next argument: "-platform offscreen
        // x.ser" leaves only x.ser, while "-platform=offscreen" and "-sync" remove one argument
        // each.
        const bool takesValue = !IsOneOf(name, QT_FLAG_OPTIONS, std::size(QT_FLAG_OPTIONS))
            && !argument.contains(QLatin1Char('='));
        if (takesValue)
            ++i;
    }
    return left;
}

bool ChoosesPlatform(const QStringList& argv)
{
    for (int i = 1; i < argv.size(); ++i) {
        // Any spelling counts: -platform, --platform or -platform=offscreen.
        if (QtOptionName(argv[i]) == QLatin1String("platform"))
            return true;
    }
    return false;
}

QString UsageLine()
{
    return QString::fromLatin1(COMMAND_LINE_USAGE);
}

QString HelpText()
{
    QString text = UsageLine()
        + QStringLiteral("\n\n"
                         "Records the bytes arriving on a serial port with their timing and plays\n"
                         "recordings back out of a port.\n\n"
                         "  file.ser               the recording to open\n"
                         "  /p                     play the file once the program has started\n"
                         "  /q                     with /p: end the program when the playback ends\n"
                         "  --speed X              play at X times the recorded speed (0.1 to 16)\n"
                         "  --timing precise|tick  each record at its own time, or on 50 ms ticks\n"
                         "  --port PATH            the port to play into, for this run only\n"
                         "  --baud N               its speed in bits per second, for this run only\n"
                         "  --verbose              say on standard error where the file plays\n");
    // A field width of -23 left-aligns the name in 23 characters. After the two leading spaces,
    // each help text starts in the same column as the fixed rows' help, as "file.ser" plus 15
    // spaces shows.
    for (const ProgramOption& option : PROGRAM_OPTIONS)
        text += QStringLiteral("  %1%2\n")
                    .arg(QString::fromLatin1(option.name), -23)
                    .arg(QString::fromLatin1(option.help));
    text += QStringLiteral(
        "  -platform offscreen    run without a display (play-and-quit does so by itself)\n");
    return text;
}

QString VersionText()
{
    return QStringLiteral("Velorin %1\n").arg(QString::fromLatin1(VELORIN_VERSION));
}

DisplayChoice ChooseDisplay(
    bool playAndQuit, bool platformChosen, const char* display, const char* waylandDisplay)
{
    // A value counts only when it is non-null and non-empty, so an empty string means no display.
    const auto present = [](const char* value) { return value != nullptr && value[0] != '\0'; };
    if (platformChosen || present(display) || present(waylandDisplay))
        return DisplayChoice::Normal;
    // With neither a chosen platform nor a display value, a play-and-quit run goes offscreen and
    // any other run gets NoDisplay.
    return playAndQuit ? DisplayChoice::Offscreen : DisplayChoice::NoDisplay;
}
