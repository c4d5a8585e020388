#pragma once

#include <QStringList>

class CVelorinDlg;
class IUserPrompts;
class QSettings;
struct CommandLineRequest;
struct ShutdownSettings;
struct StartupSettings;

// The application: runs the main window until it closes. The program ends when the window ends.
class CVelorinApp {
public:
    // Settings go under the organisation "Orvane" and the executable's name.
    CVelorinApp();

    // Builds the main window, starts it from the settings and the command line arguments (what
    // Qt leaves after the program name), runs it, and saves the settings when it closes.
    // Returns the program's exit code: 1 when play-and-quit could not start playing, else 0.
    int InitInstance(const QStringList& arguments);

    // The start-up sequence of the main window, after its controls and menus are made: window
    // position, always on top, window state, the worker, tray and timer, the recent files,
    // "Autoloop", the line settings and their text on the LCD, an empty document, and the
    // command line. False when play-and-quit was asked for but playback did not start.
    static bool OnInitDialog(CVelorinDlg& dlg, const QSettings& settings, const QStringList& arguments);

    // Loads the file named by the arguments and plays it when asked to (/p), ending the program
    // once the port is reported closed (/q). False when play-and-quit could not start playing.
    static bool ParseCommandLine(CVelorinDlg& dlg, const QStringList& arguments);
    // At the first start where the user cannot open the serial ports for want of the group that
    // owns them, says how to join it.
    static void AdviseSerialGroupOnce(IUserPrompts& prompts);

    // The shutdown of the main window: the transport stopped, the working file deleted, and the
    // settings written, unless the program runs in play-and-quit mode. Settings the command
    // line `runSettings` gave for this run keep their stored values.
    static void OnDestroy(
        CVelorinDlg& dlg, QSettings& settings, const CommandLineRequest* runSettings = nullptr);

    // Speed, timing, port and baud of the command line, for this run only.
    static void ApplyRunSettings(CVelorinDlg& dlg, const CommandLineRequest& request);
    static void KeepStoredOverRunSettings(
        const CommandLineRequest& run, const StartupSettings& stored, ShutdownSettings& values);

    // SIGTERM, SIGINT or SIGHUP while the window runs: unsaved data goes to a recovery file
    // (a recording is stopped first), then the program ends with 128 + the signal's number.
    static void OnEndSignal(CVelorinDlg& dlg, int signalNumber);

    // From now on, minimising `dlg` hides it to the notification area, where there is one.
    static void HideToTrayOnMinimise(CVelorinDlg& dlg);
};
