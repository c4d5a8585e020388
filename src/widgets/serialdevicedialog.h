#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

// The modal "Serial Device" dialog: port name and line settings for recording and playback.
// It only edits values; it never opens the port. Parity codes: 0 none, 1 odd, 2 even, 3 mark,
// 4 space; stop-bit codes: 0 one, 1 one and a half, 2 two.
//
// The Device list holds the virtual port (a pseudo-terminal pair for software on this machine),
// COM1 to COM30 and then the serial devices present on this machine;
// a path can also be typed, since pseudo-terminal paths change from run to run.
class CSerialDeviceDialog : public QDialog {
    Q_OBJECT

public:
    explicit CSerialDeviceDialog(QWidget* parent = nullptr);
    // With a given list of present devices instead of the machine's own.
    CSerialDeviceDialog(QWidget* parent, const QStringList& presentDevices);
    ~CSerialDeviceDialog() override;

    // Each setter stores its value (with the correction noted) and selects the matching item.
    bool SetPort(const QString& port); // empty becomes "COM1"
    bool SetBaud(int baud); // 0 or less becomes 9600
    bool SetDataBits(int dataBits); // outside 5..8 becomes 8
    bool SetStopBits(int stopBits);
    bool SetParity(int parity);

    QString GetPort() const { return m_port; }
    int GetBaud() const { return m_baud; }
    int GetDataBits() const { return m_dataBits; }
    int GetStopBits() const { return m_stopBits; }
    int GetParity() const { return m_parity; }

    // OK: takes the shown values; a stored value that no item shows survives unchanged.
    void accept() override;

    // Serial devices present under devDir, in this order: ttyS ports that the kernel knows as
    // real UARTs (a non-zero "type" under sysTtyDir, so no port is opened to probe it), then
    // ttyUSB, ttyACM, ttyAMA, rfcomm, each in numeric order, then the links in serial/by-id.
    static QStringList ListPresentDevices(const QString& devDir = QStringLiteral("/dev"),
        const QString& sysTtyDir = QStringLiteral("/sys/class/tty"));

private:
    // Shows, under the settings, why the port would refuse the data bits and stop bits shown.
    void ShowLineProblem();
    static int FindItem(const QComboBox* box, const QString& text);
    static void SelectItem(QComboBox* box, const QString& text);

    QPushButton* m_okButton;
    QComboBox* m_stopBitsBox;
    QComboBox* m_deviceBox;
    QComboBox* m_parityBox;
    QComboBox* m_dataBitsBox;
    QComboBox* m_baudBox;
    QLabel* m_lineProblem;
    QString m_port;
    int m_baud = 0;
    int m_stopBits = 0;
    int m_dataBits = 0;
    int m_parity = 0;
};
