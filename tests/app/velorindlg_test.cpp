/*
 * Checks the main window CVelorinDlg from the user's side. This covers its title, menus and keys,
 * and the rules that enable each command. It covers the transport as keys, slider and menu drive
 * it, the status strip, the device and virtual port, help and error reporting, theme-aware
 * pictures and the placement of child windows. Most checks use WindowFixture's window and prompts.
 * Those that play or record open a PtyPair, point the transport at its slave path and read what
 * arrives at the master side. Waiting goes through QTest::qWaitFor, directly or in StatusBecomes
 * and local loops, so the worker's notifications and the window's timers get to run. Free
 * functions for the title, placement, help text and address check are checked directly with tables
 * of cases.
 */
#include "aboutdialog.h"
#include "datawindow.h"
#include "dialogstatusbar.h"
#include "helpwindow.h"
#include "lcddisplay.h"
#include "ptypair.h"
#include "resources.h"
#include "serialdevice.h"
#include "userprompts.h"
#include "velorindlg.h"
#include "velorintempfile.h"
#include "velorinwriter.h"
#include "version.h"
#include "windowfixture.h"
#include "windowplacement.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

// Waits for the status strip to show `text`. Qt's own waiting macros only return from the test
// when they time out, which GoogleTest counts as a pass.
::testing::AssertionResult StatusBecomes(CVelorinDlg& window, const QString& text)
{
    // Keeps processing events for up to 5000 ms and returns as soon as the strip shows the text; a
    // failure names what the strip showed instead.
    if (QTest::qWaitFor([&] { return window.Status().text() == text; }, 5000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "the status strip shows \"" << window.Status().text().toStdString() << "\", not \""
        << text.toStdString() << "\"";
}

// Adds helpers to WindowFixture, whose `window` and `prompts` every check here uses.
class WindowTest : public WindowFixture {
protected:
    // Lets the window's timer and the worker's notifications run until `count` bytes arrived.
    static std::string ReceiveAtPeer(PtyPair& pty, size_t count)
    {
        std::string got;
        // At most 250 rounds of 20 ms, about five seconds; each round asks the master side only
        // for the bytes still missing.
        for (int i = 0; i < 250 && got.size() < count; ++i) {
            QTest::qWait(20);
            got += pty.ReadMaster(count - got.size(), 5);
        }
        return got;
    }

    static void Hover(QMenu* menu, QAction* action)
    {
        // Putting the mouse on the item's centre highlights it as a user's hover does, which makes
        // the menu report the item as hovered.
        QTest::mouseMove(menu, menu->actionGeometry(action).center());
    }

    void ShowActive()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        // Key clicks go to the active window, so the check stops here if the window never becomes
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A recording of `length` seconds: one data record at 0 and the end marker.
    void FillRecording(double length)
    {
        CVelorinTempFile* file = window->Transport().GetWorkingFile();
        CSerialRecord data(0.0, "abc", 3);
        // The end record carries no data; its time is the recording's length.
        CSerialRecord end(length, nullptr, 0);
        file->Write(&data);
        file->Write(&end);
        // The length, the slider range and the command states are set here after the writes, not
        // read back from the file.
        window->Transport().SetLength(length);
        window->Transport().UpdateSlider();
        window->UpdateCommandStates();
    }
};

TEST(WindowTitle, FollowsFileNameAndModifiedFlag)
{
    struct Case {
        const char* fileName;
        bool modified;
        const char* title;
    };
    const Case cases[] = {
        { "", false, "Velorin - untitled.ser" },
        { "", true, "Velorin - untitled.ser*" },
        { "/home/ann/data/track1.ser", true, "Velorin - track1.ser*" },
        { "/home/ann/data/track1.ser", false, "Velorin - track1.ser" },
        { "track1.ser", false, "Velorin - track1.ser" },
        { "/home/ann/data/", true, "Velorin - *" },
        { "/a b/c\\d.ser", false, "Velorin - c\\d.ser" },
        { "C:\\data\\track1.ser", false, "Velorin - C:\\data\\track1.ser" },
    };
    // The name after the last '/' follows the dash, plus a star when modified. A trailing '/'
    // leaves an empty name, so only the star follows. Backslashes are not separators, so a
    // drive-letter path stays whole.
    for (const Case& c : cases)
        EXPECT_EQ(MakeWindowTitle(QString::fromUtf8(c.fileName), c.modified), QString::fromUtf8(c.title))
            << c.fileName << " " << c.modified;
}

TEST(WindowTitle, CaptionUntilFirstSetModifiedThenOneStar)
{
    CountingPrompts prompts;
    CVelorinDlg window(&prompts);
    // Before the first SetModified the title is the program's name alone.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velorin"));
    window.SetModified(true);
    // Setting the flag twice still gives a single star.
    window.SetModified(true);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velorin - untitled.ser*"));
    EXPECT_TRUE(window.IsModified());
    window.SetModified(false);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velorin - untitled.ser"));
}

TEST_F(WindowTest, MenuItemsCarryTheirTextsIdsKeysAndPictures)
{
    struct Item {
        int id;
        const char* text;
        QKeySequence key;
    };
    const Item items[] = {
        { 57600, "New\tCtrl+N", QKeySequence(Qt::CTRL | Qt::Key_N) },
        { 57601, "Open ...\tCtrl+O", QKeySequence(Qt::CTRL | Qt::Key_O) },
        { 57603, "Save\tCtrl+S", QKeySequence(Qt::CTRL | Qt::Key_S) },
        { 32789, "Save as ...\tCtrl+Shift+S", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S) },
        { 32791, "Import ...", QKeySequence() },
        { 32792, "Export ...", QKeySequence() },
        { 32771, "Exit\tAlt+F4", QKeySequence(Qt::ALT | Qt::Key_F4) },
        { 32773, "Play\tCtrl+P", QKeySequence(Qt::CTRL | Qt::Key_P) },
        { 32774, "Stop\tEsc", QKeySequence(Qt::Key_Escape) },
        { 32775, "Fast forward\t>", QKeySequence(Qt::Key_Greater) },
        { 32776, "Rewind\t<", QKeySequence(Qt::Key_Less) },
        { 32777, "Record\tCtrl+R", QKeySequence(Qt::CTRL | Qt::Key_R) },
        { 32802, "Data\tCtrl+T", QKeySequence(Qt::CTRL | Qt::Key_T) },
        { ID_ADD_MARKER, "Add marker ...\tCtrl+F2", QKeySequence(Qt::CTRL | Qt::Key_F2) },
        { ID_NEXT_MARKER, "Next marker\tF2", QKeySequence(Qt::Key_F2) },
        { ID_PREVIOUS_MARKER, "Previous marker\tShift+F2", QKeySequence(Qt::SHIFT | Qt::Key_F2) },
        { 32778, "Serial device ...\tCtrl+D", QKeySequence(Qt::CTRL | Qt::Key_D) },
        { 32803, "Copy virtual port path", QKeySequence() },
        { 32779, "Loop playback", QKeySequence() },
        { 32780, "Window always on top", QKeySequence() },
        { ID_PRECISE_TIMING, "Precise timing", QKeySequence() },
        { ID_USE_RECORDED_LINE, "Use the recording's line settings", QKeySequence() },
        { 32793, "Stretch/Compress Time ...", QKeySequence() },
        { 32794, "Trim empty data", QKeySequence() },
        { 32795, "Extract segment ...", QKeySequence() },
        { 32784, "Contents ...\tF1", QKeySequence(Qt::Key_F1) },
        { 32785, "Open Velorin website ...", QKeySequence() },
        { 32772, "About ...", QKeySequence() },
        // Keys without a menu item.
        { 32790, "", QKeySequence(Qt::Key_Space) },
        { 32797, "", QKeySequence(Qt::Key_Left) },
        { 32799, "", QKeySequence(Qt::Key_PageUp) },
        { 32800, "", QKeySequence(Qt::Key_PageDown) },
        { 32801, "", QKeySequence(Qt::Key_Right) },
    };
    for (const Item& item : items) {
        QAction* action = window->Action(item.id);
        ASSERT_NE(action, nullptr) << item.id;
        // The designed text, with the mnemonic marks of the keyboard taken out.
        EXPECT_EQ(QString(action->text()).remove(QLatin1Char('&')), QString::fromLatin1(item.text))
            << item.id;
        // The command ID is kept in each action's data, which is how the layout check below
        // identifies items.
        EXPECT_EQ(action->data().toInt(), item.id);
        EXPECT_EQ(action->shortcut(), item.key) << item.id;
        // The key shows as the platform spells it ("Esc", not "<ESC>").
        if (action->text().contains('\t')) {
            // The part after the tab must be the key in the platform's own spelling, the same as
            // the action's shortcut.
            EXPECT_EQ(action->text().section('\t', 1), item.key.toString(QKeySequence::NativeText))
                << item.id;
        }
        // With a window context the key works wherever focus is inside the window.
        EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut) << item.id;
    }
    // Every command that MenuPictures lists must carry an icon.
    for (const MenuPicture& picture : MenuPictures())
        EXPECT_FALSE(window->Action(picture.command)->icon().isNull()) << picture.command;

    // The drop-downs in their order, each item in its place.
    const QList<QAction*> bar = window->menuBar()->actions();
    ASSERT_EQ(bar.size(), 7);
    const char* titles[] = { "File", "Play", "View", "Options", "Tools", "Markers", "Help" };
    // In each row, 0 is a separator, -1 the Open Recent submenu and -2 any submenu (the Speed
    // list, read below); every other value is a command ID.
    const std::vector<std::vector<int>> layout = {
        { 57600, 0, 57601, -1, 57603, 32789, 0, 32791, 32792, 0, 32771 },
        { 32773, 32774, 0, 32775, 32776, 0, 32777 },
        { 32802 },
        { 32778, 32803, 0, 32779, 32780, 0, ID_PRECISE_TIMING, ID_USE_RECORDED_LINE, -2 },
        { 32793, 32794, 32795 },
        { ID_ADD_MARKER, ID_NEXT_MARKER, ID_PREVIOUS_MARKER },
        { 32784, 32785, 0, 32772 },
    };
    for (int m = 0; m < 7; ++m) {
        EXPECT_EQ(PlainMenuText(bar[m]->text()), QString::fromLatin1(titles[m]));
        const QList<QAction*> actions = bar[m]->menu()->actions();
        ASSERT_EQ(actions.size(), int(layout[m].size())) << titles[m];
        for (size_t i = 0; i < layout[m].size(); ++i) {
            const int expected = layout[m][i];
            if (expected == 0)
                EXPECT_TRUE(actions[i]->isSeparator());
            else if (expected == -1)
                EXPECT_EQ(actions[i]->menu(), window->RecentMenu());
            else if (expected == -2)
                ASSERT_NE(actions[i]->menu(), nullptr);
            else
                EXPECT_EQ(actions[i]->data().toInt(), expected);
        }
    }
    // Options > Speed, slowest first, the current speed checked.
    const QList<QAction*> speeds = bar[3]->menu()->actions().back()->menu()->actions();
    const QStringList speedTexts = { "0.25x", "0.5x", "1x", "2x", "4x", "8x" };
    ASSERT_EQ(speeds.size(), speedTexts.size());
    for (int i = 0; i < speeds.size(); ++i) {
        EXPECT_EQ(speeds[i]->text(), speedTexts[i]);
        // Worked: the sixth entry, "8x", carries ID_SPEED_FIRST + 5.
        EXPECT_EQ(speeds[i]->data().toInt(), ID_SPEED_FIRST + i);
    }
    window->UpdateCommandStates();
    // At start the speed is 1x, index 2, and precise timing is on.
    EXPECT_TRUE(speeds[2]->isChecked());
    EXPECT_TRUE(window->Action(ID_PRECISE_TIMING)->isChecked());
    // ID_SPEED_FIRST + 4 is "4x"; after a refresh the transport runs at 4.0 and only that entry is
    // checked.
    ASSERT_TRUE(window->RunCommand(ID_SPEED_FIRST + 4));
    window->UpdateCommandStates();
    EXPECT_DOUBLE_EQ(window->Transport().GetSpeed(), 4.0);
    EXPECT_TRUE(speeds[4]->isChecked());
    EXPECT_FALSE(speeds[2]->isChecked());
    ASSERT_EQ(PlainMenuText(window->RecentMenu()->title()), QStringLiteral("Open Recent"));
    ASSERT_EQ(window->RecentMenu()->actions().size(), 1);
    EXPECT_EQ(window->RecentMenu()->actions()[0]->text(), QStringLiteral("No recent files"));
    // The placeholder entry carries ID_NO_RECENT_FILES, not a recent-file ID.
    EXPECT_EQ(window->RecentMenu()->actions()[0]->data().toInt(), ID_NO_RECENT_FILES);
}

TEST_F(WindowTest, LayoutKeepsTheStripAtTheBottomAndTheWindowFixed)
{
    ShowActive();
    const QWidget* client = window->centralWidget();
    const QRect strip = window->Status().geometry();
    EXPECT_EQ(strip.left(), 0);
    EXPECT_EQ(strip.width(), client->width());
    EXPECT_EQ(strip.bottom(), client->height() - 1);
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    // Slider above the buttons on the left, the LCD whole on the right, above the strip.
    const QRect slider = window->Slider().geometry();
    const QRect lcd = window->Lcd().geometry();
    // The slider starts at the window's left edge.
    EXPECT_EQ(slider.topLeft(), QPoint(0, slider.top()));
    EXPECT_GE(lcd.left(), slider.right());
    EXPECT_LE(lcd.bottom(), strip.top());
    EXPECT_GE(lcd.size().width(), window->Lcd().sizeHint().width());
    EXPECT_GE(lcd.size().height(), window->Lcd().sizeHint().height());
    int left = 0;
    // The buttons must sit in this order from left to right, each beginning after the previous one
    // ends.
    for (int id : { ID_RECORD, ID_REWIND, ID_PLAY, ID_STOP, ID_FAST_FORWARD }) {
        const QPushButton& button = window->Button(id);
        EXPECT_GT(button.geometry().top(), slider.top()) << id;
        EXPECT_LT(button.geometry().bottom(), strip.top()) << id;
        EXPECT_GT(button.geometry().left(), left) << id;
        // The buttons show a picture and no text.
        EXPECT_TRUE(button.text().isEmpty());
        EXPECT_FALSE(button.icon().isNull());
        left = button.geometry().right();
    }
}

TEST_F(WindowTest, RulesFollowTheTransport)
{
    CTransport& transport = window->Transport();
    // Enabled states change only when UpdateCommandStates runs, so the rules are applied first.
    window->UpdateCommandStates();
    // Length 0: nothing to play, save or retime; recording and the keys are fine.
    EXPECT_FALSE(window->Action(ID_PLAY)->isEnabled());
    EXPECT_FALSE(window->Button(ID_PLAY).isEnabled());
    EXPECT_FALSE(window->Action(ID_STOP)->isEnabled());
    EXPECT_FALSE(window->Button(ID_STOP).isEnabled());
    EXPECT_TRUE(window->Action(ID_RECORD)->isEnabled());
    EXPECT_TRUE(window->Button(ID_RECORD).isEnabled());
    EXPECT_FALSE(window->Action(ID_REWIND)->isEnabled());
    EXPECT_FALSE(window->Action(ID_FAST_FORWARD)->isEnabled());
    EXPECT_FALSE(window->Action(ID_FILE_SAVE_AS)->isEnabled());
    EXPECT_FALSE(window->Action(ID_STRETCH_TIME)->isEnabled());
    EXPECT_TRUE(window->Slider().isEnabled());
    for (int always : { ID_APP_EXIT, ID_APP_ABOUT, ID_HELP_CONTENTS, ID_WEBSITE, ID_LOOP, ID_ALWAYS_ON_TOP,
             ID_PLAY_STOP, ID_MOVE_BACK, ID_MOVE_FORWARD, ID_PAGE_BACK, ID_PAGE_FORWARD })
        EXPECT_TRUE(window->Action(always)->isEnabled()) << always;
    // Import while stopped; Export once there is something to export.
    EXPECT_TRUE(window->Action(ID_FILE_IMPORT)->isEnabled());
    EXPECT_FALSE(window->Action(ID_FILE_EXPORT)->isEnabled());

    // Space while stopped with nothing recorded does nothing.
    EXPECT_TRUE(window->RunCommand(ID_PLAY_STOP));
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    EXPECT_FALSE(window->RunCommand(ID_PLAY));

    FillRecording(30.0);
    EXPECT_TRUE(window->Action(ID_PLAY)->isEnabled());
    EXPECT_TRUE(window->Button(ID_FAST_FORWARD).isEnabled());
    // At position 0 there is nowhere to rewind to, while the end is still ahead.
    EXPECT_FALSE(window->Button(ID_REWIND).isEnabled());
    EXPECT_TRUE(window->Action(ID_FILE_SAVE_AS)->isEnabled());
    // Save needs a file name as well as data; Save as needs only data.
    EXPECT_FALSE(window->Action(ID_FILE_SAVE)->isEnabled()); // untitled
    EXPECT_TRUE(window->Action(ID_TRIM_EMPTY_DATA)->isEnabled());
    EXPECT_TRUE(window->Action(ID_FILE_EXPORT)->isEnabled());

    bool imported = false;
    // The handler is replaced with an empty rule argument; Import is still expected to be enabled
    // while stopped.
    window->SetCommandHandler(ID_FILE_IMPORT, [&imported]() { imported = true; }, {});
    EXPECT_TRUE(window->Action(ID_FILE_IMPORT)->isEnabled());

    transport.SetState(STATE_PLAYING);
    window->UpdateCommandStates();
    EXPECT_FALSE(window->Action(ID_PLAY)->isEnabled());
    EXPECT_TRUE(window->Button(ID_STOP).isEnabled());
    EXPECT_FALSE(window->Button(ID_RECORD).isEnabled());
    EXPECT_TRUE(window->Slider().isEnabled()) << "the position moves while playing";
    EXPECT_FALSE(window->Action(ID_SERIAL_DEVICE)->isEnabled());
    EXPECT_FALSE(window->Action(ID_FILE_NEW)->isEnabled());
    EXPECT_FALSE(window->Action(ID_FILE_IMPORT)->isEnabled());
    EXPECT_TRUE(window->Action(ID_MOVE_BACK)->isEnabled());

    // A command whose rule turned false since the last refresh is not carried out, even when
    // its menu item still looks enabled.
    transport.SetState(STATE_STOPPED);
    window->UpdateCommandStates();
    transport.SetState(STATE_BUSY);
    window->Action(ID_PLAY)->trigger();
    window->Action(ID_FILE_IMPORT)->trigger();
    window->Button(ID_FAST_FORWARD).click();
    EXPECT_EQ(transport.GetState(), STATE_BUSY);
    EXPECT_EQ(transport.GetPosition(), 0.0);
    EXPECT_FALSE(imported);
    EXPECT_TRUE(window->RunCommand(ID_PLAY_STOP)); // always enabled, and does nothing while busy
    EXPECT_EQ(transport.GetState(), STATE_BUSY);
}

TEST_F(WindowTest, KeysDriveTheTransportAndTheWorkerReportsBack)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    window->StartServices();
    // The worker runs and the device is the PtyPair's slave path, so playback really writes to the
    // master side.
    window->Transport().SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 9600, 8, 0, 0);
    ShowActive();
    CTransport& transport = window->Transport();

    // Nothing recorded: the play keys do nothing.
    QTest::keyClick(window.get(), Qt::Key_Space);
    QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);

    FillRecording(120.0);
    QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(transport.GetState(), STATE_PLAYING);
    ASSERT_TRUE(StatusBecomes(*window, QStringLiteral("Playing.")));
    // The recording's only data, "abc", must reach the master side.
    EXPECT_EQ(ReceiveAtPeer(pty, 3), "abc");
    // The Move keys move a playback too.
    QTest::keyClick(window.get(), Qt::Key_Right);
    // Right moves a playback by at least a second and leaves it playing.
    EXPECT_GE(transport.GetPosition(), 1.0);
    EXPECT_EQ(transport.GetState(), STATE_PLAYING);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    ASSERT_TRUE(StatusBecomes(*window, QStringLiteral("Stopped.")));

    // Stopped: < goes to 0 and Right to 1. Page Down adds a tenth of 120, 12, giving 13, which the
    // slider shows as 13. > goes to 120.
    QTest::keyClick(window.get(), Qt::Key_Less);
    EXPECT_EQ(transport.GetPosition(), 0.0);
    QTest::keyClick(window.get(), Qt::Key_Right);
    EXPECT_EQ(transport.GetPosition(), 1.0);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(transport.GetPosition(), 13.0);
    EXPECT_EQ(window->Slider().value(), 13);
    QTest::keyClick(window.get(), Qt::Key_Greater);
    EXPECT_EQ(transport.GetPosition(), 120.0);

    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(transport.GetState(), STATE_PLAYING);
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
}

// A recording that carries its line settings plays with them on the device's port, and the LCD
// shows them; Options > "Use the recording's line settings" turns that off.
TEST_F(WindowTest, PlayUsesARecordingsLineSettingsUnlessTurnedOff)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    window->StartServices();
    window->Transport().SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 9600, 8, 0, 0);
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/taken.velorin";
    // The header carries 19200 baud and parity 2, so the recording's line settings differ from the
    // device's 9600 and no parity.
    VelorinHeader header;
    header.hasLineSettings = true;
    header.lineSettings.baud = 19200;
    header.lineSettings.parity = 2;
    CVelorinWriter writer;
    ASSERT_TRUE(writer.Open(path, header));
    writer.Write(0, 0, velorin::KIND_DATA, "abc", 3);
    writer.Write(30000000000, 0, velorin::KIND_DATA, nullptr, 0);
    ASSERT_TRUE(writer.Close());
    ASSERT_TRUE(window->Documents().LoadFile(QString::fromStdString(path)));
    window->UpdateCommandStates();
    // The recording's settings show with "(file)" after them; parity 2 shows as E, with 8 data
    // bits and 1 stop bit.
    EXPECT_TRUE(window->Lcd().GetText().endsWith(QStringLiteral(":19200,8,E,1 (file)")))
        << window->Lcd().GetText().toStdString();
    EXPECT_TRUE(window->Action(ID_USE_RECORDED_LINE)->isChecked());

    // Plays, reads the line speed applied to the port through the pair's master side, then stops
    // and waits, so the next call opens the port afresh with the current settings.
    const auto playedAt = [&]() -> unsigned {
        EXPECT_TRUE(window->RunCommand(ID_PLAY));
        EXPECT_TRUE(StatusBecomes(*window, QStringLiteral("Playing.")));
        PortTermios tio {};
        EXPECT_EQ(PortGetTermios(pty.Master(), &tio), 0);
        EXPECT_TRUE(window->RunCommand(ID_STOP));
        EXPECT_TRUE(StatusBecomes(*window, QStringLiteral("Stopped.")));
        return tio.c_ospeed;
    };
    // 19200, from the recording, rather than the device's 9600.
    EXPECT_EQ(playedAt(), 19200u);

    // The command turns the option off; after a refresh the mark clears and the LCD shows the
    // device's own settings.
    EXPECT_TRUE(window->RunCommand(ID_USE_RECORDED_LINE));
    EXPECT_FALSE(window->GetUseRecordedLine());
    window->UpdateCommandStates();
    EXPECT_FALSE(window->Action(ID_USE_RECORDED_LINE)->isChecked());
    EXPECT_TRUE(window->Lcd().GetText().endsWith(QStringLiteral(":9600,8,N,1")))
        << window->Lcd().GetText().toStdString();
    EXPECT_EQ(playedAt(), 9600u);

    // A recording without settings (New) plays with the device's, whatever the setting.
    window->SetUseRecordedLine(true);
    // A new document has no line settings, so the device's settings apply even with the option on.
    window->Documents().NewDocument();
    window->UpdateCommandStates();
    EXPECT_TRUE(window->Lcd().GetText().endsWith(QStringLiteral(":9600,8,N,1")));
}

TEST_F(WindowTest, SliderMovesByTheUserSetThePosition)
{
    FillRecording(100.0);
    // As a user's move: the position becomes 42 seconds.
    window->Slider().setValue(42);
    EXPECT_EQ(window->Transport().GetPosition(), 42.0);
    // A page is a tenth of 100 seconds, 10, so 42 becomes 52.
    window->Slider().triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(window->Transport().GetPosition(), 52.0); // a page is a tenth of the recording
    // Settings from the engine do not come back as a move.
    window->Transport().SetPosition(7.5);
    window->Transport().UpdateSlider();
    EXPECT_EQ(window->Slider().value(), 7);
    EXPECT_EQ(window->Transport().GetPosition(), 7.5);
}

// The position keys, stopped and while playing: Home and End go to the start and the end,
// Page Up and Page Down a tenth of the recording, the arrows a second.
TEST_F(WindowTest, PositionKeysMoveStoppedAndWhilePlaying)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    window->StartServices();
    window->Transport().SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 115200, 8, 0, 0);
    ShowActive();
    CTransport& transport = window->Transport();
    // With 60 seconds, a page is 6 seconds and an arrow 1.
    FillRecording(60.0);
    // Each position follows from the one before: End 60, Home 0, Page Down 6 then 12, Right 13,
    // Left 12, Page Up 6.
    const struct {
        Qt::Key key;
        double position;
    } keys[] = {
        { Qt::Key_End, 60.0 },
        { Qt::Key_Home, 0.0 },
        { Qt::Key_PageDown, 6.0 },
        { Qt::Key_PageDown, 12.0 },
        { Qt::Key_Right, 13.0 },
        { Qt::Key_Left, 12.0 },
        { Qt::Key_PageUp, 6.0 },
    };
    for (const bool playing : { false, true }) {
        SCOPED_TRACE(playing ? "playing" : "stopped");
        // Each pass starts from the beginning.
        transport.SeekTo(0.0);
        if (playing) {
            QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
            ASSERT_TRUE(StatusBecomes(*window, QStringLiteral("Playing.")));
        }
        for (const auto& k : keys) {
            if (playing && k.key == Qt::Key_End)
                continue; // the end of a playback stops it
            QTest::keyClick(window.get(), k.key);
            // A playback goes on moving from there; a few ticks at most pass here.
            EXPECT_NEAR(transport.GetPosition(), k.position, playing ? 0.5 : 0.0) << k.key;
            EXPECT_EQ(transport.GetState(), playing ? STATE_PLAYING : STATE_STOPPED);
        }
        // A drag of the slider moves a playback once, where the knob is let go.
        window->Slider().setSliderDown(true);
        window->Slider().setValue(20);
        if (playing) {
            EXPECT_LT(transport.GetPosition(), 10.0);
        }
        // Letting go seeks once, to the knob's value of 20.
        window->Slider().setSliderDown(false);
        EXPECT_NEAR(transport.GetPosition(), 20.0, playing ? 0.5 : 0.0);
        // A click on the timeline or a record chosen in the data view moves it too.
        window->SeekTo(30.0);
        EXPECT_NEAR(transport.GetPosition(), 30.0, playing ? 0.5 : 0.0);
        if (playing) {
            // End on a playback runs it to its end and stops it; waiting for that lets the next
            // pass start stopped.
            QTest::keyClick(window.get(), Qt::Key_End);
            EXPECT_TRUE(QTest::qWaitFor([&] { return transport.GetState() == STATE_STOPPED; }, 5000));
        }
    }
}

// Esc asks before it ends a recording (the answer here is No); the Stop button does not ask.
TEST_F(WindowTest, EscAsksBeforeItEndsARecordingAndStopDoesNot)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    window->StartServices();
    window->Transport().SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 115200, 8, 0, 0);
    ShowActive();
    CTransport& transport = window->Transport();
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    // Ctrl+R has started a recording on the pair's slave path.
    ASSERT_TRUE(StatusBecomes(*window, QStringLiteral("Recording.")));
    // Refreshed so that Stop is enabled for both the key and the button.
    window->UpdateCommandStates();
    // Escape asks once; the answer keeps the recording going.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(prompts.questions, 1);
    EXPECT_EQ(transport.GetState(), STATE_RECORDING);
    // The Stop button ends the recording without a further question.
    window->Button(ID_STOP).click();
    EXPECT_EQ(prompts.questions, 1);
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
}

// A recording that replaces a loaded file's data makes the document untitled, so that Save
// cannot put it over that file.
TEST_F(WindowTest, ARecordingThatReplacesAFileIsUntitled)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/old.ser");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A small recording written as raw bytes, loaded below as the file a new recording will
        // replace.
        file.write(QByteArray("\x53\x01\x00\x00\x00\x00\x01x\x0a\x53\x01\xc8\x00\x00\x00\x00\x0a", 17));
    }
    ASSERT_TRUE(window->Documents().LoadFile(path));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velorin - old.ser"));
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    window->StartServices();
    window->Transport().SetDeviceSettings(QString::fromStdString(pty.SlavePath()), 115200, 8, 0, 0);
    // Yes answers the question Record asks before replacing the loaded data.
    prompts.answer = IUserPrompts::Answer::Yes;
    window->RunCommand(ID_RECORD);
    ASSERT_TRUE(StatusBecomes(*window, QStringLiteral("Recording.")));
    // Once recording, the title drops the old name and the document has no file name, so Save
    // would need a new one.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velorin - untitled.ser"));
    EXPECT_TRUE(window->Documents().GetFileName().isEmpty());
    window->RunCommand(ID_STOP);
}

TEST_F(WindowTest, EnterDoesNothingAndSpaceStaysPlayStopOnAFocusedButton)
{
    ShowActive();
    // Focus is put on Record to show that even a focused button ignores Return and Enter.
    window->Button(ID_RECORD).setFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    QTest::keyClick(window.get(), Qt::Key_Enter);
    QTest::keyClick(&window->Button(ID_RECORD), Qt::Key_Return);
    EXPECT_EQ(window->Transport().GetState(), STATE_STOPPED);
    // Neither key closes the window.
    EXPECT_TRUE(window->isVisible());
    // Space would click the focused Record button; the key belongs to Play/stop, which does
    // nothing with an empty recording.
    QTest::keyClick(&window->Button(ID_RECORD), Qt::Key_Space);
    EXPECT_EQ(window->Transport().GetState(), STATE_STOPPED);
}

TEST_F(WindowTest, RecentEntryChosenInTheMenuOpensItsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("take one.ser"));
    FillRecording(2.0);
    // Saving adds the path to the recent list; New then leaves an untitled document, so the reload
    // from the menu shows in the title.
    ASSERT_TRUE(window->Documents().SaveFile(path));
    window->Documents().NewDocument();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velorin - untitled.ser"));
    ShowActive();

    QMenu* recent = window->RecentMenu();
    ASSERT_EQ(recent->actions().size(), 1);
    // Opened at a point inside the window and waited on until shown, so the click lands on the
    // entry.
    recent->popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(recent));
    QTest::mouseClick(recent, Qt::LeftButton, {}, recent->actionGeometry(recent->actions()[0]).center());
    // The load runs after the menu closes, so the new title is waited for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->windowTitle() == QStringLiteral("Velorin - take one.ser"); }, 5000))
        << window->windowTitle().toStdString();
    EXPECT_EQ(window->Transport().GetLength(), 2.0);
    ASSERT_EQ(recent->actions().size(), 1);
    // After reopening, the list still holds that one path in full.
    EXPECT_EQ(recent->actions()[0]->text(), path);
}

TEST_F(WindowTest, MenuHelpOnHoverAndPermanentTextWhenTheMenuCloses)
{
    ShowActive();
    // The text the strip returns to once the menus close.
    window->Status().SetText(QStringLiteral("Stopped."));
    // A name with '&' checks that menu texts escape it.
    window->Documents().AddRecentFile(QStringLiteral("/tmp/rock & roll.ser"));

    QMenu* file = window->menuBar()->actions()[0]->menu();
    file->popup(window->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    Hover(file, window->Action(ID_FILE_SAVE));
    // A hovered item shows its own help on the strip.
    EXPECT_EQ(window->Status().text(), QStringLiteral("Save the current file"));
    // No help string: the item's own text.
    Hover(file, window->Action(ID_FILE_IMPORT));
    EXPECT_EQ(window->Status().text(), QStringLiteral("Import ..."));

    QMenu* recent = window->RecentMenu();
    ASSERT_EQ(recent->actions().size(), 1);
    // Doubled in the menu so it is not taken as a mnemonic; the strip below shows it single.
    EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("/tmp/rock && roll.ser"));
    recent->popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(recent));
    Hover(recent, recent->actions()[0]);
    EXPECT_EQ(window->Status().text(), QStringLiteral("/tmp/rock & roll.ser"));

    recent->hide();
    file->hide();
    // Closing both menus brings back the permanent text.
    ASSERT_TRUE(StatusBecomes(*window, QStringLiteral("Stopped.")));
}

TEST_F(WindowTest, StatusHelpOfEveryCommand)
{
    struct Help {
        int id;
        const char* text;
    };
    const Help helps[] = {
        { 32771, "Exit the application" },
        { 32772, "Show the help dialogbox" },
        { 32773, "Play the current serial file" },
        { 32774, "Stop record/play of serial file" },
        { 32775, "Fast forward to end of file" },
        { 32776, "Rewind to start of file" },
        { 32777, "Start recording a new serial file" },
        { 32778, "Show the serial port settings for record/playback" },
        { 32779, "Enable/disable playback looping" },
        { 32780, "Enable/disable window on top of all windows" },
        { 32784, "Show the Velorin help contents page" },
        { 32785, "Open an internet window to the velorin website" },
        { 32789, "Save the current file to a file" },
        { 32792, "Export serial data to user defined file" },
        { 32793, "Stretch/compress serial data timing" },
        { 32794, "Trim empty data from start/end of serial data file" },
        { 32795, "Extract a time segment of data from the existing data" },
        { 57600, "Create new serial file" },
        { 57601, "Open an existing serial file" },
        { 57603, "Save the current file" },
        { 32803, "Copy the path of the virtual port, to give to other software" },
        // No help of their own: a menu item shows its text, a key shows nothing.
        { 32786, "" },
        { 32790, "" },
        { 32791, "" },
        { 32797, "" },
        { 32799, "" },
        { 32800, "" },
        { 32801, "" },
    };
    // CommandHelpText gives the help for any ID; items that have an action carry the same text as
    // status tip, and IDs with no action, the keys, are skipped by the null check.
    for (const Help& help : helps) {
        EXPECT_EQ(CommandHelpText(help.id), QString::fromLatin1(help.text)) << help.id;
        if (QAction* action = window->Action(help.id)) {
            EXPECT_EQ(action->statusTip(), QString::fromLatin1(help.text)) << help.id;
        }
    }
}

TEST_F(WindowTest, ClosingTheMenuKeepsWhatItsCommandShows)
{
    // The menu closes before its command runs; the help it showed goes, the command's own
    // message stays.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FillRecording(2.0);
    ASSERT_TRUE(window->Documents().SaveFile(dir.filePath(QStringLiteral("a.ser"))));
    // Marked modified after the save, so Save is enabled and has something to do.
    window->SetModified(true);
    window->Status().SetText(QStringLiteral("Stopped."));
    // An empty temporary text, so only hover help and the command's message can change the strip.
    window->Status().SetTempText(QString());
    ShowActive();
    window->UpdateCommandStates();

    QMenu* file = window->menuBar()->actions()[0]->menu();
    file->popup(window->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    Hover(file, window->Action(ID_FILE_SAVE));
    EXPECT_EQ(window->Status().text(), QStringLiteral("Save the current file"));
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(window->Action(ID_FILE_SAVE)).center());
    // Waits until the menu is gone, then 50 ms more so whatever its closing posts has run before
    // the strip is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !file->isVisible(); }, 5000));
    QTest::qWait(50);
    EXPECT_FALSE(window->IsModified());
    // The strip keeps the command's own message, not the help it showed on hover nor "Stopped.".
    EXPECT_EQ(window->Status().text(), QStringLiteral("File saved."));
}

TEST_F(WindowTest, AlwaysOnTopTogglesAndCheckMarkFollowsTheWindow)
{
    ShowActive();
    QAction* onTop = window->Action(ID_ALWAYS_ON_TOP);
    EXPECT_FALSE(window->IsTopMost());
    EXPECT_FALSE(onTop->isChecked());

    // Each trigger toggles the window; the mark is set from the window at the refresh.
    onTop->trigger();
    window->UpdateCommandStates();
    EXPECT_TRUE(window->IsTopMost());
    EXPECT_TRUE(onTop->isChecked());
    EXPECT_TRUE(window->isVisible());

    onTop->trigger();
    window->UpdateCommandStates();
    EXPECT_FALSE(window->IsTopMost());
    EXPECT_FALSE(onTop->isChecked());

    // Set from outside, as start-up does: the mark follows the real window.
    window->SetTopMost(true);
    window->UpdateCommandStates();
    EXPECT_TRUE(onTop->isChecked());
}

TEST_F(WindowTest, HelpWebsiteAndSerialDeviceGoThroughTheirSeams)
{
    QList<QUrl> opened;
    QStringList messages;
    bool openSucceeds = true;
    // The opener returns whether opening worked; openSucceeds lets the check switch between the
    // two paths.
    window->SetUrlOpener([&](const QUrl& url) {
        opened.append(url);
        return openSucceeds;
    });
    window->SetMessageShower([&](const QString& text) { messages.append(text); });

    window->RunCommand(ID_HELP_CONTENTS);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].isLocalFile());
    // The local help page, which must exist as a file.
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(QStringLiteral("/help.html")));
    EXPECT_TRUE(QFileInfo(opened[0].toLocalFile()).isFile());
    EXPECT_TRUE(messages.isEmpty());
    // No browser: the page shows in the program's own help window.
    openSucceeds = false;
    EXPECT_EQ(window->HelpWindow(), nullptr);
    window->RunCommand(ID_HELP_CONTENTS);
    EXPECT_TRUE(messages.isEmpty());
    ASSERT_NE(window->HelpWindow(), nullptr);
    EXPECT_TRUE(window->HelpWindow()->isVisible());
    // The help window shows the same page the opener was given.
    EXPECT_EQ(window->HelpWindow()->Browser().source(), opened[0]);
    EXPECT_TRUE(window->HelpWindow()->Browser().toPlainText().contains(QStringLiteral("Command line")));

    // The home page is a placeholder, so the website command shows the README shipped along.
    ASSERT_TRUE(IsPlaceholderAddress(QString::fromUtf8(VELORIN_HOME_PAGE)));
    window->RunCommand(ID_WEBSITE);
    // The opener is still tried first, hence two opened addresses.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(
        window->HelpWindow()->Browser().source().toLocalFile().endsWith(QStringLiteral("/README.md")));
    EXPECT_TRUE(window->HelpWindow()->Browser().toPlainText().contains(QStringLiteral("Device/FlowControl")));

    bool accept = false;
    // The runner receives the current choice, the default COM1, may rewrite it, and returns
    // whether the dialog was accepted.
    window->SetDeviceDialogRunner([&](CVelorinDlg::DeviceChoice& choice) {
        EXPECT_EQ(choice.port, QStringLiteral("COM1"));
        choice = { QStringLiteral("COM3"), 19200, 7, 2, 1 };
        return accept;
    });
    window->SetLcdText(QStringLiteral("before"));
    window->RunCommand(ID_SERIAL_DEVICE);
    // Declined: the LCD text and the transport's port stay as they were.
    EXPECT_EQ(window->Lcd().GetText(), QStringLiteral("before"));
    EXPECT_EQ(window->Transport().GetPort(), QStringLiteral("COM1"));
    accept = true;
    window->RunCommand(ID_SERIAL_DEVICE);
    // The fields go port, baud, data bits, parity, stop bits. With these values the LCD is
    // expected to read 7, E and 1.5, and the tooltip the same. The omitted flow-control field
    // stays 0.
    EXPECT_EQ(window->Lcd().GetText(), QStringLiteral("COM3:19200,7,E,1.5"));
    EXPECT_EQ(window->Lcd().toolTip(), QStringLiteral("COM3:19200,7,E,1.5"));
    EXPECT_EQ(window->Transport().GetBaud(), 19200);
    EXPECT_EQ(window->SerialPort().GetFlowControl(), 0);

    // A long path: its last part on the LCD, all of it in the tooltip and on the strip.
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    window->SetDeviceDialogRunner([&](CVelorinDlg::DeviceChoice& choice) {
        // A sixth field sets flow control to 1.
        choice = { byId, 921600, 8, 0, 0, 1 };
        return true;
    });
    window->RunCommand(ID_SERIAL_DEVICE);
    // The LCD shortens a long port with a leading ellipsis; the tooltip and the strip keep the
    // full text.
    EXPECT_EQ(window->Lcd().GetText(), QStringLiteral("\u202650285BI:921600,8,N,1"));
    EXPECT_EQ(window->Lcd().toolTip(), byId + QStringLiteral(":921600,8,N,1"));
    EXPECT_EQ(window->Status().text(), byId + QStringLiteral(":921600,8,N,1"));
    EXPECT_EQ(window->SerialPort().GetFlowControl(), 1);
}

// Choosing the virtual port makes its pair at once: the LCD and the status strip show the path
// to give the other software, which the user can copy; choosing another port lets it go.
TEST_F(WindowTest, TheVirtualPortShowsItsPathAndCopiesIt)
{
    window->StartServices();
    // Captured by reference, so the same runner later returns another port.
    QString chosen = QStringLiteral("Virtual port");
    window->SetDeviceDialogRunner([&](CVelorinDlg::DeviceChoice& choice) {
        choice = { chosen, 9600, 8, 0, 0 };
        return true;
    });
    window->RunCommand(ID_SERIAL_DEVICE);
    const QString text = window->Lcd().GetText();
    ASSERT_TRUE(text.startsWith(QStringLiteral("/dev/pts/"))) << text.toStdString();
    // The path is the LCD text before the first ':'.
    const QString path = text.section(QLatin1Char(':'), 0, 0);
    // "not open" shows until other software opens the path.
    EXPECT_EQ(text, path + QStringLiteral(":9600,8,N,1 not open"));
    EXPECT_EQ(window->Status().GetPermanentText(), QStringLiteral("Virtual port: ") + path);
    EXPECT_TRUE(QFileInfo::exists(path));
    window->UpdateCommandStates();
    ASSERT_TRUE(window->Action(ID_COPY_VIRTUAL_PORT)->isEnabled());
    window->RunCommand(ID_COPY_VIRTUAL_PORT);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), path);

    // Other software on the path receives the playback; the LCD shows it is there.
    const int peer = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    // The LCD changes to "open" once the peer holds the path; this waits up to 5 seconds.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !window->Lcd().GetText().contains(QStringLiteral("not open")); }, 5000))
        << window->Lcd().GetText().toStdString();
    EXPECT_EQ(window->Lcd().GetText(), path + QStringLiteral(":9600,8,N,1 open"));
    FillRecording(2.0);
    window->RunCommand(ID_PLAY);
    std::string got;
    // At most 250 rounds of 20 ms for the three bytes of the recording.
    for (int i = 0; i < 250 && got.size() < 3; ++i) {
        QTest::qWait(20);
        char buffer[16];
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "abc");
    window->RunCommand(ID_STOP);
    ASSERT_TRUE(StatusBecomes(*window, QStringLiteral("Stopped.")));
    ::close(peer);

    // Choosing a real port releases the virtual one, so the copy command turns disabled.
    chosen = QStringLiteral("COM3");
    window->RunCommand(ID_SERIAL_DEVICE);
    EXPECT_EQ(window->Lcd().GetText(), QStringLiteral("COM3:9600,8,N,1"));
    window->UpdateCommandStates();
    EXPECT_FALSE(window->Action(ID_COPY_VIRTUAL_PORT)->isEnabled());
}

TEST(WebsiteAddress, PlaceholdersAreTheReservedExampleDomains)
{
    const struct {
        const char* address;
        bool placeholder;
    } cases[] = {
        { "", true },
        { "https://velorin.example.org/", true },
        { "https://example.com/velorin/", true },
        { "http://www.example.net", true },
        { "https://velorin.dev/", false },
        { "https://example.org.velorin.dev/", false },
        { "https://notexample.org/", false },
    };
    // An empty address counts as a placeholder. A host that merely contains one of the reserved
    // names, or ends in a longer domain, does not.
    for (const auto& c : cases)
        EXPECT_EQ(IsPlaceholderAddress(QString::fromLatin1(c.address)), c.placeholder) << c.address;
}

TEST_F(WindowTest, NewSaysWhetherItWentAhead)
{
    window->SetModified(true);
    // The fixture's answer is No, so New does not go ahead, returns false and keeps the flag.
    EXPECT_FALSE(window->OnFileNew()); // answered No
    EXPECT_EQ(prompts.questions, 1);
    EXPECT_TRUE(window->IsModified());
    prompts.answer = IUserPrompts::Answer::Yes;
    // With Yes, New goes ahead, returns true and clears the flag.
    EXPECT_TRUE(window->OnFileNew());
    EXPECT_FALSE(window->IsModified());
}

TEST_F(WindowTest, ExitFromTheTrayMenuAsksAboutUnsavedDataAndEnds)
{
    ShowActive();
    // The tray asks the window's own rules: Show/Hide shares Stop's, Exit is always there.
    EXPECT_FALSE(window->IsCommandEnabled(TRAY_SHOW_HIDE_ID));
    EXPECT_TRUE(window->IsCommandEnabled(TRAY_EXIT_ID));

    window->SetModified(true);
    prompts.answer = IUserPrompts::Answer::Cancel;
    // OnCommand returns true for the tray's ID; Cancel keeps the window shown.
    EXPECT_TRUE(window->OnCommand(TRAY_EXIT_ID));
    EXPECT_EQ(prompts.questions, 1);
    EXPECT_TRUE(window->isVisible());
    // The close box asks the same question.
    window->close();
    EXPECT_EQ(prompts.questions, 2);
    EXPECT_TRUE(window->isVisible());

    prompts.answer = IUserPrompts::Answer::No;
    // No ends the program without saving, so the window goes.
    window->OnCommand(TRAY_EXIT_ID);
    EXPECT_EQ(prompts.questions, 3);
    EXPECT_FALSE(window->isVisible());
}

// The letter after the single "&" of a menu text, lower case; 0 when it has none.
QChar Mnemonic(const QString& text)
{
    // "&&" is a literal ampersand and is skipped by the ++i below. "Save &as" gives 'a', "rock &&
    // roll" gives none, and "&&&x" gives 'x'. A final '&' has no letter after it and gives none
    // too.
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i;
    }
    return QChar();
}

TEST_F(WindowTest, EveryMenuAndItemHasItsOwnMnemonic)
{
    std::vector<QMenu*> menus;
    QStringList titles;
    for (QAction* title : window->menuBar()->actions()) {
        titles.append(title->text());
        menus.push_back(title->menu());
    }
    menus.push_back(window->RecentMenu());
    // Every text must have a mnemonic, and no two in one list may share it; letters are
    // lower-cased, so 'A' and 'a' clash.
    const auto unique = [](const QStringList& texts, const QString& where) {
        std::set<QChar> seen;
        for (const QString& text : texts) {
            const QChar key = Mnemonic(text);
            EXPECT_FALSE(key.isNull()) << where.toStdString() << ": " << text.toStdString();
            EXPECT_TRUE(seen.insert(key).second) << where.toStdString() << ": " << text.toStdString();
        }
    };
    unique(titles, QStringLiteral("menu bar"));
    for (QMenu* menu : menus) {
        QStringList texts;
        for (QAction* action : menu->actions()) {
            // Recent entries are the user's file names, and the placeholder is never chosen.
            if (!action->isSeparator() && menu != window->RecentMenu())
                texts.append(action->text());
        }
        unique(texts, menu->title());
    }
    // PlainMenuText drops the mnemonic mark and the key after the tab, and turns "&&" back into
    // one '&'.
    EXPECT_EQ(PlainMenuText(QStringLiteral("Save &as ...\tCtrl+Shift+S")), QStringLiteral("Save as ..."));
    EXPECT_EQ(PlainMenuText(QStringLiteral("/tmp/rock && roll.ser")), QStringLiteral("/tmp/rock & roll.ser"));
}

TEST_F(WindowTest, KeyboardOpensTheMenusAndClosingOneSwallowsNoKey)
{
    ShowActive();
    int playStops = 0;
    int saveAs = 0;
    int stops = 0;
    // The handlers are replaced so that runs can be counted. Stop and Save as get an always-true
    // rule, because nothing plays and nothing is recorded.
    window->SetCommandHandler(ID_PLAY_STOP, [&]() { ++playStops; }, {});
    window->SetCommandHandler(
        ID_STOP, [&]() { ++stops; }, []() { return true; });
    window->SetCommandHandler(
        ID_FILE_SAVE_AS, [&]() { ++saveAs; }, []() { return true; });
    QMenu* file = window->menuBar()->actions()[0]->menu();
    QMenu* tools = window->menuBar()->actions()[4]->menu();
    // The open menu is the application's active popup.
    const auto popup = []() { return QApplication::activePopupWidget(); };

    const struct {
        QKeyCombination key;
        QMenu* opens;
    } openers[] = {
        { QKeyCombination(Qt::AltModifier, Qt::Key_F), file },
        { QKeyCombination(Qt::AltModifier, Qt::Key_T), tools },
        { QKeyCombination(Qt::NoModifier, Qt::Key_F10), file },
    };
    for (const auto& opener : openers) {
        const int key = opener.key.key();
        // Alt with a title's letter opens that menu; F10 opens the first one, File.
        QTest::keyClick(window.get(), opener.key.key(), opener.key.keyboardModifiers());
        ASSERT_TRUE(QTest::qWaitFor([&]() { return popup() == opener.opens; }, 10000)) << key;
        QTest::keyClick(popup(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&]() { return popup() == nullptr; }, 10000)) << key;
        // The next keys are the window's again, not swallowed by the menu bar.
        ASSERT_TRUE(QTest::qWaitFor([&]() { return QApplication::activeWindow() == window.get(); }, 10000))
            << key;
        // No title stays highlighted waiting for the keyboard.
        EXPECT_EQ(window->menuBar()->activeAction(), nullptr) << key;
        // After the menu closes, Space and Escape must each reach the window's command once.
        const int before = playStops;
        const int stopsBefore = stops;
        QTest::keyClick(window.get(), Qt::Key_Space);
        EXPECT_EQ(playStops, before + 1) << key;
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_EQ(stops, stopsBefore + 1) << key;
    }

    // An item's letter in an open menu runs it; Ctrl+Shift+S runs Save as straight away.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return popup() == file; }, 10000));
    // In the open File menu, 'A' is Save as's letter, so that command runs and the menu closes.
    QTest::keyClick(file, Qt::Key_A);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return saveAs == 1 && popup() == nullptr; }, 10000));
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(saveAs, 2);
}

// Contrast ratio of two colours as the accessibility guidelines define it.
double Contrast(const QColor& a, const QColor& b)
{
    // Relative luminance: each channel is linearised, then weighted. The ratio is taken with 0.05
    // added to both: white on black gives 1.05 / 0.05 = 21, and equal colours give 1.
    const auto luminance = [](const QColor& c) {
        const auto channel
            = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The darkest and the most opaque ink pixel of a rendered picture, read back from its pixels.
QColor InkOf(const QImage& image)
{
    // Keeps the first pixel, rows top to bottom, with the highest alpha; ties keep the earlier
    // one. An empty image gives an invalid colour. Starting at -1 makes even a fully transparent
    // picture yield its first pixel.
    QColor ink;
    int best = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > best) {
                best = c.alpha();
                ink = c;
            }
        }
    }
    return ink;
}

TEST_F(WindowTest, PicturesFollowTheThemesTextColour)
{
    // A dark theme: dark ground, light text, for windows, buttons and entry fields alike.
    const QColor darkGround(0x2b, 0x2b, 0x2b);
    const QColor lightInk(0xee, 0xee, 0xee);
    QPalette dark = window->palette();
    for (QPalette::ColorRole role : { QPalette::Window, QPalette::Button, QPalette::Base })
        dark.setColor(role, darkGround);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text })
        dark.setColor(role, lightInk);
    window->setPalette(dark);

    const QSize size(20, 20);
    for (int id : { ID_PLAY, ID_STOP, ID_REWIND, ID_FAST_FORWARD }) {
        const QImage button = window->Button(id).icon().pixmap(size).toImage();
        // A ratio of 7 or more against the dark ground shows the picture was drawn in the theme's
        // light text colour.
        EXPECT_GE(Contrast(InkOf(button), darkGround), 7.0) << id;
    }
    for (int id : { ID_STRETCH_TIME, ID_TRIM_EMPTY_DATA, ID_EXTRACT_SEGMENT, ID_PLAY }) {
        // Menu pictures are checked at 16 by 16.
        const QImage item = window->Action(id)->icon().pixmap(QSize(16, 16)).toImage();
        EXPECT_GE(Contrast(InkOf(item), darkGround), 7.0) << id;
    }
    // Colours of their own stay: Record is red on any theme.
    const QColor record = InkOf(window->Button(ID_RECORD).icon().pixmap(size).toImage());
    // Record keeps its own red on the dark theme.
    EXPECT_GT(record.red(), 150);
    EXPECT_LT(record.green(), 80);

    // Back on a light theme the same pictures are dark again.
    QPalette light = dark;
    for (QPalette::ColorRole role : { QPalette::Window, QPalette::Button, QPalette::Base })
        light.setColor(role, QColor(0xf0, 0xf0, 0xf0));
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text })
        light.setColor(role, Qt::black);
    // With black text on a light ground, the same pictures must contrast with the light ground
    // instead.
    window->setPalette(light);
    const QImage play = window->Button(ID_PLAY).icon().pixmap(size).toImage();
    EXPECT_GE(Contrast(InkOf(play), QColor(0xf0, 0xf0, 0xf0)), 7.0);
}

// An error that stops what the user asked for is shown whole through the prompts, and stays
// on the strip for a moment.
TEST_F(WindowTest, ErrorsThatStopAnActionShowInFull)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A file that exists but holds no recording.
    const QString text = folder.filePath("notes.txt");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no recording here\n");
    }
    const struct {
        const char* what;
        std::function<void(CVelorinDlg&)> act;
        QString shown;
    } cases[] = {
        { "open a missing file",
            [&](CVelorinDlg& w) { w.Documents().LoadFile(folder.filePath("gone/secret.ser")); },
            "Cannot open file: " + folder.filePath("gone/secret.ser") + ": No such file or directory" },
        { "open a text file", [&](CVelorinDlg& w) { w.Documents().LoadFile(text); },
            "Cannot open file: " + text + ": " },
        { "save into a missing folder",
            [&](CVelorinDlg& w) { w.Documents().SaveFile(folder.filePath("gone/out.ser")); },
            "Cannot save file: " + folder.filePath("gone/out.ser") + ": " },
    };
    for (const auto& c : cases) {
        prompts.errors.clear();
        // Each case starts with no errors recorded and must produce exactly one.
        c.act(*window);
        ASSERT_EQ(prompts.errors.size(), 1) << c.what;
        // Only the start is fixed; the reason after the path may vary.
        EXPECT_TRUE(prompts.errors[0].startsWith(c.shown)) << prompts.errors[0].toStdString();
        EXPECT_GT(prompts.errors[0].size(), c.shown.size() - 1) << c.what;
        // The same text stays on the strip and is kept as the last error.
        EXPECT_EQ(window->Status().text(), prompts.errors[0]) << c.what;
        EXPECT_EQ(window->GetLastError(), prompts.errors[0]) << c.what;
    }

    // A port that cannot be opened, reported by the worker after Play.
    window->StartServices();
    // A path in the temporary folder that does not exist serves as the port.
    window->Transport().SetDeviceSettings(folder.filePath("no-such-tty"), 9600, 8, 0, 0);
    FillRecording(5.0);
    prompts.errors.clear();
    ASSERT_TRUE(window->RunCommand(ID_PLAY));
    // The worker reports after Play returns, so the error is waited for up to 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.errors.isEmpty(); }, 10000));
    EXPECT_TRUE(prompts.errors[0].contains(folder.filePath("no-such-tty")))
        << prompts.errors[0].toStdString();
    EXPECT_TRUE(prompts.errors[0].contains("No such file or directory")) << prompts.errors[0].toStdString();
}

// Play-and-quit runs with nobody at the screen: errors go to the console and nothing is shown
// that would wait for an answer.
TEST_F(WindowTest, PlayAndQuitPrintsErrorsInsteadOfShowingThem)
{
    // Quit-when-closed marks a run with nobody at the screen.
    window->Transport().SetQuitWhenClosed(true);
    testing::internal::CaptureStderr();
    window->Documents().LoadFile("/nonexistent-velorin/secret.ser");
    // Printed once, with the program's name as prefix and a newline, while the prompts get
    // nothing.
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(prompts.errors.isEmpty());
    EXPECT_EQ(
        printed, "velorin: Cannot open file: /nonexistent-velorin/secret.ser: No such file or directory\n");
    // The reason to end, when it is the same, is not said twice.
    testing::internal::CaptureStderr();
    // Given the same reason that was already printed, EndProgramFailed prints nothing more.
    window->EndProgramFailed(window->GetLastError());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A temporary message gives way to what the transport is doing, not to an empty strip.
TEST_F(WindowTest, StripReturnsToTheStateTextAfterAMessage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The strip is empty before any message.
    EXPECT_EQ(window->Status().text(), "");
    FillRecording(3.0);
    const QString path = folder.filePath("a.ser");
    const struct {
        const char* what;
        std::function<bool()> act;
        const char* message;
    } cases[] = {
        { "save", [&] { return window->Documents().SaveFile(path); }, "File saved." },
        { "open", [&] { return window->Documents().LoadFile(path); }, "File loaded." },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.act()) << c.what;
        EXPECT_EQ(window->Status().text(), c.message) << c.what;
        // Calling OnTimer TEMP_TEXT_TICKS times runs out the message's time without waiting. The
        // strip then shows the transport's state rather than nothing.
        for (int tick = 0; tick < CDialogStatusBar::TEMP_TEXT_TICKS; ++tick)
            window->Status().OnTimer();
        EXPECT_EQ(window->Status().text(), "Stopped.") << c.what;
    }
}

// A playback speed other than the recorded one shows at the end of the display's text line.
TEST_F(WindowTest, TheDisplayShowsASpeedOtherThanOne)
{
    const struct {
        double speed;
        const char* note;
    } cases[] = { { 2.0, "2x" }, { 0.25, "0.25x" }, { 1.0, "" }, { 1.5, "1.5x" }, { 1.0, "" } };
    for (const auto& c : cases) {
        window->Transport().SetSpeed(c.speed);
        window->UpdateCommandStates();
        EXPECT_EQ(window->Lcd().GetNote(), c.note) << c.speed;
    }
}

// A saved size larger than the screen, or a place off it, is made to fit the screen; the first
// time the window comes up inside the screen too. The help window alike.
TEST_F(WindowTest, ChildWindowsStayInsideTheScreen)
{
    const QRect available = window->screen()->availableGeometry();
    QWidget big;
    // 400 wider and 360 taller than the available area; its saved geometry becomes the data
    // window's.
    big.setGeometry(
        available.left() + 200, available.top() + 300, available.width() + 400, available.height() + 360);
    window->SetDataWindowGeometry(big.saveGeometry());
    ASSERT_TRUE(window->RunCommand(ID_VIEW_DATA));
    // Lets the data window show and take its place before its frame is measured.
    QApplication::processEvents();
    EXPECT_TRUE(available.contains(window->DataWindow()->frameGeometry()))
        << window->DataWindow()->frameGeometry().width() << "x"
        << window->DataWindow()->frameGeometry().height();

    // A second window with no saved data-window geometry, placed near the bottom, so the data
    // window's first placement would hang off the screen.
    CVelorinDlg fresh(&prompts);
    fresh.move(available.left(), available.bottom() - 80);
    ASSERT_TRUE(fresh.RunCommand(ID_VIEW_DATA));
    QApplication::processEvents();
    EXPECT_TRUE(available.contains(fresh.DataWindow()->frameGeometry()));

    const QString readme = FindShippedDocument(QStringLiteral("README.md"));
    // The help window part runs only when a shipped README is found.
    if (!readme.isEmpty()) {
        // Opening fails, so the website command shows the README in the help window.
        window->SetUrlOpener([](const QUrl&) { return false; });
        window->OnWebsite();
        if (window->HelpWindow() != nullptr) {
            EXPECT_TRUE(available.contains(window->HelpWindow()->frameGeometry()));
            // Esc closes it.
            QApplication::setActiveWindow(window->HelpWindow());
            ASSERT_TRUE(QTest::qWaitForWindowActive(window->HelpWindow()));
            QTest::keyClick(window->HelpWindow(), Qt::Key_Escape);
            EXPECT_FALSE(window->HelpWindow()->isVisible());
        }
    }
}

TEST(WindowPlacement, FitInsideShrinksThenMovesIn)
{
    const QRect screen(0, 0, 1280, 900);
    const struct {
        QRect frame;
        QRect fitted;
    } cases[] = {
        { QRect(100, 100, 400, 300), QRect(100, 100, 400, 300) },
        { QRect(100, 100, 1680, 960), QRect(0, 0, 1280, 900) },
        { QRect(1000, 700, 400, 300), QRect(880, 600, 400, 300) },
        { QRect(-50, -20, 400, 300), QRect(0, 0, 400, 300) },
        { QRect(300, 500, 600, 960), QRect(300, 0, 600, 900) },
    };
    // Too big: 1680 by 960 becomes 1280 by 900 at 0,0. Off the right and bottom: 1000 + 400 passes
    // 1280, so left becomes 880, and top becomes 600. A negative corner goes to 0. Too tall:
    // height 900, then top moves from 500 to 0.
    for (const auto& c : cases)
        EXPECT_EQ(FitInside(c.frame, screen), c.fitted) << c.frame.x() << "," << c.frame.y();
    EXPECT_EQ(FitInside(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10)) << "no screen: left alone";
}

TEST(AboutBox, NamesTheProgramVersionAndHomePage)
{
    CAboutDialog about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
    const QString text = about.GetText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Velorin\n\nVersion 2.4 \n\n")));
    EXPECT_TRUE(text.contains(QString::fromUtf8(VELORIN_HOME_PAGE)));
    // Name, version, the maker and the web address, an empty line between each.
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[4].contains(QStringLiteral("Orvane")));
    EXPECT_EQ(lines[6], QString::fromUtf8(VELORIN_HOME_PAGE));
    // The about box's picture must be drawable.
    EXPECT_FALSE(CAboutDialog::MakePicture().isNull());
}

} // namespace
