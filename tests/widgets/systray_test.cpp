/*
 * Tests CSysTray against a real window and a fake ISysTrayOwner. CTestTray reports a notification
 * area, so Create can succeed on the offscreen platform, which has none; the plain CSysTray is
 * used only to show that Create fails there. Create takes the icon, the window whose title becomes
 * the tip, and the owner, any of which may be null. Menu items are enabled from the owner's
 * IsCommandEnabled when the menu is about to show or a context notification arrives. Show/Hide is
 * handled by the tray on the window, and other commands are passed to the owner's OnCommand.
 */
#include "resources.h"
#include "systray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// The main window's ids: Show/Hide follows its Stop command, Exit is its Exit.
constexpr CSysTray::CommandIds IDS { 32774, 32771 };

// A desktop with a notification area, which the offscreen platform lacks.
class CTestTray : public CSysTray {
public:
    CTestTray()
        : CSysTray(IDS)
    {
    }

protected:
    bool IsTrayAvailable() const override { return true; }
};

// The main window's side: command rules and the commands it carries out.
class FakeOwner : public ISysTrayOwner {
public:
    // Commands with no entry count as enabled.
    std::map<int, bool> rules;
    // Every command passed on, in order.
    std::vector<int> commands;
    // What OnCommand reports back to the tray.
    bool answer = true;

    bool IsCommandEnabled(int command) override
    {
        const auto it = rules.find(command);
        return it == rules.end() ? true : it->second;
    }
    bool OnCommand(int command) override
    {
        commands.push_back(command);
        return answer;
    }
};

class SysTrayTest : public ::testing::Test {
protected:
    // The window is shown and exposed first, so that Show/Hide starts from a visible window.
    void SetUp() override
    {
        m_window.setWindowTitle("Velorin");
        m_window.resize(200, 100);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // Null when no menu action has that text.
    QAction* Item(const QString& text)
    {
        for (QAction* action : m_tray.GetMenu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    QWidget m_window;
    FakeOwner m_owner;
    // Declared last, the tray is destroyed before the window and the owner.
    CTestTray m_tray;
};

TEST(SysTrayAvailabilityTest, NoNotificationAreaCreatesNothing)
{
    // A precondition: the offscreen platform has no notification area.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // offscreen
    QWidget window;
    FakeOwner owner;
    CSysTray tray(IDS);
    EXPECT_FALSE(tray.Create(ICON_PROGRAM, &window, &owner));
    EXPECT_FALSE(tray.IsCreated());
    EXPECT_EQ(tray.GetMenu(), nullptr);
    EXPECT_EQ(tray.GetTip(), QString());
}

TEST_F(SysTrayTest, IconTipAndMenu)
{
    ASSERT_TRUE(m_tray.Create(ICON_PROGRAM, &m_window, &m_owner));
    EXPECT_TRUE(m_tray.IsCreated());
    EXPECT_FALSE(m_tray.GetIcon().isNull());
    EXPECT_EQ(m_tray.GetTip(), "Velorin");
    // The tip is taken once: a later title (a loaded file) does not reach it.
    m_window.setWindowTitle("recording.ser - Velorin");
    EXPECT_EQ(m_tray.GetTip(), "Velorin");

    const QList<QAction*> items = m_tray.GetMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Show/Hide Settings");
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "Exit");

    // A null icon is refused and the earlier icon is kept.
    EXPECT_FALSE(m_tray.SetIcon(QIcon()));
    EXPECT_FALSE(m_tray.GetIcon().isNull());
}

TEST_F(SysTrayTest, TipIsCutTo63Characters)
{
    const struct {
        int titleLength;
        int tipLength;
    } cases[] = { { 70, 63 }, { 64, 63 }, { 63, 63 }, { 10, 10 } };
    for (const auto& c : cases) {
        QWidget window;
        window.setWindowTitle(QString(c.titleLength, 'a'));
        CTestTray tray;
        ASSERT_TRUE(tray.Create(ICON_PROGRAM, &window, nullptr));
        EXPECT_EQ(tray.GetTip(), QString(c.tipLength, 'a')) << c.titleLength;
    }
    CTestTray ownerless;
    ASSERT_TRUE(ownerless.Create(ICON_PROGRAM, nullptr, nullptr));
    // With no window there is no title, so the tip is empty.
    EXPECT_EQ(ownerless.GetTip(), QString());
}

TEST_F(SysTrayTest, MenuStatesFollowTheOwnersRules)
{
    ASSERT_TRUE(m_tray.Create(ICON_PROGRAM, &m_window, &m_owner));
    // Transport idle: the owner's Stop rule disables the item that shares its id.
    m_owner.rules[IDS.showHide] = false;
    // Emitting aboutToShow stands in for opening the menu and makes the tray refresh the item
    // states.
    emit m_tray.GetMenu()->aboutToShow();
    EXPECT_FALSE(Item("Show/Hide Settings")->isEnabled());
    EXPECT_TRUE(Item("Exit")->isEnabled());

    // Playing or recording.
    m_owner.rules[IDS.showHide] = true;
    // A context notification refreshes the item states too.
    m_tray.OnTrayNotification(QSystemTrayIcon::Context);
    EXPECT_TRUE(Item("Show/Hide Settings")->isEnabled());
    EXPECT_TRUE(Item("Exit")->isEnabled());
}

TEST_F(SysTrayTest, ShowHideTogglesTheWindowWithoutReachingTheOwner)
{
    ASSERT_TRUE(m_tray.Create(ICON_PROGRAM, &m_window, &m_owner));
    Item("Show/Hide Settings")->trigger();
    EXPECT_FALSE(m_window.isVisible());
    Item("Show/Hide Settings")->trigger();
    EXPECT_TRUE(m_window.isVisible());
    // It is the tray's own command, never the owner's Stop.
    EXPECT_TRUE(m_owner.commands.empty());

    // A stale menu cannot get past the rule.
    m_owner.rules[IDS.showHide] = false;
    // Reported as handled, but the window stays as it was, because the rule is now false.
    EXPECT_TRUE(m_tray.OnCommand(IDS.showHide));
    EXPECT_TRUE(m_window.isVisible());
}

TEST_F(SysTrayTest, OtherCommandsGoToTheOwner)
{
    ASSERT_TRUE(m_tray.Create(ICON_PROGRAM, &m_window, &m_owner));
    Item("Exit")->trigger();
    EXPECT_EQ(m_owner.commands, std::vector<int>({ IDS.exit }));
    m_owner.answer = false;
    // The owner's answer is passed straight back; with no owner the result is false.
    EXPECT_FALSE(m_tray.OnCommand(IDS.exit));

    CTestTray ownerless;
    ASSERT_TRUE(ownerless.Create(ICON_PROGRAM, nullptr, nullptr));
    EXPECT_FALSE(ownerless.OnCommand(IDS.exit));
}

TEST_F(SysTrayTest, MouseOnTheIcon)
{
    ASSERT_TRUE(m_tray.Create(ICON_PROGRAM, &m_window, &m_owner));

    // A single click on an already visible window leaves it visible; a double click hides it.
    m_tray.OnTrayNotification(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(m_window.isVisible());

    m_tray.OnTrayNotification(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(m_window.isVisible());

    // A single click does not bring a hidden window back.
    m_tray.OnTrayNotification(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(m_window.isVisible());
    m_tray.OnTrayNotification(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(m_window.isVisible());

    // Hidden while minimised, it comes back restored.
    m_window.setWindowState(Qt::WindowMinimized);
    // A double click shows the window again, out of its minimised state, without going through the
    // owner.
    m_tray.OnTrayNotification(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_FALSE(m_window.isMinimized());
    EXPECT_TRUE(m_owner.commands.empty());
}

TEST_F(SysTrayTest, OwnerGoneFirstIsHarmless)
{
    // The window is deleted while the tray still has it; later notifications and Show/Hide must
    // still return, with OnCommand reporting the command as handled.
    auto* window = new QWidget;
    CTestTray tray;
    ASSERT_TRUE(tray.Create(ICON_PROGRAM, window, nullptr));
    delete window;
    tray.OnTrayNotification(QSystemTrayIcon::DoubleClick);
    tray.OnTrayNotification(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray.OnCommand(IDS.showHide));
}

} // namespace
