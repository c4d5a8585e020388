/*
 * Drives CSerialDeviceDialog without a user. Each test builds the dialog with a list of present
 * device paths, changes it through its setters or by editing its combo boxes, found by object
 * name, and then calls accept or reject before reading the getters. The getters return stored
 * values: a setter stores a value as given, accept refreshes the values from the boxes, and reject
 * leaves them alone. Because of this, a case can check what a setter stored and also what OK
 * turned it into. Further tests build throwaway dev and sys trees to check ListPresentDevices and
 * the live device watcher, and others cover network ports and the message shown for a refused
 * pairing of bits.
 */
#include "serialdevicedialog.h"

#include <QApplication>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// As ListPresentDevices orders them: the UARTs last.
const QStringList PRESENT = { "/dev/ttyUSB0", "/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyS9" };

// Records a failure naming the missing box and returns null.
QComboBox* Box(CSerialDeviceDialog& dialog, const char* name)
{
    auto* box = dialog.findChild<QComboBox*>(name);
    EXPECT_NE(box, nullptr) << name;
    return box;
}

// Every item text of the box, in list order.
QStringList Items(QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    return items;
}

TEST(SerialDeviceDialogTest, ListsAndDefaults)
{
    // ttyS0 is listed as COM1 and ttyS9 as COM10: the COM number is the ttyS index plus one.
    CSerialDeviceDialog dialog(nullptr, PRESENT);
    EXPECT_EQ(dialog.windowTitle(), "Serial Device");

    // The virtual port, then the ports this machine has, a UART once, by its COM name and path;
    // no COM name without a device behind it.
    EXPECT_EQ(Items(Box(dialog, "deviceBox")),
        QStringList(
            { "Virtual port", "/dev/ttyUSB0", "/dev/ttyUSB10", "COM1 (/dev/ttyS0)", "COM10 (/dev/ttyS9)" }));
    EXPECT_EQ(Items(Box(dialog, "baudBox")),
        QStringList({ "150", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400",
            "57600", "115200", "230400", "460800", "500000", "576000", "921600", "1000000", "1152000",
            "1500000", "2000000", "2500000", "3000000", "3500000", "4000000" }));
    EXPECT_EQ(Items(Box(dialog, "dataBitsBox")), QStringList({ "5", "6", "7", "8" }));
    EXPECT_EQ(Items(Box(dialog, "parityBox")), QStringList({ "None", "Odd", "Even", "Mark", "Space" }));
    EXPECT_EQ(Items(Box(dialog, "stopBitsBox")), QStringList({ "1", "1.5", "2" }));
    EXPECT_EQ(Items(Box(dialog, "flowControlBox")), QStringList({ "None", "RTS/CTS", "XON/XOFF" }));
    // Only the baud box takes typed values among these; the device box can be typed into too,
    // through its line edit.
    for (const char* name : { "dataBitsBox", "parityBox", "stopBitsBox", "flowControlBox" })
        EXPECT_FALSE(Box(dialog, name)->isEditable()) << name;
    EXPECT_TRUE(Box(dialog, "baudBox")->isEditable());
    // Defaults are codes rather than labels: stop bits 0 means one stop bit, parity 0 means None,
    // and flow control 0 means None.
    EXPECT_EQ(dialog.GetFlowControl(), 0);

    EXPECT_EQ(dialog.GetPort(), "COM1");
    EXPECT_EQ(dialog.GetBaud(), 9600);
    EXPECT_EQ(dialog.GetDataBits(), 8);
    EXPECT_EQ(dialog.GetStopBits(), 0);
    EXPECT_EQ(dialog.GetParity(), 0);
    EXPECT_EQ(Box(dialog, "deviceBox")->currentText(), "COM1 (/dev/ttyS0)");
    EXPECT_EQ(Box(dialog, "baudBox")->currentText(), "9600");
}

// One setter call, what it stores, which item it selects (-1: none) and what OK then returns.
struct FieldCase {
    const char* name;
    const char* box;
    // Setting and getting are callbacks so that one table can cover every field; get turns each
    // value into text to compare with stored and afterOk.
    std::function<void(CSerialDeviceDialog&)> set;
    std::function<QString(const CSerialDeviceDialog&)> get;
    const char* stored;
    int selected;
    const char* afterOk;
};

QString Number(int value)
{
    return QString::number(value);
}

TEST(SerialDeviceDialogTest, SettersCorrectSelectAndOkReads)
{
    // Each factory takes a value and returns a setter that holds its own copy of it.
    auto port = [](const char* v) { return [=](CSerialDeviceDialog& d) { d.SetPort(v); }; };
    auto baud = [](int v) { return [=](CSerialDeviceDialog& d) { d.SetBaud(v); }; };
    auto dataBits = [](int v) { return [=](CSerialDeviceDialog& d) { d.SetDataBits(v); }; };
    auto stopBits = [](int v) { return [=](CSerialDeviceDialog& d) { d.SetStopBits(v); }; };
    auto parity = [](int v) { return [=](CSerialDeviceDialog& d) { d.SetParity(v); }; };
    auto getPort = [](const CSerialDeviceDialog& d) { return d.GetPort(); };
    auto getBaud = [](const CSerialDeviceDialog& d) { return Number(d.GetBaud()); };
    auto getDataBits = [](const CSerialDeviceDialog& d) { return Number(d.GetDataBits()); };
    auto getStopBits = [](const CSerialDeviceDialog& d) { return Number(d.GetStopBits()); };
    auto getParity = [](const CSerialDeviceDialog& d) { return Number(d.GetParity()); };
    auto flow = [](int v) { return [=](CSerialDeviceDialog& d) { d.SetFlowControl(v); }; };
    auto getFlow = [](const CSerialDeviceDialog& d) { return Number(d.GetFlowControl()); };

    // Worked rows: baud(38) stores 38 but selects item 10, 38400, the first rate beginning with
    // those digits, and OK reads 38400. baud(0) and baud(-1) store 9600. Data bits outside 5 to 8
    // store 8. Stop bits 7 stores 7 but shows "2" and OK gives 2. Parity 9 shows None and OK gives
    // 0. Flow 7 is stored as 0 at once.
    const FieldCase cases[] = {
        { "COM1 is its own item, not COM10", "deviceBox", port("COM1"), getPort, "COM1", 3, "COM1" },
        { "lower case finds COM10", "deviceBox", port("com10"), getPort, "com10", 4, "COM10" },
        { "COM2 has no device", "deviceBox", port("com2"), getPort, "com2", -1, "COM2" },
        { "COM31 is in no item", "deviceBox", port("COM31"), getPort, "COM31", -1, "COM31" },
        { "a UART path is its COM item", "deviceBox", port("/dev/ttyS0"), getPort, "/dev/ttyS0", 3, "COM1" },
        { "empty port", "deviceBox", port(""), getPort, "COM1", 3, "COM1" },
        { "the virtual port", "deviceBox", port("Virtual port"), getPort, "Virtual port", 0, "Virtual port" },
        { "a present device", "deviceBox", port("/dev/ttyUSB0"), getPort, "/dev/ttyUSB0", 1, "/dev/ttyUSB0" },
        { "a path matches whole", "deviceBox", port("/dev/ttyUSB1"), getPort, "/dev/ttyUSB1", -1,
            "/dev/ttyUSB1" },
        { "a pseudo-terminal", "deviceBox", port("/dev/pts/7"), getPort, "/dev/pts/7", -1, "/dev/pts/7" },
        { "38 begins 38400", "baudBox", baud(38), getBaud, "38", 10, "38400" },
        { "1 begins 150", "baudBox", baud(1), getBaud, "1", 0, "150" },
        { "750 begins nothing", "baudBox", baud(750), getBaud, "750", -1, "750" },
        { "baud 0", "baudBox", baud(0), getBaud, "9600", 6, "9600" },
        { "baud -1", "baudBox", baud(-1), getBaud, "9600", 6, "9600" },
        { "baud 115200", "baudBox", baud(115200), getBaud, "115200", 12, "115200" },
        { "data bits 4", "dataBitsBox", dataBits(4), getDataBits, "8", 3, "8" },
        { "data bits 9", "dataBitsBox", dataBits(9), getDataBits, "8", 3, "8" },
        { "data bits 5", "dataBitsBox", dataBits(5), getDataBits, "5", 0, "5" },
        { "stop bits 7 shows 2", "stopBitsBox", stopBits(7), getStopBits, "7", 2, "2" },
        // With 5 data bits: any other count is refused, and OK with it (below).
        { "stop bits 1.5", "stopBitsBox",
            [](CSerialDeviceDialog& d) {
                // Five data bits are the only count that allows 1.5 stop bits (code 1), so OK
                // keeps that value.
                d.SetDataBits(5);
                d.SetStopBits(1);
            },
            getStopBits, "1", 1, "1" },
        { "stop bits -1 shows 2", "stopBitsBox", stopBits(-1), getStopBits, "-1", 2, "2" },
        { "parity 9 shows None", "parityBox", parity(9), getParity, "9", 0, "0" },
        { "parity mark", "parityBox", parity(3), getParity, "3", 3, "3" },
        { "parity space", "parityBox", parity(4), getParity, "4", 4, "4" },
        { "baud 921600", "baudBox", baud(921600), getBaud, "921600", 17, "921600" },
        { "an unlisted rate stays", "baudBox", baud(1843200), getBaud, "1843200", -1, "1843200" },
        { "flow RTS/CTS", "flowControlBox", flow(1), getFlow, "1", 1, "1" },
        { "flow XON/XOFF", "flowControlBox", flow(2), getFlow, "2", 2, "2" },
        { "unknown flow is none", "flowControlBox", flow(7), getFlow, "0", 0, "0" },
    };

    // A fresh dialog per case keeps one case's setter from affecting the next.
    for (const FieldCase& c : cases) {
        CSerialDeviceDialog dialog(nullptr, PRESENT);
        c.set(dialog);
        EXPECT_EQ(c.get(dialog).toStdString(), c.stored) << c.name;
        EXPECT_EQ(Box(dialog, c.box)->currentIndex(), c.selected) << c.name;
        // accept replaces each stored value with what the box shows.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
        EXPECT_EQ(c.get(dialog).toStdString(), c.afterOk) << c.name;
    }
}

TEST(SerialDeviceDialogTest, OkTakesTheUsersChoiceAndATypedPath)
{
    CSerialDeviceDialog dialog(nullptr, PRESENT);
    // A port set first and then overwritten by typing: OK takes the typed text with its
    // surrounding spaces removed.
    dialog.SetPort("COM3");
    Box(dialog, "deviceBox")->lineEdit()->setText("  /dev/pts/12 ");
    Box(dialog, "dataBitsBox")->setCurrentIndex(0);
    Box(dialog, "parityBox")->setCurrentIndex(2);
    // Index 1 is 1.5 stop bits, allowed here because index 0 of the data bits box is 5.
    Box(dialog, "stopBitsBox")->setCurrentIndex(1);
    // Index 14 of the baud list is 460800.
    Box(dialog, "baudBox")->setCurrentIndex(14);
    Box(dialog, "flowControlBox")->setCurrentIndex(2);
    dialog.accept();
    EXPECT_EQ(dialog.GetPort(), "/dev/pts/12");
    EXPECT_EQ(dialog.GetDataBits(), 5);
    EXPECT_EQ(dialog.GetParity(), 2);
    EXPECT_EQ(dialog.GetStopBits(), 1);
    EXPECT_EQ(dialog.GetBaud(), 460800);
    EXPECT_EQ(dialog.GetFlowControl(), 2);

    // Any speed can be typed; what is no number cannot.
    Box(dialog, "baudBox")->lineEdit()->clear();
    // The x is refused while typing, so the text becomes 300000, a rate that is not in the list
    // but is taken as typed.
    QTest::keyClicks(Box(dialog, "baudBox")->lineEdit(), "3x00000");
    EXPECT_EQ(Box(dialog, "baudBox")->currentText(), "300000");
    dialog.accept();
    EXPECT_EQ(dialog.GetBaud(), 300000);
}

TEST(SerialDeviceDialogTest, KeyboardStartsAtTheDeviceAndWalksDown)
{
    CSerialDeviceDialog dialog(nullptr, PRESENT);
    // The dialog is shown and made active because keyboard focus and Tab only work in an active
    // window.
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QWidget* device = Box(dialog, "deviceBox");
    // Waits up to 10 s for the first focus to land on the device box.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return QApplication::focusWidget() == device; }, 10000));

    QStringList order;
    for (int i = 0; i < 8; ++i) {
        QWidget* focus = QApplication::focusWidget();
        // Climbs from the focused widget, such as a combo's inner line edit, to its combo box or
        // button, so each stop is named once. Buttons are named by their text.
        while (focus != nullptr && focus->parentWidget() != nullptr
            && qobject_cast<QComboBox*>(focus) == nullptr && qobject_cast<QPushButton*>(focus) == nullptr)
            focus = focus->parentWidget();
        auto* button = qobject_cast<QPushButton*>(focus);
        order.append(button != nullptr ? button->text() : focus->objectName());
        // Tab goes to the widget that really has focus, not the combo found above.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order,
        QStringList({ "deviceBox", "baudBox", "dataBitsBox", "parityBox", "stopBitsBox", "flowControlBox",
            "OK", "Cancel" }));
}

TEST(SerialDeviceDialogTest, ListFollowsDevicesPluggedInAndOut)
{
    CSerialDeviceDialog dialog(nullptr, { "/dev/ttyUSB0" });
    Box(dialog, "deviceBox")->lineEdit()->setText("/tmp/typed");
    // Replacing the list keeps the text the user typed, and shows the new paths in the order given
    // after "Virtual port".
    dialog.SetPresentDevices({ "/dev/serial/by-id/usb-A", "/dev/ttyUSB0", "/dev/ttyUSB1" });
    EXPECT_EQ(Items(Box(dialog, "deviceBox")),
        QStringList({ "Virtual port", "/dev/serial/by-id/usb-A", "/dev/ttyUSB0", "/dev/ttyUSB1" }));
    EXPECT_EQ(Box(dialog, "deviceBox")->currentText(), "/tmp/typed");

    dialog.SetPort("/dev/ttyUSB1");
    dialog.SetPresentDevices({ "/dev/ttyUSB1" });
    // The chosen path is selected again at its new position when it is still present.
    EXPECT_EQ(Box(dialog, "deviceBox")->currentIndex(), 1);
    // The chosen adapter was pulled: its name stays in view and OK keeps it.
    dialog.SetPresentDevices({});
    EXPECT_EQ(Box(dialog, "deviceBox")->currentText(), "/dev/ttyUSB1");
    dialog.accept();
    EXPECT_EQ(dialog.GetPort(), "/dev/ttyUSB1");

    // Watching a real folder: a new device shows up without reopening the dialog.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("dev"));
    CSerialDeviceDialog watched(nullptr, {});
    // The dialog starts with no devices and is told to watch the temporary dev folder. The sys
    // folder is never created.
    watched.WatchDevices(dir.filePath("dev"), dir.filePath("sys"));
    ASSERT_TRUE(QFile(dir.filePath("dev/ttyACM3")).open(QIODevice::WriteOnly));
    QComboBox* list = Box(watched, "deviceBox");
    // A file created in dev must appear as item 1 within 20 s, with no further call.
    EXPECT_TRUE(QTest::qWaitFor([&]() { return list->itemText(1) == dir.filePath("dev/ttyACM3"); }, 20000));
    ASSERT_TRUE(QFile::remove(dir.filePath("dev/ttyACM3")));
    // After removal only "Virtual port" is left.
    EXPECT_TRUE(QTest::qWaitFor([&]() { return list->count() == 1; }, 20000));
}

TEST(SerialDeviceDialogTest, TypedComNameTakesTheListedSpelling)
{
    CSerialDeviceDialog dialog(nullptr, PRESENT);
    Box(dialog, "deviceBox")->lineEdit()->setText("com12");
    dialog.accept();
    // A typed COM name comes back in upper case even though no device in the list is behind COM12.
    EXPECT_EQ(dialog.GetPort(), "COM12");
}

TEST(SerialDeviceDialogTest, ClearedDeviceFieldKeepsThePort)
{
    CSerialDeviceDialog dialog(nullptr, PRESENT);
    dialog.SetPort("/dev/ttyUSB0");
    // An emptied field does not replace the stored port; OK keeps /dev/ttyUSB0.
    Box(dialog, "deviceBox")->lineEdit()->clear();
    dialog.accept();
    EXPECT_EQ(dialog.GetPort(), "/dev/ttyUSB0");
}

// The one pairing the port refuses (1.5 stop bits with anything but 5 data bits) is explained in
// the dialog before it is ever tried, and OK is disabled until it is fixed; the buttons stay
// where they are when the reason comes and goes.
TEST(SerialDeviceDialogTest, SaysWhyThePortWouldRefuseTheDataAndStopBits)
{
    const struct {
        int dataBitsIndex; // 5, 6, 7, 8
        int stopBitsIndex; // 1, 1.5, 2
        const char* shown;
    } cases[] = {
        { 2, 1, "The port will refuse these settings: 1.5 stop bits need 5 data bits." },
        { 3, 1, "The port will refuse these settings: 1.5 stop bits need 5 data bits." },
        { 0, 1, "" },
        { 2, 0, "" },
        { 3, 2, "" },
    };
    for (const auto& c : cases) {
        CSerialDeviceDialog dialog(nullptr, PRESENT);
        dialog.show();
        QPushButton* ok = nullptr;
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            ok = button->text() == "OK" ? button : ok;
        ASSERT_NE(ok, nullptr);
        // OK's place and the dialog size are taken before any change, to show that the reason
        // label appearing or going does not move or resize anything.
        const QRect okPlace = ok->geometry();
        const QSize size = dialog.size();
        // A present device is set so the bits pairing is the only problem that can be reported.
        dialog.SetPort("/dev/ttyUSB0");
        Box(dialog, "dataBitsBox")->setCurrentIndex(c.dataBitsIndex);
        Box(dialog, "stopBitsBox")->setCurrentIndex(c.stopBitsIndex);
        const QLabel* problem = dialog.findChild<QLabel*>("lineProblem");
        ASSERT_NE(problem, nullptr);
        const bool refused = !QString::fromLatin1(c.shown).isEmpty();
        EXPECT_EQ(problem->isHidden(), !refused) << c.shown;
        EXPECT_EQ(problem->text().toStdString(), c.shown);
        EXPECT_EQ(ok->isEnabled(), !refused) << c.shown;
        EXPECT_EQ(ok->toolTip().toStdString(), c.shown);
        // Lets pending layout work run before geometry is compared.
        QApplication::processEvents();
        EXPECT_EQ(ok->geometry(), okPlace) << c.shown;
        EXPECT_EQ(dialog.size(), size) << c.shown;
        // The label must be tall enough for its wrapped text at its width.
        EXPECT_GE(problem->height(), problem->heightForWidth(problem->width())) << "the whole reason fits";
        // Enter or a click on the disabled OK keeps the dialog open with what it had.
        dialog.accept();
        EXPECT_EQ(dialog.isVisible(), refused) << c.shown;
        // A refused pairing leaves the stored default 0; otherwise the stop bits box index is the
        // stored code.
        EXPECT_EQ(dialog.GetStopBits(),
            refused                    ? 0
                : c.stopBitsIndex == 0 ? 0
                : c.stopBitsIndex == 1 ? 1
                                       : 2)
            << c.shown;
    }
}

TEST(SerialDeviceDialogTest, CancelKeepsTheStoredValues)
{
    CSerialDeviceDialog dialog(nullptr, PRESENT);
    // 750 is stored, then the box is moved to 150; reject must keep 750.
    dialog.SetBaud(750);
    Box(dialog, "baudBox")->setCurrentIndex(0);
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.GetBaud(), 750);
}

// Creates an empty file, or opens an existing one for writing, and reports whether opening worked.
bool Touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

TEST(SerialDeviceDialogTest, PresentDevicesFromDevAndSys)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("dev/serial/by-id"));
    for (const char* name : { "ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB10", "ttyUSB2", "ttyUSB0",
             "ttyACM0", "ttyAMA1", "rfcomm0", "tty0", "tty1", "ttyUSB", "ttyUSBx1", "console", "ptmx" })
        ASSERT_TRUE(Touch(dir.filePath(QString("dev/") + name))) << name;
    // A by-id link to ttyUSB0 is listed on its own, ahead of the plain device paths.
    ASSERT_TRUE(
        QFile::link(dir.filePath("dev/ttyUSB0"), dir.filePath("dev/serial/by-id/usb-Maker_Adapter_A1-if00")));
    // ttyS1 has no UART behind it, ttyS2 no sysfs entry at all.
    for (const auto& [name, type] :
        { std::pair { "ttyS0", "4\n" }, { "ttyS1", "0\n" }, { "ttyS10", "4\n" } }) {
        ASSERT_TRUE(dir.mkpath(QString("sys/") + name));
        QFile file(dir.filePath(QString("sys/") + name + "/type"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(type);
    }

    const QString dev = dir.filePath("dev");
    // By-id links come first, then ttyUSB in number order (0, 2, 10, not 0, 10, 2), then ttyACM,
    // ttyAMA, rfcomm, and last the ttyS ports whose sys type is not 0. Not listed: tty0, tty1,
    // ttyUSB, ttyUSBx1, console, ptmx, ttyS1 (type 0) and ttyS2 (no sys entry).
    const QStringList expected = { dev + "/serial/by-id/usb-Maker_Adapter_A1-if00", dev + "/ttyUSB0",
        dev + "/ttyUSB2", dev + "/ttyUSB10", dev + "/ttyACM0", dev + "/ttyAMA1", dev + "/rfcomm0",
        dev + "/ttyS0", dev + "/ttyS10" };
    EXPECT_EQ(CSerialDeviceDialog::ListPresentDevices(dev, dir.filePath("sys")), expected);
}

TEST(SerialDeviceDialogTest, NoDevFolderGivesNoExtras)
{
    // A missing dev folder gives an empty list rather than an error.
    EXPECT_TRUE(CSerialDeviceDialog::ListPresentDevices("/nonexistent-dev", "/nonexistent-sys").isEmpty());
}

} // namespace

namespace {

TEST(SerialDeviceDialogTest, TakesNetworkPortsAndKeepsTheRecentOnes)
{
    CSerialDeviceDialog dialog(nullptr, PRESENT);
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many.append(QStringLiteral("tcp://rack:%1").arg(2000 + i));
    // The list is taken newest first. The repeated rfc2217 entry appears once, and the list is cut
    // to RECENT_NETWORK_PORTS_MAX, so the last tcp entries fall off.
    dialog.SetRecentNetworkPorts(
        QStringList { "rfc2217://lab:2001", "/dev/ttyUSB0", "rfc2217://lab:2001" } + many);
    QComboBox* device = Box(dialog, "deviceBox");
    QStringList items = Items(device);
    // After the devices, once each, the newest first, as many as are kept.
    ASSERT_EQ(items.size(), 1 + PRESENT.size() + CSerialDeviceDialog::RECENT_NETWORK_PORTS_MAX);
    EXPECT_EQ(items[1 + PRESENT.size()], "rfc2217://lab:2001");
    EXPECT_EQ(items.back(), "tcp://rack:2006");
    // A device plugged in meanwhile leaves them in the list.
    dialog.SetPresentDevices(QStringList { "/dev/ttyACM0" });
    // After "Virtual port" and the one device, the items are exactly the stored recent ports.
    EXPECT_EQ(Items(device).mid(2), dialog.GetRecentNetworkPorts());

    QPushButton* ok = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        ok = button->text() == "OK" ? button : ok;
    ASSERT_NE(ok, nullptr);
    const QLabel* problem = dialog.findChild<QLabel*>("lineProblem");
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        { "rfc2217://lab", "rfc2217://lab: the port number is missing (HOST:PORT)" },
        { "tcp://::1:2000", "tcp://::1:2000: an IPv6 address goes in brackets ([::1]:PORT)" },
        { "tcp://[::1]:2000", "" },
    };
    // Typed text is checked as it changes: a missing port number or an unbracketed IPv6 address
    // shows a reason and disables OK, and the bracketed form clears both.
    for (const auto& c : cases) {
        device->lineEdit()->setText(c.typed);
        EXPECT_EQ(problem->text().toStdString(), c.shown);
        EXPECT_EQ(ok->isEnabled(), std::string(c.shown).empty()) << c.typed;
    }
    // OK puts the new port first and keeps the list at its limit, dropping the oldest.
    dialog.accept();
    EXPECT_EQ(dialog.GetPort(), "tcp://[::1]:2000");
    EXPECT_EQ(dialog.GetRecentNetworkPorts().first(), "tcp://[::1]:2000");
    EXPECT_EQ(dialog.GetRecentNetworkPorts().size(), CSerialDeviceDialog::RECENT_NETWORK_PORTS_MAX);
    // Picking one used before keeps the list as long and puts it first.
    device->setCurrentIndex(device->findText("tcp://rack:2003"));
    dialog.accept();
    EXPECT_EQ(dialog.GetPort(), "tcp://rack:2003");
    EXPECT_EQ(dialog.GetRecentNetworkPorts().first(), "tcp://rack:2003");
    EXPECT_EQ(dialog.GetRecentNetworkPorts().count("tcp://rack:2003"), 1);
}

} // namespace
