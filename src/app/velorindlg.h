#pragma once

#include "clock.h"
#include "commandtable.h"
#include "datacommands.h"
#include "dataindexer.h"
#include "documents.h"
#include "recordingmeter.h"
#include "serialwnd.h"
#include "serialwndport.h"
#include "settings.h"
#include "systray.h"
#include "timingtools.h"
#include "transport.h"

#include <QMainWindow>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CActivityTimeline;
class CDataWindow;
class CDialogStatusBar;
class CHelpWindow;
class CLcdDisplay;
class IClock;
class IUserPrompts;
class QAction;
class QMenu;
class QPushButton;
class QSlider;
class QSocketNotifier;

// "Velorin - " + the file name after its last "/" (or "untitled.ser") + "*" when modified.
QString MakeWindowTitle(const QString& fileName, bool modified);

// A menu item's text as the status strip shows it: without the key after the tab and without
// the "&" that marks its mnemonic ("&&" stays one "&").
QString PlainMenuText(const QString& text);

// The help page shipped with the program: next to the executable in a build, in the
// documentation folder when installed. Empty when neither exists.
QString FindHelpPage();
// A document shipped with the program (help.html, README.md), looked for in the same places.
QString FindShippedDocument(const QString& name);
// True for an empty address or one in the reserved example domains: no real home page is set.
bool IsPlaceholderAddress(const QString& address);

// The main window: slider, transport buttons, LCD display and status strip under the menu bar.
// It shows and forwards; the transport engine, the document commands and the timing tools do
// the work behind the commands.
class CVelorinDlg : public QMainWindow, public ITransportView, public IDocumentView, public ISysTrayOwner {
    Q_OBJECT

public:
    // Without `prompts` the window asks with real message boxes and file dialogs. `clock` (the
    // transport's time base) may be null for the steady clock; it must outlive the window.
    explicit CVelorinDlg(IUserPrompts* prompts = nullptr, IClock* clock = nullptr);
    ~CVelorinDlg() override;

    // Start-up after the window is dressed: the serial worker, the tray icon and the 50 ms
    // transport timer, in that order.
    void StartServices();

    // Every "Enabled when" rule: menu items, check marks, transport buttons, slider and the
    // tray menu. Runs whenever the event loop is about to wait and before a menu opens.
    void UpdateCommandStates();
    bool IsCommandEnabled(int id) override;
    // Carries out a command as the menu and the keys do: nothing when its rule says disabled.
    // False when it was not carried out.
    bool RunCommand(int id);
    bool OnCommand(int id) override { return RunCommand(id); }

    // Replaces a command's handler, and its rule when one is given. Without a handler a command
    // stays disabled.
    void SetCommandHandler(int id, std::function<void()> handler, std::function<bool()> rule);

    bool IsTopMost() const;
    void SetTopMost(bool on);

    // Whether Play uses the line settings a recording carries (its header) rather than the
    // device's; on unless the user turned it off. KeepDeviceLine: line settings given for this
    // run (the command line's --baud) win over a recording's.
    void SetUseRecordedLine(bool use);
    bool GetUseRecordedLine() const { return m_useRecordedLine; }
    void KeepDeviceLine() { m_deviceLineGiven = true; }
    // Hands Play the line settings it uses for the current recording and shows them on the LCD.
    // Runs at idle and before each Play; a session in progress keeps its settings.
    void ApplyRecordedLine();

    CTransport& Transport() { return m_transport; }
    IUserPrompts& Prompts() { return m_prompts; }
    CDocuments& Documents() { return m_documents; }
    CTimingTools& Tools() { return m_tools; }
    CDataCommands& DataCommands() { return m_dataCommands; }
    CSerialWnd& Serial() { return m_serial; }
    CSerialWndPort& SerialPort() { return m_serialPort; }
    CSysTray& Tray() { return m_tray; }
    CLcdDisplay& Lcd() { return *m_lcd; }
    CDialogStatusBar& Status() { return *m_status; }
    QSlider& Slider() { return *m_slider; }
    QPushButton& Button(int id) const;
    QAction* Action(int id) const;
    // The window that shows the help page and the README without a browser; null until used.
    CHelpWindow* HelpWindow() const { return m_helpWindow; }
    QMenu* RecentMenu() const { return m_recentMenu; }
    CDataIndexer& Indexer() { return m_indexer; }
    CActivityTimeline& Timeline() { return *m_timeline; }
    // View > Data; null until it was first shown.
    CDataWindow* DataWindow() const { return m_dataWindow; }
    // The data window's saved size and position, kept in the settings between runs.
    QByteArray GetDataWindowGeometry() const;
    void SetDataWindowGeometry(const QByteArray& geometry);
    // Moves the position to `seconds` (within the recording) when stopped, as a click on the
    // timeline or a chosen record does.
    void SeekTo(double seconds);
    // Markers: asks for a text and adds a marker at `seconds`; moves to the next or previous
    // marker from the position. Each does nothing when its rule says disabled.
    void AddMarkerAt(double seconds);
    void OnAddMarker();
    void JumpToMarker(bool forward);
    bool CanAddMarker() const;
    bool CanJumpToMarker() const;

    // Seams for tests: how URLs are opened, how a message is shown, and how the serial device
    // dialog is run (it returns true for OK and then holds the chosen settings).
    using DeviceChoice = DeviceSettings;
    void SetUrlOpener(std::function<bool(const QUrl&)> opener) { m_openUrl = std::move(opener); }
    void SetMessageShower(std::function<void(const QString&)> shower) { m_showMessage = std::move(shower); }
    void SetDeviceDialogRunner(std::function<bool(DeviceChoice&)> runner)
    {
        m_runDeviceDialog = std::move(runner);
    }

    // ITransportView and IDocumentView.
    void SetLcdTime(double seconds) override;
    void SetLcdPercent(unsigned level) override;
    void SetLcdText(const QString& text) override;
    void SetStatusText(const QString& text) override;
    void SetStatusTempText(const QString& text) override;
    // The whole text in a message through the prompts (on the console in play-and-quit), and
    // on the strip for a moment.
    void ShowError(const QString& text) override;
    // The last error shown that way, empty before any.
    const QString& GetLastError() const { return m_lastError; }
    void ShowStatusProgress(const QString& text) override;
    void SetSliderRange(int maximum) override;
    void SetSliderPosition(int position) override;
    void SetSliderScale(int tickFrequency, int lineSize, int pageSize) override;
    bool IsModified() const override { return m_transport.GetRecording().IsModified(); }
    void SetModified(bool modified) override;
    void EndProgram() override;
    void EndProgramFailed(const QString& reason) override;
    void RecordingReplacedDocument() override;
    // What the program returns when its window ends it: 1 after a play-and-quit that failed.
    int GetExitCode() const { return m_exitCode; }
    void EnableMainWindow(bool enable) override;
    void PumpEvents() override;
    void RecentFilesChanged() override;

public slots:
    // File menu.
    bool OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnRecent(int id);
    void OnImport();
    void OnExport();
    void OnExit();
    // Play menu and keys.
    void OnPlay();
    void OnStop();
    void OnRecord();
    void OnRewind();
    void OnFastForward();
    void OnPlayStop();
    void OnMoveBack();
    void OnMoveForward();
    void OnPageBack();
    void OnPageForward();
    // Options menu.
    void OnSerialDevice();
    // When the device setting names the virtual port, its pair is made (once) and the LCD and
    // the status strip show the path to give the other software; otherwise the pair goes.
    void ShowVirtualPort();
    // The other side of the virtual port opened or closed: the LCD says which, and a Play or
    // Record that waits for it goes ahead.
    void OnPeerChanged();
    void ShowVirtualPortText();
    // Options > "Copy virtual port path".
    void OnCopyVirtualPortPath();
    void OnLoop();
    void OnAlwaysOnTop();
    // View menu.
    void OnViewData();
    // Tools menu.
    void OnStretchTime();
    void OnTrimEmptyData();
    void OnExtractSegment();
    // Help menu.
    void OnHelpContents();
    void OnWebsite();
    void OnAbout();

signals:
    // The window has closed for good (the close was not refused). A window hidden to the
    // notification area closes without the platform noticing a last window going away, so the
    // application ends on this.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Command {
        QAction* action = nullptr;
        std::function<bool()> rule; // empty: always enabled
        std::function<void()> handler;
    };

    void CreateControls();
    void CreateMenus();
    // The button and menu pictures in the colours of the current theme.
    void ApplyPictures();
    void UpdateTimeline();
    QAction* AddCommand(QMenu* menu, const CommandRow& row);
    // The command table's rows; a member, so that their handlers reach the window's own parts.
    static const std::vector<CommandRow>& CommandRows();
    friend const std::vector<CommandRow>& CommandTable();
    void ShowMenuHelp(QAction* action);
    void MenuClosed();
    // F10: the first drop-down opens, as on other desktops.
    void OpenMenuBar();
    bool ShowShippedPage(const QString& path);
    void RunCommandFrom(int id);
    // Exit or play-and-quit decided that the program ends.
    void CloseDecided();
    // The 50 ms timer runs only while the engine has something to do or show.
    void SyncTransportTimer();
    // Sets the session's wake-up timer from what the transport asks for.
    void ScheduleTransportWake();
    // "Playing.", "Recording." or "Stopped.".
    QString StateText() const;

    std::unique_ptr<IUserPrompts> m_ownPrompts;
    IUserPrompts& m_prompts;

    // The worker comes first so that it outlives everything that talks to it.
    CSerialWnd m_serial;
    CSerialWndPort m_serialPort { m_serial };
    CTransport m_transport;
    CDocuments m_documents;
    CTimingTools m_tools;
    CDataCommands m_dataCommands;
    CDataIndexer m_indexer;

    bool m_useRecordedLine = true;
    bool m_deviceLineGiven = false;
    // The close box asks about unsaved data unless Exit or play-and-quit already decided.
    bool m_closeDecided = false;
    int m_exitCode = 0;
    QString m_lastError;
    // What went to the console already, so that the reason to end is not said twice.
    QString m_printedError;

    QSlider* m_slider = nullptr;
    CLcdDisplay* m_lcd = nullptr;
    CDialogStatusBar* m_status = nullptr;
    CActivityTimeline* m_timeline = nullptr;
    CDataWindow* m_dataWindow = nullptr;
    QByteArray m_dataWindowGeometry;
    std::map<int, QPushButton*> m_buttons;
    QMenu* m_recentMenu = nullptr;
    std::vector<QMenu*> m_menus;
    // The item whose help the strip shows, so that each item shows it once per visit.
    QAction* m_helpAction = nullptr;
    // Counts the messages the commands put on the strip, menu help aside.
    unsigned m_statusMessages = 0;
    // The transport sets the slider; only the user's moves go back to it.
    bool m_settingSlider = false;

    // The byte count and rate on the strip while recording, on the transport's clock.
    void UpdateRecordingStatus();
    CSteadyClock m_steadyClock;
    IClock& m_clock;
    CRecordingMeter m_recordingMeter;

    std::map<int, Command> m_commands;
    QTimer m_transportTimer;
    bool m_servicesStarted = false;
    // The timer keeps running until then (steady clock, ms); see SyncTransportTimer.
    int64_t m_tickUntilMs = 0;
    static constexpr int64_t TICK_AFTER_TRANSPORT_MS = 600;
    QTimer m_transmitRetryTimer;
    CSysTray m_tray { { TRAY_SHOW_HIDE_ID, TRAY_EXIT_ID } };

    CHelpWindow* m_helpWindow = nullptr;
    // Reports opens and closes of the virtual port's other side.
    QSocketNotifier* m_peerNotifier = nullptr;

    std::function<bool(const QUrl&)> m_openUrl;
    std::function<void(const QString&)> m_showMessage;
    std::function<bool(DeviceChoice&)> m_runDeviceDialog;
};
