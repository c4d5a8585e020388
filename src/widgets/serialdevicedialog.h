#pragma once

#include "linesettings.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QFileSystemWatcher;
class QPushButton;

// The modal "Serial Device" dialog: port name and line settings for recording and playback.
// It only edits values; it never opens the port. Parity codes: 0 none, 1 odd, 2 even, 3 mark,
// 4 space; stop-bit codes: 0 one, 1 one and a half, 2 two.
//
// The Device list holds the virtual port (a pseudo-terminal pair for software on this machine)
// and the serial devices present on this machine, a UART as its COM name with its path
// ("COM1 (/dev/ttyS0)"), and follows adapters being plugged in and out; a path or a COM name
// can also be typed, since pseudo-terminal paths change from run to run. OK is disabled, with
// the reason under the settings, while the port would refuse the line settings shown. Flow
// control codes are the FLOW_* of the port layer.
class CSerialDeviceDialog : public QDialog {
    Q_OBJECT

public:
    explicit CSerialDeviceDialog(QWidget* parent = nullptr);
    // With a given list of present devices instead of the machine's own, not watched.
    CSerialDeviceDialog(QWidget* parent, const QStringList& presentDevices);
    // How to join the group that owns the serial ports, under the settings; empty hides it.
    void ShowGroupAdvice(const QString& text);
    ~CSerialDeviceDialog() override;

    // Each setter stores its value (with the correction noted) and selects the matching item.
    bool SetPort(const QString& port); // empty becomes "COM1"
    bool SetBaud(int baud); // 0 or less becomes 9600
    bool SetDataBits(int dataBits); // outside 5..8 becomes 8
    bool SetStopBits(int stopBits);
    bool SetParity(int parity);
    bool SetFlowControl(int flowControl); // unknown codes become 0, none
    // All of them at once, through the setters above.
    void SetLineSettings(const LineSettings& line);

    // Replaces the present devices in the list; the shown or typed device stays.
    void SetPresentDevices(const QStringList& presentDevices);
    // From now on the list follows devices appearing in and leaving devDir.
    void WatchDevices(const QString& devDir, const QString& sysTtyDir);

    // Network ports used before (rfc2217://, tcp://), newest first: the list offers them after
    // the devices, and OK on one puts it first.
    static constexpr int RECENT_NETWORK_PORTS_MAX = 8;
    void SetRecentNetworkPorts(const QStringList& ports);
    QStringList GetRecentNetworkPorts() const { return m_recentNetworkPorts; }

    QString GetPort() const { return m_port; }
    int GetBaud() const { return m_baud; }
    int GetDataBits() const { return m_dataBits; }
    int GetStopBits() const { return m_stopBits; }
    int GetParity() const { return m_parity; }
    int GetFlowControl() const { return m_flowControl; }
    LineSettings GetLineSettings() const;

    // OK: takes the shown values; a stored value that no item shows survives unchanged. Does
    // nothing while OK is disabled.
    void accept() override;

    // The COM name of a UART's device path ("/dev/ttyS0" is "COM1"); empty for other devices.
    static QString ComNameOf(const QString& path);

    // Serial devices present under devDir, in this order: the links in serial/by-id, then
    // ttyUSB, ttyACM, ttyAMA, rfcomm, each in numeric order, then the ttyS ports that the
    // kernel knows as real UARTs (a non-zero "type" under sysTtyDir, so no port is opened to
    // probe it).
    static QStringList ListPresentDevices(const QString& devDir = QStringLiteral("/dev"),
        const QString& sysTtyDir = QStringLiteral("/sys/class/tty"));

private:
    // What accept takes from the boxes: the port, then speed, parity, data and stop bits.
    void TakePort();
    void TakeLine();
    // Shows, under the settings, why the port would refuse the data bits and stop bits shown.
    void ShowLineProblem();
    static int FindItem(const QComboBox* box, const QString& text);
    // The Device item that stands for `port`, or -1.
    int FindDevice(const QString& port) const;
    static bool IsComName(const QString& name);
    // Each Device item holds the port name to keep (COM1) and the device's path.
    static constexpr int DEVICE_PATH_ROLE = Qt::UserRole + 1;
    static void SelectItem(QComboBox* box, const QString& text);
    void FillDevices(const QStringList& presentDevices);

    QPushButton* m_okButton;
    QComboBox* m_stopBitsBox;
    QComboBox* m_deviceBox;
    QComboBox* m_parityBox;
    QComboBox* m_dataBitsBox;
    QComboBox* m_baudBox;
    QLabel* m_lineProblem;
    QLabel* m_groupAdvice = nullptr;
    QComboBox* m_flowControlBox;
    QFileSystemWatcher* m_watcher = nullptr;
    QString m_port;
    int m_baud = 0;
    int m_stopBits = 0;
    int m_dataBits = 0;
    int m_parity = 0;
    int m_flowControl = 0;
    QStringList m_recentNetworkPorts;
};
