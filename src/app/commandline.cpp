#include "commandline.h"

#include <QFileInfo>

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
    for (const QString& token : tokens) {
        if (ApplyOption(token, request))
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
