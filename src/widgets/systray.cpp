/*
 * Puts the program's icon and a two-item menu into the desktop's notification area and routes what
 * the user does there to an owner window and its command rules. Create keeps the icon path, the
 * owner window and the command interface, then builds the menu. Each action carries the owner's
 * command id as its data, and choosing it calls OnCommand. Opening the menu, or a context
 * activation, calls UpdateMenuStates, which asks the owner's IsCommandEnabled for each item.
 * Clicks and double clicks reach OnTrayNotification, and every path that shows the owner again
 * goes through ShowOwnerRestored.
 */
#include "systray.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

CSysTray::CSysTray(const CommandIds& ids, QObject* parent)
    : QObject(parent)
    , m_ids(ids)
{
}

CSysTray::~CSysTray()
{
    // When Create never made an icon, RemoveIcon just returns false, so destroying an uncreated
    // tray is harmless.
    RemoveIcon();
}

bool CSysTray::Create(const QString& iconPath, QWidget* owner, ISysTrayOwner* commands)
{
    m_iconPath = iconPath;
    m_owner = owner;
    m_commands = commands;
    // A second Create keeps the existing menu and icon but has already taken the new owner,
    // commands and path above; it does not refresh the tip, because it returns before AddIcon.
    if (m_trayIcon)
        return true;
    // Without a notification area nothing is built and m_trayIcon stays null, so every later call
    // returns false or does nothing.
    if (!IsTrayAvailable())
        return false;

    m_menu = std::make_unique<QMenu>();
    m_showHideAction = m_menu->addAction(QStringLiteral("Show/Hide Settings"));
    m_menu->addSeparator();
    m_exitAction = m_menu->addAction(QStringLiteral("Exit"));
    // The id in the action's data is what both OnCommand and UpdateMenuStates use to ask the owner
    // about that item.
    m_showHideAction->setData(m_ids.showHide);
    m_exitAction->setData(m_ids.exit);
    for (QAction* action : { m_showHideAction, m_exitAction }) {
        connect(action, &QAction::triggered, this, [this, action] { OnCommand(action->data().toInt()); });
    }
    // The states are refreshed just before the menu appears, so they match the owner's rules at
    // that moment.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &CSysTray::UpdateMenuStates);

    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    // The icon only refers to the menu, which m_menu owns. m_trayIcon is declared after m_menu, so
    // it is destroyed first.
    m_trayIcon->setContextMenu(m_menu.get());
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, &CSysTray::OnTrayNotification);
    return AddIcon();
}

bool CSysTray::AddIcon()
{
    if (!m_trayIcon)
        return false;
    // Each call reloads the picture from m_iconPath, which replaces any icon that SetIcon gave.
    m_hIcon = QIcon(m_iconPath);
    m_trayIcon->setIcon(m_hIcon);
    if (m_owner) {
        QString tip = m_owner->windowTitle();
        // Drops the window title's modification placeholder, so "Velorin - a.ser[*]" becomes
        // "Velorin - a.ser", and then cuts the tip to 63 characters.
        tip.remove(QStringLiteral("[*]"));
        m_trayIcon->setToolTip(tip.left(MAX_TIP_LENGTH));
    }
    m_trayIcon->show();
    return true;
}

bool CSysTray::RemoveIcon()
{
    if (!m_trayIcon)
        return false;
    // The icon is hidden, not destroyed, so AddIcon can show it again.
    m_trayIcon->hide();
    return true;
}

bool CSysTray::SetIcon(const QIcon& icon)
{
    if (icon.isNull())
        return false;
    // The icon is kept even when no tray exists, so GetIcon returns it; the call still reports
    // false.
    m_hIcon = icon;
    if (!m_trayIcon)
        return false;
    m_trayIcon->setIcon(icon);
    return true;
}

QString CSysTray::GetTip() const
{
    return m_trayIcon ? m_trayIcon->toolTip() : QString();
}

void CSysTray::OnTrayNotification(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        // The notification area opens the menu itself; its states must be current.
        UpdateMenuStates();
        break;
    case QSystemTrayIcon::Trigger:
        // Only brings a window forward; a hidden one stays hidden.
        if (m_owner && m_owner->isVisible() && !m_owner->isMinimized()) {
            m_owner->raise();
            m_owner->activateWindow();
        }
        break;
    case QSystemTrayIcon::DoubleClick:
        if (m_owner) {
            if (m_owner->isVisible())
                m_owner->hide();
            else
                ShowOwnerRestored();
        }
        break;
    default:
        break;
    }
}

void CSysTray::UpdateMenuStates()
{
    if (!m_menu)
        return;
    for (QAction* action : m_menu->actions()) {
        // Separators carry no command id to ask about.
        if (action->isSeparator())
            continue;
        // Without rules an item keeps its state.
        if (m_commands)
            action->setEnabled(m_commands->IsCommandEnabled(action->data().toInt()));
    }
}

void CSysTray::OnShowHide()
{
    if (!m_owner)
        return;
    if (m_owner->isVisible())
        m_owner->hide();
    else
        ShowOwnerRestored();
}

bool CSysTray::OnCommand(int command)
{
    if (command == m_ids.showHide) {
        // A menu shown from an older state may still offer the item; the rule has the last word.
        if (!m_commands || m_commands->IsCommandEnabled(m_ids.showHide))
            OnShowHide();
        return true;
    }
    // Every id other than Show/Hide, Exit included, goes to the owner; with no owner interface the
    // command counts as unhandled.
    return m_commands ? m_commands->OnCommand(command) : false;
}

bool CSysTray::IsTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CSysTray::ShowOwnerRestored()
{
    // Clears only the minimised bit, so a maximised or full-screen state comes back as it was.
    m_owner->setWindowState(m_owner->windowState() & ~Qt::WindowMinimized);
    m_owner->show();
    m_owner->raise();
    m_owner->activateWindow();
}
