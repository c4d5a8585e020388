#include "commandline.h"

#include "version.h"

#include <QFileInfo>

#include <iterator>

namespace {

int SkipWhiteSpace(const QString& text, int from)
{
    while (from < text.size() && text.at(from).isSpace())
        ++from;
    return from;
}

// Switches start with "/", and so does every absolute path here. A token with a second "/", or
// one that names an existing file, is therefore a path and not a switch to ignore.
bool IsSwitch(const QString& token)
{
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
    if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
        return QString();
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    name = name.section(QLatin1Char('='), 0, 0);
    return IsOneOf(name, QT_VALUE_OPTIONS, std::size(QT_VALUE_OPTIONS)) ? name : QString();
}

} // namespace

const char* const NO_DISPLAY_TEXT = "velorin: no display; use -platform offscreen to play without one";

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

CommandLineRequest ParseCommandLineTokens(const QStringList& tokens)
{
    CommandLineRequest request;
    for (const QString& token : tokens) {
        if (token == QLatin1String("/p") || token == QLatin1String("/P"))
            request.play = true;
        else if (token == QLatin1String("/q") || token == QLatin1String("/Q"))
            request.quit = true;
        else if (token == QLatin1String("/h") || token == QLatin1String("/H"))
            continue;
        else if (IsSwitch(token))
            continue;
        else if (!token.isEmpty())
            request.fileName = token;
    }
    if (request.fileName.isEmpty())
        return CommandLineRequest();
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
    if (options.action != ProgramAction::Run)
        return options;

    bool play = false;
    bool quit = false;
    for (const QString& token : options.tokens) {
        play = play || token.compare(QLatin1String("/p"), Qt::CaseInsensitive) == 0;
        quit = quit || token.compare(QLatin1String("/q"), Qt::CaseInsensitive) == 0;
    }
    // Without a file the program would open its window and wait for ever, where the caller
    // (a script, most likely) expected it to play something and end.
    if (play && quit && ParseCommandLineTokens(options.tokens).fileName.isEmpty()) {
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
        if (QtOptionName(argv[i]) == QLatin1String("platform"))
            return true;
    }
    return false;
}

QString UsageLine()
{
    return QStringLiteral("Usage: velorin [options] [file.ser [/p [/q]]]");
}

QString HelpText()
{
    QString text = UsageLine()
        + QStringLiteral("\n\n"
                         "Records the bytes arriving on a serial port with their timing and plays\n"
                         "recordings back out of a port.\n\n"
                         "  file.ser               the recording to open\n"
                         "  /p                     play the file once the program has started\n"
                         "  /q                     with /p: end the program when the playback ends\n");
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
    const auto present = [](const char* value) { return value != nullptr && value[0] != '\0'; };
    if (platformChosen || present(display) || present(waylandDisplay))
        return DisplayChoice::Normal;
    return playAndQuit ? DisplayChoice::Offscreen : DisplayChoice::NoDisplay;
}
