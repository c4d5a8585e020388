#include "velorinapp.h"

#include "commandline.h"
#include "dialogstatusbar.h"
#include "filenames.h"
#include "recovery.h"
#include "serialdevice.h"
#include "serialgroup.h"
#include "settings.h"
#include "signalwatch.h"
#include "systray.h"
#include "userprompts.h"
#include "velorindlg.h"
#include "velorintempfile.h"
#include "windowplacement.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Turns a minimise into hiding the window; the notification-area icon shows it again. Without
// an icon the window is minimised as usual, so that it can always come back.
class CMinimiseToTray : public QObject {
public:
    explicit CMinimiseToTray(CVelorinDlg& dlg)
        : QObject(&dlg)
        , m_dlg(dlg)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange && watched == &m_dlg) {
            CVelorinDlg* window = &m_dlg;
            if (window->isMinimized() && window->Tray().IsCreated()) {
                // Hidden from the notification area counts as the normal state.
                QTimer::singleShot(0, window, [window]() {
                    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
                    window->hide();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CVelorinDlg& m_dlg;
};

// The absolute form of a name from the command line, made without a round trip through the
// file system's text encoding, so the bytes of a name that is not UTF-8 stay as they are.
QString AbsolutePath(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(name);
    char* cwd = ::getcwd(nullptr, 0);
    const QString folder
        = cwd != nullptr ? QString::fromStdU16String(DecodeFileName(cwd)) : QDir::currentPath();
    std::free(cwd);
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

// The number of the end signal (SIGTERM, SIGINT, SIGHUP) that arrived, 0 while none did. A
// signal during start-up (the recovery question) is kept here, since no main loop runs yet to
// be ended.
int g_endSignal = 0;
// Start-up runs outside the main loop: a signal then closes the question that is open.
bool g_startingUp = false;

} // namespace

CVelorinApp::CVelorinApp()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
}

int CVelorinApp::InitInstance(const QStringList& arguments)
{
    const CommandLineRequest request = ParseCommandLineTokens(arguments);
    if (!request.error.isEmpty()) {
        std::fprintf(stderr, "velorin: %s\n%s\n", qPrintable(request.error), COMMAND_LINE_USAGE);
        return EXIT_BAD_COMMAND_LINE;
    }
    std::unique_ptr<QSettings> settings = OpenVelorinSettings();
    CVelorinDlg dlg;
    // Watched before anything starts: a playback may already be sending from its own thread
    // while the window is still being set up, and an end signal then must not kill the program.
    CSignalWatch endSignals;
    QObject::connect(
        &endSignals, &CSignalWatch::Received, &dlg, [&dlg](int number) { OnEndSignal(dlg, number); });
    const bool started = OnInitDialog(dlg, *settings, arguments);
    int result = 0;
    if (g_endSignal != 0) {
        result = 128 + g_endSignal;
    } else if (started) {
        // The program ends with its window, hidden to the notification area or not, and not
        // when some other window happens to be the last one shown.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&dlg, &CVelorinDlg::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        dlg.show();
        HideToTrayOnMinimise(dlg);
        const int loopResult = QCoreApplication::exec();
        result = loopResult != 0 ? loopResult : dlg.GetExitCode();
    } else {
        std::fprintf(stderr, "velorin: nothing to play, quitting\n");
        result = 1;
    }
    OnDestroy(dlg, *settings, &request);
    return result;
}

bool CVelorinApp::OnInitDialog(CVelorinDlg& dlg, const QSettings& settings, const QStringList& arguments)
{
    const StartupSettings values = ReadStartupSettings(settings);
    g_endSignal = 0;
    g_startingUp = true;

    // The window has no sizing frame, so only the position comes back, and only onto a screen.
    if (values.position) {
        QList<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens())
            screens.append(screen->availableGeometry());
        const QScreen* primary = QGuiApplication::primaryScreen();
        dlg.move(PlaceWindow(*values.position, dlg.frameGeometry().size(), screens,
            primary != nullptr ? primary->availableGeometry() : QRect()));
    }
    if (values.alwaysOnTop)
        dlg.SetTopMost(true);
    if (values.windowState == WINDOW_STATE_MAXIMISED)
        dlg.setWindowState(dlg.windowState() | Qt::WindowMaximized);
    else if (values.windowState == WINDOW_STATE_MINIMISED)
        dlg.setWindowState(dlg.windowState() | Qt::WindowMinimized);

    dlg.SetDataWindowGeometry(ReadDataWindowGeometry(settings));
    dlg.Prompts().SetLastFolder(ReadLastFolder(settings));
    dlg.StartServices();

    CTransport& transport = dlg.Transport();
    dlg.Documents().LoadRecentFiles(ReadRecentFiles(settings));
    transport.SetLoop(values.autoloop);
    transport.SetPreciseTiming(values.preciseTiming);
    transport.SetSpeed(values.speed);
    dlg.SetUseRecordedLine(values.useRecordedLine);
    const DeviceSettings& device = values.device;
    transport.SetDeviceSettings(device.port, device.baud, device.dataBits, device.parity, device.stopBits);
    dlg.SerialPort().SetFlowControl(device.flowControl);
    dlg.SetLcdText(transport.FormatDeviceText());
    dlg.ShowVirtualPort();
    dlg.Documents().NewDocument();
    const CommandLineRequest request = ParseCommandLineTokens(arguments);
    // Play-and-quit runs from scripts, next to other programs: it leaves their folders alone
    // and asks nothing.
    const bool playAndQuit = request.play && request.quit;
    if (!playAndQuit)
        CRecovery::CollectLeftovers();
    const bool started = ParseCommandLine(dlg, arguments);
    // A file asked for on the command line comes first; what was recovered waits for a start
    // without one.
    if (request.fileName.isEmpty() && !playAndQuit)
        CRecovery::OfferRecovered(dlg.Documents(), dlg.Prompts(), &g_endSignal);
    if (!playAndQuit)
        AdviseSerialGroupOnce(dlg.Prompts());
    dlg.UpdateCommandStates();
    g_startingUp = false;
    return started;
}

void CVelorinApp::AdviseSerialGroupOnce(IUserPrompts& prompts)
{
    // Told once: the device dialog keeps showing it for as long as it applies.
    const char* const key = "Options/SerialGroupAdviceShown";
    std::unique_ptr<QSettings> settings = OpenVelorinSettings();
    if (settings->value(QLatin1String(key), false).toBool())
        return;
    const SerialGroupAdvice advice = AdviseSerialGroupForThisUser();
    if (!advice.needed)
        return;
    prompts.ShowError(QString::fromStdString(advice.text));
    settings->setValue(QLatin1String(key), true);
}

bool CVelorinApp::ParseCommandLine(CVelorinDlg& dlg, const QStringList& arguments)
{
    const CommandLineRequest request = ParseCommandLineTokens(arguments);
    ApplyRunSettings(dlg, request);
    if (request.fileName.isEmpty())
        return true;
    // A name relative to where the program was started would mean another file in the recent
    // list the next time.
    const QString path = AbsolutePath(request.fileName);
    // Play-and-quit shows no window: from here on the window says what failed on the console.
    dlg.Transport().SetQuitWhenClosed(request.play && request.quit);
    dlg.Documents().LoadFile(path);
    if (!request.play)
        return true;

    CTransport& transport = dlg.Transport();
    if (request.quit)
        transport.SetLoop(false);
    transport.SetQuitWhenClosed(request.quit);
    dlg.ApplyRecordedLine();
    transport.OnPlay();
    // Play-and-quit shows no window: where the data goes is said on the console, where someone
    // is watching or when asked.
    if (request.quit && transport.GetState() == STATE_PLAYING
        && (request.verbose || ::isatty(STDERR_FILENO))) {
        const QString settings = transport.FormatLineSettings();
        std::fprintf(stderr, "velorin: playing %s into %s at %s\n",
            EncodeFileName(path.toStdU16String()).c_str(),
            PortPath(transport.GetPort().toStdString()).c_str(), qPrintable(settings));
    }
    // Without a playback the port never closes, and a program asked to quit would wait forever.
    return !request.quit || transport.GetState() == STATE_PLAYING;
}

void CVelorinApp::OnDestroy(CVelorinDlg& dlg, QSettings& settings, const CommandLineRequest* runSettings)
{
    CTransport& transport = dlg.Transport();
    transport.Shutdown();
    if (CVelorinTempFile* working = transport.GetWorkingFile()) {
        working->Close();
        transport.SetWorkingFile(nullptr);
    }
    if (transport.GetQuitWhenClosed())
        return;

    ShutdownSettings values;
    values.windowState = WindowStateCode(dlg.isMinimized(), dlg.isMaximized());
    values.frame = dlg.frameGeometry();
    values.alwaysOnTop = dlg.IsTopMost();
    values.autoloop = transport.GetLoop();
    values.recentFiles = dlg.Documents().GetRecentFiles();
    values.device.port = transport.GetPort();
    values.device.baud = transport.GetBaud();
    values.device.dataBits = transport.GetDataBits();
    values.device.parity = transport.GetParity();
    values.device.stopBits = transport.GetStopBits();
    values.device.flowControl = dlg.SerialPort().GetFlowControl();
    values.preciseTiming = transport.GetPreciseTiming();
    values.speed = transport.GetSpeed();
    values.useRecordedLine = dlg.GetUseRecordedLine();
    if (runSettings != nullptr)
        KeepStoredOverRunSettings(*runSettings, ReadStartupSettings(settings), values);
    WriteShutdownSettings(settings, values);
    WriteDataWindowGeometry(settings, dlg.GetDataWindowGeometry());
    WriteLastFolder(settings, dlg.Prompts().GetLastFolder());
}

void CVelorinApp::KeepStoredOverRunSettings(
    const CommandLineRequest& run, const StartupSettings& stored, ShutdownSettings& values)
{
    // What the command line set for this run goes unsaved, unless the user changed it since.
    if (run.speed && *run.speed == values.speed)
        values.speed = stored.speed;
    if (run.preciseTiming && *run.preciseTiming == values.preciseTiming)
        values.preciseTiming = stored.preciseTiming;
    if (run.port && *run.port == values.device.port)
        values.device.port = stored.device.port;
    if (run.baud && *run.baud == values.device.baud)
        values.device.baud = stored.device.baud;
}

void CVelorinApp::ApplyRunSettings(CVelorinDlg& dlg, const CommandLineRequest& request)
{
    CTransport& transport = dlg.Transport();
    if (request.speed)
        transport.SetSpeed(*request.speed);
    if (request.preciseTiming)
        transport.SetPreciseTiming(*request.preciseTiming);
    // Line settings given for this run win over those of a recording.
    if (request.baud)
        dlg.KeepDeviceLine();
    if (request.port || request.baud) {
        transport.SetDeviceSettings(request.port.value_or(transport.GetPort()),
            request.baud.value_or(transport.GetBaud()), transport.GetDataBits(), transport.GetParity(),
            transport.GetStopBits());
        dlg.SetLcdText(transport.FormatDeviceText());
    }
}

void CVelorinApp::OnEndSignal(CVelorinDlg& dlg, int signalNumber)
{
    // A second signal while the first is being served changes nothing.
    if (g_endSignal == 0)
        g_endSignal = signalNumber;
    else
        signalNumber = g_endSignal;
    // Play-and-quit has nothing of the user's to keep: it just ends, its working files removed.
    if (!dlg.Transport().GetQuitWhenClosed()) {
        if (const int error = CRecovery::SaveBeforeEnd(dlg.Transport(), dlg); error != 0) {
            std::fprintf(stderr, "velorin: the unsaved recording could not be put in a recovery file: %s\n",
                std::strerror(error));
            const std::string kept = CRecovery::KeepWorkingData(dlg.Transport().GetRecording());
            if (!kept.empty())
                std::fprintf(stderr,
                    "velorin: it stays in %s; the next start offers it, and velorin-cli recover saves it\n",
                    kept.c_str());
        }
    }
    if (g_startingUp) {
        // The main loop has not run yet, so there is none to end: the question that is open
        // closes without an answer, and the start-up sees g_endSignal and ends.
        for (int i = 0; i < 8 && QApplication::activeModalWidget() != nullptr; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
        return;
    }
    QCoreApplication::exit(128 + signalNumber);
}

void CVelorinApp::HideToTrayOnMinimise(CVelorinDlg& dlg)
{
    dlg.installEventFilter(new CMinimiseToTray(dlg));
}
