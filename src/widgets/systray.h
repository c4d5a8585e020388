#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QMenu;
class QWidget;

// What the tray asks of its owner, the main window. The tray menu's states follow the owner's
// own command rules, as its menu bar does, and a command the tray does not handle itself goes
// to the owner as if chosen in its menu.
class ISysTrayOwner {
public:
    virtual ~ISysTrayOwner() = default;
    // The owner's update rule for command: true when the command is enabled now.
    virtual bool IsCommandEnabled(int command) = 0;
    // Carries out command (the tray's Exit); returns whether the owner handled it.
    virtual bool OnCommand(int command) = 0;
};

// The program's icon in the desktop's notification area. A left click brings the owner window
// forward, a double click hides or shows it, and the context menu offers "Show/Hide Settings"
// and "Exit". The picture and the tip are set once.
class CSysTray : public QObject {
    Q_OBJECT

public:
    static constexpr int TRAY_ICON_ID = 10000;
    static constexpr int MAX_TIP_LENGTH = 63;

    // The owner's command ids for the two items. The tray handles Show/Hide itself, but asks
    // the owner's rule for that id whether the item is enabled; Exit goes to the owner.
    struct CommandIds {
        int showHide;
        int exit;
    };

    explicit CSysTray(const CommandIds& ids, QObject* parent = nullptr);
    ~CSysTray() override;

    // Shows the icon with the owner's title at this moment as its tip. Returns false, and
    // creates nothing, when the desktop has no notification area: the owner must then minimise
    // instead of hiding, or its window could not come back.
    bool Create(const QString& iconPath, QWidget* owner, ISysTrayOwner* commands);
    bool IsCreated() const { return m_trayIcon != nullptr; }

    bool AddIcon();
    bool RemoveIcon();
    // A null icon changes nothing and returns false.
    bool SetIcon(const QIcon& icon);
    QIcon GetIcon() const { return m_hIcon; }
    QString GetTip() const;
    QMenu* GetMenu() const { return m_menu.get(); }

    // What the notification area reports about the mouse.
    void OnTrayNotification(QSystemTrayIcon::ActivationReason reason);
    // Asks the owner's rules for the state of each menu item; runs before the menu shows.
    void UpdateMenuStates();
    void OnShowHide();
    // A command chosen in the tray menu: Show/Hide is handled here, anything else goes to the
    // owner. Returns whether someone handled it.
    bool OnCommand(int command);

protected:
    virtual bool IsTrayAvailable() const;

private:
    void ShowOwnerRestored();

    CommandIds m_ids;
    QString m_iconPath;
    QIcon m_hIcon;
    QPointer<QWidget> m_owner;
    ISysTrayOwner* m_commands = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_showHideAction = nullptr;
    QAction* m_exitAction = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
};
