#include "commandline.h"

#include "playbackscheduler.h"

#include <QFileInfo>

#include <climits>
#include <cmath>

const char* const COMMAND_LINE_USAGE
    = "usage: velorin [FILE.ser [/p] [/q]] [--speed X] [--timing precise|tick] "
      "[--port PATH] [--baud N] [--verbose]";

namespace {

bool TakeSpeed(CommandLineRequest& request, const QString& value)
{
    bool ok = false;
    const double speed = value.toDouble(&ok);
    if (!ok || !(speed >= CPlaybackScheduler::MIN_SPEED && speed <= CPlaybackScheduler::MAX_SPEED))
        return false;
    request.speed = speed;
    return true;
}

bool TakeTiming(CommandLineRequest& request, const QString& value)
{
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

} // namespace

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
    if (request.fileName.isEmpty() || !request.error.isEmpty()) {
        request.fileName.clear();
        request.play = false;
        request.quit = false;
    }
    return request;
}
