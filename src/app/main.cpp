#include "commandline.h"
#include "filenames.h"
#include "velorinapp.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// What Qt said while it started; shown only when the start went well.
QStringList g_startMessages;

// Qt ends a program whose display cannot be reached with an abort and a page about platform
// plugins; the user gets one line and a plain failure instead.
void EndWithoutDisplay(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        g_startMessages.append(message);
        return;
    }
    std::fprintf(stderr, "%s\n", NO_DISPLAY_TEXT);
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw.append(QString::fromLocal8Bit(argv[i]));
    // Help, version and usage errors need no display, so they are answered before Qt starts.
    const ProgramOptions options = ParseProgramOptions(WithoutQtOptions(raw));
    switch (options.action) {
    case ProgramAction::ShowHelp:
        std::fputs(qPrintable(HelpText()), stdout);
        return 0;
    case ProgramAction::ShowVersion:
        std::fputs(qPrintable(VersionText()), stdout);
        return 0;
    case ProgramAction::UsageError:
        std::fprintf(stderr, "%s\n%s\n", qPrintable(options.error), qPrintable(UsageLine()));
        return 2;
    case ProgramAction::Run:
        break;
    }

    const CommandLineRequest request = ParseCommandLineTokens(options.tokens);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool platformChosen = ChoosesPlatform(raw) || (platform != nullptr && platform[0] != '\0');
    switch (ChooseDisplay(request.play && request.quit, platformChosen, std::getenv("DISPLAY"),
        std::getenv("WAYLAND_DISPLAY"))) {
    case DisplayChoice::NoDisplay:
        std::fprintf(stderr, "%s\n", NO_DISPLAY_TEXT);
        return 1;
    case DisplayChoice::Offscreen:
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        break;
    case DisplayChoice::Normal:
        break;
    }

    const QtMessageHandler previous = qInstallMessageHandler(EndWithoutDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& message : g_startMessages)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    CVelorinApp theApp;
    // Qt has taken its own options (-platform and the like) out of argv; the rest is the
    // program's. They are decoded here rather than through QCoreApplication::arguments(), which
    // would turn the bytes of a file name that is not UTF-8 into replacement characters.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromStdU16String(DecodeFileName(argv[i])));
    return theApp.InitInstance(ParseProgramOptions(arguments).tokens);
}
