#include "velorindlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "aboutdialog.h"
#include "activitytimeline.h"
#include "datawindow.h"
#include "devicename.h"
#include "dialogstatusbar.h"
#include "helpwindow.h"
#include "lcddisplay.h"
#include "paletteicon.h"
#include "recentfiles.h"
#include "recordindex.h"
#include "resources.h"
#include "serialdevicedialog.h"
#include "settings.h"
#include "userprompts.h"
#include "version.h"
#include "windowplacement.h"
#include "workfolder.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSocketNotifier>
#include <QVBoxLayout>

#ifndef VELORIN_HELP_INSTALL_DIR
#define VELORIN_HELP_INSTALL_DIR "../share/doc/velorin"
#endif

namespace {

// Parity 256 of the stored settings is its low byte: none.
LineSettings ToLineSettings(const DeviceSettings& device)
{
    LineSettings line;
    line.port = device.port.toStdString();
    line.baud = device.baud;
    line.dataBits = static_cast<uint8_t>(device.dataBits);
    line.parity = static_cast<uint8_t>(device.parity & 0xFF);
    line.stopBits = static_cast<uint8_t>(device.stopBits);
    line.flowControl = static_cast<uint8_t>(device.flowControl);
    return line;
}

// Sizes close to the dialog template's (231 x 55 dialog units of an 8 point font).
constexpr int SLIDER_WIDTH = 180;
constexpr int SLIDER_HEIGHT = 34;
constexpr int BUTTON_WIDTH = 32;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_ICON = 20;
constexpr int STATUS_HEIGHT = 20;

// A transport button's picture in the theme's ink, with a faded copy for the disabled button:
// the style's own disabled look hardly tells the picture from the ground.
QIcon MakeButtonIcon(const QString& path, const QColor& ink)
{
    QIcon icon = InkIcon(path, ink);
    const QPixmap normal = icon.pixmap(QSize(BUTTON_ICON, BUTTON_ICON));
    QPixmap faded(normal.size());
    faded.setDevicePixelRatio(normal.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.3);
    painter.drawPixmap(QPoint(0, 0), normal);
    painter.end();
    icon.addPixmap(faded, QIcon::Disabled);
    return icon;
}

// The resource a button or menu item draws its picture from.
const char* const PICTURE_PROPERTY = "velorinPicture";

// A menu text shows "&" as a mnemonic marker; a file path must show as it is.
QString EscapeMenuText(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

QString PlainMenuText(const QString& text)
{
    const QString label = text.section(QLatin1Char('\t'), 0, 0);
    QString plain;
    for (int i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('&') && i + 1 < label.size())
            ++i;
        plain += label.at(i);
    }
    return plain;
}

QString MakeWindowTitle(const QString& fileName, bool modified)
{
    QString title = QStringLiteral("Velorin - ");
    if (fileName.isEmpty())
        title += QStringLiteral("untitled.ser");
    else
        title += fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    if (modified)
        title += QLatin1Char('*');
    return title;
}

QString FindHelpPage()
{
    return FindShippedDocument(QStringLiteral("help.html"));
}

bool IsPlaceholderAddress(const QString& address)
{
    // The reserved example domains stand in for an address nobody configured.
    const QString host = QUrl(address).host().toLower();
    if (host.isEmpty())
        return true;
    for (const char* reserved : { "example.org", "example.com", "example.net" }) {
        const QString name = QString::fromLatin1(reserved);
        if (host == name || host.endsWith(QLatin1Char('.') + name))
            return true;
    }
    return false;
}

QString FindShippedDocument(const QString& name)
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString candidates[] = {
        programDir.filePath(name),
        programDir.filePath(QStringLiteral(VELORIN_HELP_INSTALL_DIR "/") + name),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

CVelorinDlg::CVelorinDlg(IUserPrompts* prompts, IClock* clock)
    : m_ownPrompts(prompts == nullptr ? std::make_unique<CUserPrompts>(this) : nullptr)
    , m_prompts(prompts == nullptr ? *m_ownPrompts : *prompts)
    , m_transport(m_serialPort, *this, m_prompts, clock)
    , m_documents(m_transport, *this, m_prompts)
    , m_tools(m_transport, *this, m_prompts, [this]() { PumpEvents(); })
    , m_dataCommands(m_transport, m_documents, this)
    , m_indexer(m_transport.GetRecording(), clock)
    , m_clock(clock != nullptr ? *clock : m_steadyClock)
    , m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
    , m_showMessage([this](const QString& text) {
        QMessageBox::warning(this, QStringLiteral("Velorin"), text, QMessageBox::Ok);
    })
    , m_runDeviceDialog([this](DeviceChoice& choice) {
        CSerialDeviceDialog dialog(this);
        dialog.SetLineSettings(ToLineSettings(choice));
        const std::unique_ptr<QSettings> settings = OpenVelorinSettings();
        dialog.SetRecentNetworkPorts(ReadRecentNetworkPorts(*settings));
        if (dialog.exec() != QDialog::Accepted)
            return false;
        WriteRecentNetworkPorts(*settings, dialog.GetRecentNetworkPorts());
        const LineSettings line = dialog.GetLineSettings();
        choice = { QString::fromStdString(line.port), line.baud, line.dataBits, line.parity, line.stopBits,
            line.flowControl };
        return true;
    })
{
    setWindowTitle(QStringLiteral("Velorin"));
    setWindowIcon(QIcon(QString::fromLatin1(ICON_PROGRAM)));
    // A fixed-size window: no sizing border and no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    CreateControls();
    CreateMenus();
    adjustSize();
    setFixedSize(sizeHint());

    m_transportTimer.setTimerType(Qt::PreciseTimer);
    m_transportTimer.setInterval(TRANSPORT_TICK_MS);
    connect(&m_transportTimer, &QTimer::timeout, this, [this]() {
        m_transport.OnTimer();
        UpdateRecordingStatus();
        m_indexer.Poll();
        UpdateTimeline();
        ScheduleTransportWake();
        SyncTransportTimer();
    });
    // The session's own wake-ups, apart from the display's tick: a playback is fed when the
    // worker needs it.
    m_transmitRetryTimer.setSingleShot(true);
    m_transmitRetryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_transmitRetryTimer, &QTimer::timeout, this, [this]() {
        m_transport.OnWake();
        ScheduleTransportWake();
    });

    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &CVelorinDlg::UpdateCommandStates);
    UpdateCommandStates();
}

CVelorinDlg::~CVelorinDlg()
{
    for (QMenu* menu : m_menus) {
        menu->removeEventFilter(this);
        menu->disconnect(this);
    }
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        dispatcher->disconnect(this);
    // No notification may reach a window that is going away; then the port is closed and the
    // thread joined before the engine it reports to is destroyed.
    m_transportTimer.stop();
    m_transmitRetryTimer.stop();
    // Before the port object closes the descriptor it watches.
    delete m_peerNotifier;
    m_peerNotifier = nullptr;
    m_serial.ClearOwner();
    m_serial.Shutdown();
}

void CVelorinDlg::CreateControls()
{
    auto* central = new QWidget(this);

    m_slider = new QSlider(Qt::Horizontal, central);
    m_slider->setObjectName(QStringLiteral("slider1001"));
    m_slider->setFixedSize(SLIDER_WIDTH, SLIDER_HEIGHT);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setRange(0, 0);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // While playing, a drag restarts the playback once, where the knob is let go.
        if (!m_settingSlider && !(m_slider->isSliderDown() && m_transport.GetState() == STATE_PLAYING))
            m_transport.OnHScroll(value);
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this]() {
        if (m_transport.GetState() == STATE_PLAYING)
            m_transport.OnHScroll(m_slider->value());
    });

    // Binding order and pictures of the five transport buttons.
    struct TransportButton {
        int id;
        int control;
        const char* icon;
        void (CVelorinDlg::*handler)();
    };
    const TransportButton buttons[] = {
        { ID_RECORD, 1006, ICON_RECORD, &CVelorinDlg::OnRecord },
        { ID_REWIND, 1002, ICON_REWIND, &CVelorinDlg::OnRewind },
        { ID_PLAY, 1003, ICON_PLAY, &CVelorinDlg::OnPlay },
        { ID_STOP, 1004, ICON_STOP, &CVelorinDlg::OnStop },
        { ID_FAST_FORWARD, 1005, ICON_FAST_FORWARD, &CVelorinDlg::OnFastForward },
    };
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(6, 0, 0, 0);
    buttonRow->setSpacing(1);
    for (const TransportButton& entry : buttons) {
        auto* button = new QPushButton(central);
        button->setObjectName(QStringLiteral("button%1").arg(entry.control));
        button->setProperty(PICTURE_PROPERTY, QString::fromLatin1(entry.icon));
        button->setIconSize(QSize(BUTTON_ICON, BUTTON_ICON));
        button->setFixedSize(BUTTON_WIDTH, BUTTON_HEIGHT);
        button->setFocusPolicy(Qt::TabFocus);
        button->setAutoDefault(false);
        button->setToolTip(CommandHelpText(entry.id));
        connect(button, &QPushButton::clicked, this, entry.handler);
        buttonRow->addWidget(button);
        m_buttons[entry.id] = button;
    }
    buttonRow->addStretch(1);

    m_lcd = new CLcdDisplay(central);
    m_lcd->setObjectName(QStringLiteral("lcd1014"));

    m_status = new CDialogStatusBar(central);
    m_status->setObjectName(QStringLiteral("status1000"));
    m_status->setFixedHeight(STATUS_HEIGHT);

    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    left->addWidget(m_slider);
    m_timeline = new CActivityTimeline(central);
    m_timeline->setObjectName(QStringLiteral("timeline"));
    m_timeline->setFixedWidth(SLIDER_WIDTH);
    connect(m_timeline, &CActivityTimeline::SeekRequested, this, &CVelorinDlg::SeekTo);
    const auto showActivity = [this]() {
        if (const CRecordIndex* index = m_indexer.Index())
            m_timeline->SetActivity(index->Activity(), index->Statistics().duration);
        else
            m_timeline->ClearActivity();
    };
    connect(&m_indexer, &CDataIndexer::Replaced, this, showActivity);
    connect(&m_indexer, &CDataIndexer::Ready, this, showActivity);
    connect(&m_indexer, &CDataIndexer::Grew, this, showActivity);
    left->addWidget(m_timeline);
    left->addLayout(buttonRow);
    left->addStretch(1);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 2, 0);
    top->setSpacing(0);
    top->addLayout(left);
    top->addWidget(m_lcd, 0, Qt::AlignTop);

    // The status strip always spans the bottom edge of the window.
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 2, 0, 0);
    outer->setSpacing(3);
    outer->addLayout(top);
    outer->addWidget(m_status);

    setCentralWidget(central);
    m_slider->setFocus();
}

QAction* CVelorinDlg::AddCommand(QMenu* menu, const CommandRow& row)
{
    const int id = row.id;
    const QKeySequence key = row.key.toCombined() == 0 ? QKeySequence() : QKeySequence(row.key);
    const QString text = QString::fromLatin1(row.text);
    // The key after the tab is spelt as the platform spells it ("Esc", "F1"), from the key itself.
    const QString label = key.isEmpty() || !text.contains(QLatin1Char('\t'))
        ? text
        : text.section(QLatin1Char('\t'), 0, 0) + QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
    auto* action = new QAction(label, this);
    action->setData(id);
    action->setStatusTip(CommandHelpText(id));
    if (!key.isEmpty()) {
        if (row.otherKey.toCombined() != 0)
            action->setShortcuts({ key, QKeySequence(row.otherKey) });
        else
            action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    action->setCheckable((row.flags & COMMAND_CHECKABLE) != 0);
    if (row.picture != nullptr)
        action->setProperty(PICTURE_PROPERTY, QString::fromLatin1(row.picture));
    connect(action, &QAction::triggered, this, [this, id]() { RunCommandFrom(id); });
    if (menu != nullptr)
        menu->addAction(action);
    // Also on the window itself, so that the keys work while no menu is open and for commands
    // that have no menu item.
    addAction(action);
    const auto run = row.run;
    const auto enabled = row.enabled;
    Command command { action, {}, [this, run]() { run(*this); } };
    if (enabled != nullptr)
        command.rule = [this, enabled]() { return enabled(*this); };
    m_commands[id] = std::move(command);
    return action;
}

void CVelorinDlg::CreateMenus()
{
    QMenuBar* bar = menuBar();
    static const struct {
        CommandMenu menu;
        const char* title;
    } TITLES[] = {
        { CommandMenu::File, "&File" },
        { CommandMenu::Play, "&Play" },
        { CommandMenu::View, "&View" },
        { CommandMenu::Options, "&Options" },
        { CommandMenu::Tools, "&Tools" },
        { CommandMenu::Markers, "&Markers" },
        { CommandMenu::Help, "&Help" },
    };
    std::map<CommandMenu, QMenu*> menus;
    for (const auto& title : TITLES)
        menus[title.menu] = bar->addMenu(QString::fromLatin1(title.title));
    // The Speed drop-down ends the Options menu.
    menus[CommandMenu::Speed] = nullptr;
    menus[CommandMenu::None] = nullptr;
    for (const CommandRow& row : CommandTable()) {
        QMenu*& menu = menus[row.menu];
        if (row.menu == CommandMenu::Speed && menu == nullptr)
            menu = menus[CommandMenu::Options]->addMenu(QStringLiteral("Spee&d"));
        if (menu != nullptr && (row.flags & COMMAND_SEPARATOR_BEFORE) != 0)
            menu->addSeparator();
        AddCommand(menu, row);
        if ((row.flags & COMMAND_RECENT_MENU_AFTER) != 0)
            m_recentMenu = menu->addMenu(QStringLiteral("Open &Recent"));
    }
    RecentFilesChanged();
    // Esc reaches Stop as a shortcut event, which the filter lets through only when the
    // transport agrees (see ConfirmStopKey).
    Action(ID_STOP)->installEventFilter(this);

    // F10 reaches the menu bar as on other desktops; it is no command of its own, so it has no
    // rule and no id.
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WindowShortcut);
    connect(menuKey, &QAction::triggered, this, &CVelorinDlg::OpenMenuBar);
    addAction(menuKey);

    ApplyPictures();

    m_menus = { menus[CommandMenu::File], m_recentMenu, menus[CommandMenu::Play], menus[CommandMenu::View],
        menus[CommandMenu::Options], menus[CommandMenu::Speed], menus[CommandMenu::Tools],
        menus[CommandMenu::Markers], menus[CommandMenu::Help] };
    for (QMenu* menu : m_menus) {
        connect(menu, &QMenu::aboutToShow, this, &CVelorinDlg::UpdateCommandStates);
        connect(menu, &QMenu::hovered, this, &CVelorinDlg::ShowMenuHelp);
        connect(menu, &QMenu::aboutToHide, this, &CVelorinDlg::MenuClosed);
        // A menu reports hovering over enabled items only; the help of a disabled item (Save
        // of an untitled document, say) is worth as much.
        menu->installEventFilter(this);
    }
}

void CVelorinDlg::ApplyPictures()
{
    const QColor buttonInk = palette().color(QPalette::Active, QPalette::ButtonText);
    for (const auto& [id, button] : m_buttons)
        button->setIcon(MakeButtonIcon(button->property(PICTURE_PROPERTY).toString(), buttonInk));
    const QColor menuInk = palette().color(QPalette::Active, QPalette::WindowText);
    for (const auto& [id, command] : m_commands) {
        const QString picture = command.action->property(PICTURE_PROPERTY).toString();
        if (!picture.isEmpty())
            command.action->setIcon(InkIcon(picture, menuInk));
    }
}

void CVelorinDlg::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A theme switched while the program runs: the pictures follow its text colour.
    if (event->type() == QEvent::PaletteChange && !m_commands.empty())
        ApplyPictures();
}

void CVelorinDlg::UpdateTimeline()
{
    std::vector<double> markerTimes;
    for (const CRecording::Marker& marker : m_transport.GetRecording().GetMarkers())
        markerTimes.push_back(marker.time);
    m_timeline->SetMarkers(std::move(markerTimes));
    m_timeline->SetPosition(m_transport.GetPosition());
    m_timeline->SetSeekEnabled(m_transport.CanSeek());
}

void CVelorinDlg::SeekTo(double seconds)
{
    if (!m_transport.CanSeek())
        return;
    m_transport.SeekTo(seconds);
    SetLcdTime(m_transport.GetPosition());
    UpdateTimeline();
}

void CVelorinDlg::OnViewData()
{
    if (m_dataWindow == nullptr) {
        m_dataWindow = new CDataWindow(m_indexer, m_transport, this);
        connect(m_dataWindow, &CDataWindow::SeekRequested, this, &CVelorinDlg::SeekTo);
        connect(m_dataWindow, &CDataWindow::MarkerRequested, this, &CVelorinDlg::AddMarkerAt);
        connect(m_dataWindow, &CDataWindow::MarkerJumpRequested, this, &CVelorinDlg::JumpToMarker);
        if (!m_dataWindowGeometry.isEmpty())
            m_dataWindow->restoreGeometry(m_dataWindowGeometry);
        else
            PlaceNear(*m_dataWindow, *this, m_dataWindow->size());
    }
    // A size saved on a larger screen, or a screen that went away, must not put it out of reach.
    KeepOnScreen(*m_dataWindow);
    m_dataWindow->show();
    m_dataWindow->raise();
    m_dataWindow->activateWindow();
    // The window system tells the frame's size only once the window is shown.
    QTimer::singleShot(0, m_dataWindow, [window = m_dataWindow]() { KeepOnScreen(*window); });
}

QByteArray CVelorinDlg::GetDataWindowGeometry() const
{
    return m_dataWindow != nullptr ? m_dataWindow->saveGeometry() : m_dataWindowGeometry;
}

void CVelorinDlg::SetDataWindowGeometry(const QByteArray& geometry)
{
    m_dataWindowGeometry = geometry;
    if (m_dataWindow != nullptr) {
        m_dataWindow->restoreGeometry(geometry);
        KeepOnScreen(*m_dataWindow);
    }
}

void CVelorinDlg::StartServices()
{
    m_transport.SetWakeDriven(true);
    m_serialPort.Start(this, [this](SerialEvent event) {
        m_transport.OnSerialEvent(event);
        ScheduleTransportWake();
    });
    m_tray.Create(QString::fromLatin1(ICON_PROGRAM), this, this);
    m_servicesStarted = true;
    m_transportTimer.start();
}

void CVelorinDlg::ScheduleTransportWake()
{
    const int ms = m_transport.GetWakeMs();
    if (ms < 0)
        m_transmitRetryTimer.stop();
    else if (!m_transmitRetryTimer.isActive() || m_transmitRetryTimer.remainingTime() > ms)
        m_transmitRetryTimer.start(ms);
}

void CVelorinDlg::SyncTransportTimer()
{
    if (!m_servicesStarted)
        return;
    // A stopped window with nothing left to show costs no wake-ups at all. The timer runs on a
    // little after the transport stops, so that the indexer takes in the last of a recording.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (m_transport.NeedsTick())
        m_tickUntilMs = now + TICK_AFTER_TRANSPORT_MS;
    const bool needed = now < m_tickUntilMs;
    if (needed && !m_transportTimer.isActive())
        m_transportTimer.start();
    else if (!needed && m_transportTimer.isActive())
        m_transportTimer.stop();
}

QPushButton& CVelorinDlg::Button(int id) const
{
    return *m_buttons.at(id);
}

QAction* CVelorinDlg::Action(int id) const
{
    const auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : it->second.action;
}

bool CVelorinDlg::IsCommandEnabled(int id)
{
    if (id >= ID_RECENT_FILE_FIRST && id < ID_RECENT_FILE_FIRST + RECENT_FILE_MAX)
        return m_documents.CanOpenRecent();
    const auto it = m_commands.find(id);
    if (it == m_commands.end() || !it->second.handler)
        return false;
    return !it->second.rule || it->second.rule();
}

bool CVelorinDlg::RunCommand(int id)
{
    if (!IsCommandEnabled(id))
        return false;
    if (id >= ID_RECENT_FILE_FIRST && id < ID_RECENT_FILE_FIRST + RECENT_FILE_MAX)
        m_documents.OnRecentFile(id);
    else
        m_commands.at(id).handler();
    return true;
}

void CVelorinDlg::RunCommandFrom(int id)
{
    RunCommand(id);
    UpdateCommandStates();
}

void CVelorinDlg::SetCommandHandler(int id, std::function<void()> handler, std::function<bool()> rule)
{
    const auto it = m_commands.find(id);
    if (it == m_commands.end())
        return;
    it->second.handler = std::move(handler);
    if (rule)
        it->second.rule = std::move(rule);
    UpdateCommandStates();
}

void CVelorinDlg::UpdateCommandStates()
{
    for (const auto& [id, command] : m_commands) {
        const bool enabled = IsCommandEnabled(id);
        if (command.action->isEnabled() != enabled)
            command.action->setEnabled(enabled);
    }
    for (const CommandRow& row : CommandTable()) {
        QAction* action = row.checked != nullptr ? Action(row.id) : nullptr;
        const bool checked = action != nullptr && row.checked(*this);
        if (action != nullptr && action->isChecked() != checked)
            action->setChecked(checked);
    }
    ApplyRecordedLine();
    // A playback that is not at its recorded speed says so on the display.
    const double speed = m_transport.GetSpeed();
    m_lcd->SetNote(speed == 1.0 ? QString() : QString::number(speed) + QLatin1Char('x'));
    // The transport timer sleeps while stopped; a recording replaced meanwhile must still reach
    // the data view and the timeline, and a position moved by the slider or the keys the line.
    m_indexer.Poll();
    UpdateTimeline();
    SyncTransportTimer();
    // A command may have started or moved the session.
    ScheduleTransportWake();

    // Each button follows its command's action, just brought up to date above.
    for (const auto& [id, button] : m_buttons) {
        const bool enabled = Action(id)->isEnabled();
        if (button->isEnabled() != enabled)
            button->setEnabled(enabled);
    }
    const bool slider = m_transport.CanSeek();
    if (m_slider->isEnabled() != slider)
        m_slider->setEnabled(slider);

    if (m_tray.IsCreated())
        m_tray.UpdateMenuStates();

    const bool recent = m_documents.CanOpenRecent();
    for (QAction* action : m_recentMenu->actions()) {
        if (action->data().toInt() != ID_NO_RECENT_FILES && action->isEnabled() != recent)
            action->setEnabled(recent);
    }
}

bool CVelorinDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The key of Stop (Esc), as opposed to the menu item and the button: a stray one must not
    // end a recording without a question. Confirmed, the key runs Stop as usual.
    if (event->type() == QEvent::Shortcut && watched == Action(ID_STOP) && !m_transport.ConfirmStopKey())
        return true;
    // Escape in a drop-down would leave the menu bar holding the keyboard, where the next
    // Escape or Space vanishes without a trace; it closes the menu and gives the keys back to
    // the window instead. In a sub-menu it goes back to the drop-down, as usual.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu != nullptr && menu != m_recentMenu) {
            menu->close();
            return true;
        }
    }
    if (event->type() == QEvent::MouseMove) {
        if (auto* menu = qobject_cast<QMenu*>(watched))
            ShowMenuHelp(menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
    }
    return QMainWindow::eventFilter(watched, event);
}

void CVelorinDlg::ShowMenuHelp(QAction* action)
{
    if (action == m_helpAction)
        return;
    m_helpAction = action;
    if (action == nullptr || action->isSeparator() || action->menu() != nullptr)
        return;
    QString text = action->statusTip();
    if (text.isEmpty()) {
        const int id = action->data().toInt();
        const QString recent = m_documents.GetRecentFile(id);
        text = recent.isEmpty() ? PlainMenuText(action->text()) : recent;
    }
    if (!text.isEmpty())
        m_status->SetTempText(text);
}

void CVelorinDlg::MenuClosed()
{
    m_helpAction = nullptr;
    // Moving from one drop-down to the next closes one menu and opens another at once; the
    // permanent text comes back only when no menu is left open. The menu's command runs before
    // this, and a message it showed ("File saved.") must stay.
    const unsigned messages = m_statusMessages;
    QTimer::singleShot(0, this, [this, messages]() {
        if (QApplication::activePopupWidget() != nullptr)
            return;
        if (messages == m_statusMessages)
            m_status->SetTempText(QString());
    });
}

void CVelorinDlg::OpenMenuBar()
{
    const QList<QAction*> titles = menuBar()->actions();
    if (titles.isEmpty())
        return;
    menuBar()->setActiveAction(titles.first());
}

void CVelorinDlg::RecentFilesChanged()
{
    m_helpAction = nullptr;
    m_recentMenu->clear();
    if (m_documents.RecentFilesShowPlaceholder()) {
        auto* placeholder = m_recentMenu->addAction(QStringLiteral("No recent files"));
        placeholder->setData(ID_NO_RECENT_FILES);
    }
    const QStringList& files = m_documents.GetRecentFiles();
    for (int n = 0; n < files.size(); ++n) {
        const int id = ID_RECENT_FILE_FIRST + n;
        QAction* action = m_recentMenu->addAction(EscapeMenuText(files[n]));
        action->setData(id);
        // Queued: opening the file rebuilds this menu, which must not delete the action that
        // is still reporting its trigger.
        connect(
            action, &QAction::triggered, this, [this, id]() { OnRecent(id); }, Qt::QueuedConnection);
    }
}

bool CVelorinDlg::IsTopMost() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void CVelorinDlg::SetTopMost(bool on)
{
    if (on == IsTopMost())
        return;
    // Changing a window flag hides a shown window; put it back where it was.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        show();
}

void CVelorinDlg::SetModified(bool modified)
{
    m_transport.GetRecording().SetModified(modified);
    setWindowTitle(MakeWindowTitle(m_documents.GetFileName(), modified));
    // Should the program end without a word, the next start then knows the data was unsaved.
    CWorkFolder::ForProcess().SetUnsaved(modified);
}

void CVelorinDlg::SetLcdTime(double seconds)
{
    m_lcd->SetTime(seconds);
}

void CVelorinDlg::SetLcdPercent(unsigned level)
{
    m_lcd->SetPercent(static_cast<int>(level));
}

void CVelorinDlg::SetLcdText(const QString& text)
{
    m_lcd->SetText(text);
    // The LCD shows a long device path by its last part; the whole of it is a hover away, and
    // the strip shows it for a moment whenever it changes.
    const QString port = m_transport.GetPort();
    const QString shortName = ShortDeviceName(port) + QLatin1Char(':');
    if (text.startsWith(shortName)) {
        const QString full = port + text.mid(shortName.size() - 1);
        m_lcd->setToolTip(full);
        if (full != text)
            m_status->SetTempText(full);
    } else {
        m_lcd->setToolTip(text);
    }
}

QString CVelorinDlg::StateText() const
{
    switch (m_transport.GetState()) {
    case STATE_PLAYING:
        return QStringLiteral("Playing.");
    case STATE_RECORDING:
        return QStringLiteral("Recording.");
    default:
        return QStringLiteral("Stopped.");
    }
}

void CVelorinDlg::SetStatusText(const QString& text)
{
    // A command that is done clears its own text: the strip says again what the transport is
    // doing, once a message shown after it has gone. Before the first command it stays empty.
    if (text.isEmpty() && !m_status->GetPermanentText().isEmpty()) {
        SetStatusText(StateText());
        return;
    }
    m_status->SetText(text);
    // "Recording." is shown once the port is open; from then on the strip counts the bytes.
    if (text == QLatin1String("Recording."))
        m_recordingMeter.Start(m_transport.GetRecordedBytes(), m_clock.GetCount(), m_clock.GetFrequency());
    else
        m_recordingMeter.Stop();
}

void CVelorinDlg::UpdateRecordingStatus()
{
    if (!m_recordingMeter.IsRunning())
        return;
    if (m_transport.GetState() != STATE_RECORDING) {
        m_recordingMeter.Stop();
        return;
    }
    if (const std::optional<QString> text
        = m_recordingMeter.Update(m_transport.GetRecordedBytes(), m_clock.GetCount()))
        m_status->SetText(*text);
}

void CVelorinDlg::SetStatusTempText(const QString& text)
{
    ++m_statusMessages;
    m_status->SetTempText(text);
}

void CVelorinDlg::ShowError(const QString& text)
{
    SetStatusTempText(text);
    m_lastError = text;
    // Play-and-quit runs with nobody at the screen, often without a screen at all: the whole
    // text goes to the console, and nothing waits for an answer.
    if (m_transport.GetQuitWhenClosed()) {
        std::fprintf(stderr, "velorin: %s\n", qPrintable(text));
        m_printedError = text;
        return;
    }
    m_prompts.ShowError(text);
}

void CVelorinDlg::ShowStatusProgress(const QString& text)
{
    // Straight onto the strip; the permanent text stays what it was.
    m_status->setText(text);
}

void CVelorinDlg::SetSliderRange(int maximum)
{
    m_settingSlider = true;
    m_slider->setRange(0, maximum);
    m_settingSlider = false;
}

void CVelorinDlg::SetSliderPosition(int position)
{
    // The knob stays under the mouse while the user drags it.
    if (m_slider->isSliderDown())
        return;
    m_settingSlider = true;
    m_slider->setValue(position);
    m_settingSlider = false;
}

void CVelorinDlg::SetSliderScale(int tickFrequency, int lineSize, int pageSize)
{
    m_slider->setTickInterval(tickFrequency);
    m_slider->setSingleStep(lineSize);
    m_slider->setPageStep(pageSize);
}

void CVelorinDlg::EndProgram()
{
    CloseDecided();
}

void CVelorinDlg::RecordingReplacedDocument()
{
    m_documents.BecomeUntitled();
}

void CVelorinDlg::EndProgramFailed(const QString& reason)
{
    // Started to play and quit, most likely without a screen: say why on the console, once.
    if (reason != m_printedError)
        std::fprintf(stderr, "velorin: %s\n", qPrintable(reason));
    m_exitCode = 1;
    CloseDecided();
}

void CVelorinDlg::CloseDecided()
{
    m_closeDecided = true;
    // Also a window hidden in the notification area: the application ends on Closed().
    close();
}

void CVelorinDlg::EnableMainWindow(bool enable)
{
    setEnabled(enable);
}

void CVelorinDlg::PumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CVelorinDlg::closeEvent(QCloseEvent* event)
{
    // A timing tool (busy) or a load or save (window disabled) lets events through while it
    // copies; saving now would read the working file under the copy's feet.
    if (m_transport.GetState() == STATE_BUSY || !isEnabled()) {
        event->ignore();
        return;
    }
    if (!m_closeDecided && !m_documents.QueryEndProgram()) {
        event->ignore();
        return;
    }
    m_closeDecided = true;
    QMainWindow::closeEvent(event);
    emit Closed();
}

bool CVelorinDlg::OnFileNew()
{
    // False also when the user declined the question, which the command's handler cannot say.
    return IsCommandEnabled(ID_FILE_NEW) && m_documents.OnFileNew();
}

void CVelorinDlg::OnFileOpen()
{
    RunCommand(ID_FILE_OPEN);
}

void CVelorinDlg::OnFileSave()
{
    RunCommand(ID_FILE_SAVE);
}

void CVelorinDlg::OnFileSaveAs()
{
    RunCommand(ID_FILE_SAVE_AS);
}

void CVelorinDlg::OnRecent(int id)
{
    RunCommand(id);
}

void CVelorinDlg::OnImport()
{
    RunCommand(ID_FILE_IMPORT);
}

void CVelorinDlg::OnExport()
{
    RunCommand(ID_FILE_EXPORT);
}

void CVelorinDlg::OnExit()
{
    if (m_transport.GetState() == STATE_BUSY)
        return;
    if (isEnabled() && m_documents.QueryEndProgram())
        CloseDecided();
}

// The transport buttons call these directly; the engine checks each rule itself.
void CVelorinDlg::OnPlay()
{
    RunCommand(ID_PLAY);
}

void CVelorinDlg::OnStop()
{
    RunCommand(ID_STOP);
}

void CVelorinDlg::OnRecord()
{
    RunCommand(ID_RECORD);
}

void CVelorinDlg::OnRewind()
{
    RunCommand(ID_REWIND);
}

void CVelorinDlg::OnFastForward()
{
    RunCommand(ID_FAST_FORWARD);
}

void CVelorinDlg::OnPlayStop()
{
    RunCommand(ID_PLAY_STOP);
}

void CVelorinDlg::OnMoveBack()
{
    RunCommand(ID_MOVE_BACK);
}

void CVelorinDlg::OnMoveForward()
{
    RunCommand(ID_MOVE_FORWARD);
}

void CVelorinDlg::OnPageBack()
{
    RunCommand(ID_PAGE_BACK);
}

void CVelorinDlg::OnPageForward()
{
    RunCommand(ID_PAGE_FORWARD);
}

void CVelorinDlg::OnSerialDevice()
{
    if (!m_transport.CanChangeDevice())
        return;
    DeviceChoice choice { m_transport.GetPort(), m_transport.GetBaud(), m_transport.GetDataBits(),
        m_transport.GetParity(), m_transport.GetStopBits(), m_serialPort.GetFlowControl() };
    if (!m_runDeviceDialog || !m_runDeviceDialog(choice))
        return;
    m_serialPort.SetFlowControl(choice.flowControl);
    m_transport.OnSerialDeviceAccepted(
        choice.port, choice.baud, choice.dataBits, choice.parity, choice.stopBits);
    ShowVirtualPort();
}

void CVelorinDlg::ShowVirtualPort()
{
    delete m_peerNotifier;
    m_peerNotifier = nullptr;
    if (m_transport.GetPort() != QLatin1String(VIRTUAL_PORT_NAME)) {
        m_serialPort.ReleaseVirtualPort();
        return;
    }
    QString error;
    const QString path = m_serialPort.MakeVirtualPort(&error);
    if (path.isEmpty()) {
        SetStatusText(QStringLiteral("Cannot create the virtual port: ") + error);
        return;
    }
    if (m_serialPort.PeerWatchFd() >= 0) {
        m_peerNotifier = new QSocketNotifier(m_serialPort.PeerWatchFd(), QSocketNotifier::Read, this);
        connect(m_peerNotifier, &QSocketNotifier::activated, this, &CVelorinDlg::OnPeerChanged);
    }
    m_serialPort.UpdatePeer();
    ShowVirtualPortText();
    SetStatusText(QStringLiteral("Virtual port: ") + path);
}

void CVelorinDlg::SetUseRecordedLine(bool use)
{
    m_useRecordedLine = use;
    ApplyRecordedLine();
}

void CVelorinDlg::ApplyRecordedLine()
{
    if (m_transport.GetState() == STATE_PLAYING)
        return;
    const VelorinHeader& header = m_documents.GetHeader();
    VelorinLineSettings line;
    line.baud = 0;
    // Only the low byte of the stored parity reaches the port: that is what a recording keeps.
    const bool sameAsDevice = header.lineSettings.baud == static_cast<uint32_t>(m_transport.GetBaud())
        && header.lineSettings.dataBits == m_transport.GetDataBits()
        && header.lineSettings.parity == (m_transport.GetParity() & 0xFF)
        && header.lineSettings.stopBits == m_transport.GetStopBits();
    if (m_useRecordedLine && !m_deviceLineGiven && header.hasLineSettings && header.lineSettings.baud != 0
        && !sameAsDevice)
        line = header.lineSettings;
    const VelorinLineSettings& now = m_transport.GetPlayLine();
    if (line.baud == now.baud && (line.baud == 0 || line == now))
        return;
    m_transport.SetPlayLine(line);
    if (m_serialPort.VirtualPortPath().isEmpty())
        SetLcdText(m_transport.FormatDeviceText());
    else
        ShowVirtualPortText();
}

void CVelorinDlg::ShowVirtualPortText()
{
    // The name alone tells the other software nothing: the LCD shows where to connect, and
    // whether a program is connected.
    const QString path = m_serialPort.VirtualPortPath();
    if (path.isEmpty())
        return;
    QString text = path + QLatin1Char(':') + m_transport.FormatLineSettings();
    if (m_serialPort.PeerWatchFd() >= 0)
        text += m_serialPort.IsPeerOpen() ? QStringLiteral(" open") : QStringLiteral(" not open");
    SetLcdText(text);
}

void CVelorinDlg::OnPeerChanged()
{
    m_serialPort.UpdatePeer();
    ShowVirtualPortText();
    m_transport.OnPeerChanged();
    UpdateCommandStates();
}

void CVelorinDlg::OnCopyVirtualPortPath()
{
    const QString path = m_serialPort.VirtualPortPath();
    if (path.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(path);
    SetStatusTempText(QStringLiteral("Copied ") + path);
}

void CVelorinDlg::OnLoop()
{
    RunCommand(ID_LOOP);
}

void CVelorinDlg::OnAlwaysOnTop()
{
    RunCommand(ID_ALWAYS_ON_TOP);
}

void CVelorinDlg::OnStretchTime()
{
    RunCommand(ID_STRETCH_TIME);
}

void CVelorinDlg::OnTrimEmptyData()
{
    RunCommand(ID_TRIM_EMPTY_DATA);
}

void CVelorinDlg::OnExtractSegment()
{
    RunCommand(ID_EXTRACT_SEGMENT);
}

void CVelorinDlg::OnHelpContents()
{
    const QString page = FindHelpPage();
    if (page.isEmpty()) {
        m_showMessage(QStringLiteral("Failed to launch help."));
        return;
    }
    // Without a browser the page still shows, in a window of our own.
    if (!m_openUrl(QUrl::fromLocalFile(page)) && !ShowShippedPage(page))
        m_showMessage(QStringLiteral("Failed to launch help."));
}

void CVelorinDlg::OnWebsite()
{
    const QString address = QString::fromUtf8(VELORIN_HOME_PAGE);
    if (!IsPlaceholderAddress(address)) {
        m_openUrl(QUrl(address));
        return;
    }
    const QString readme = FindShippedDocument(QStringLiteral("README.md"));
    if (!readme.isEmpty())
        ShowShippedPage(readme);
}

bool CVelorinDlg::ShowShippedPage(const QString& path)
{
    if (m_helpWindow == nullptr) {
        m_helpWindow = new CHelpWindow(this);
        PlaceNear(*m_helpWindow, *this, m_helpWindow->size());
    }
    KeepOnScreen(*m_helpWindow);
    return m_helpWindow->ShowPage(path);
}

void CVelorinDlg::OnAbout()
{
    CAboutDialog about(this);
    about.exec();
}

bool CVelorinDlg::CanAddMarker() const
{
    // While recording too: a marker set as something happens is what it is for.
    return m_transport.GetWorkingFile() != nullptr && m_transport.GetState() != STATE_BUSY;
}

bool CVelorinDlg::CanJumpToMarker() const
{
    return m_transport.CanSeek() && !m_transport.GetRecording().GetMarkers().empty();
}

void CVelorinDlg::OnAddMarker()
{
    AddMarkerAt(m_transport.GetPosition());
}

void CVelorinDlg::AddMarkerAt(double seconds)
{
    if (!CanAddMarker())
        return;
    QString text;
    if (!m_prompts.GetMarkerText(seconds, text))
        return;
    m_transport.GetRecording().AddMarker(seconds, text.toStdString());
    SetModified(true);
    SetStatusTempText(QStringLiteral("Marker added at %1 s.").arg(seconds, 0, 'f', 3));
    UpdateTimeline();
    if (m_dataWindow != nullptr)
        m_dataWindow->MarkersChanged();
}

void CVelorinDlg::JumpToMarker(bool forward)
{
    if (!CanJumpToMarker())
        return;
    const CRecording& recording = m_transport.GetRecording();
    const double position = m_transport.GetPosition();
    const int marker = forward ? recording.NextMarker(position) : recording.PreviousMarker(position);
    if (marker < 0) {
        SetStatusTempText(forward ? QStringLiteral("No marker after the position.")
                                  : QStringLiteral("No marker before the position."));
        return;
    }
    const CRecording::Marker& found = recording.GetMarkers()[static_cast<size_t>(marker)];
    SeekTo(found.time);
    SetStatusTempText(QStringLiteral("Marker: ") + QString::fromStdString(found.text));
}
