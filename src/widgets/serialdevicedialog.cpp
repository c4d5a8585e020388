#include "serialdevicedialog.h"

#include "networkportname.h"
#include "serialdevice.h"
#include "serialgroup.h"
#include "virtualport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

// Past 460800 the rates USB adapters commonly offer; any other positive rate can be typed.
const char* const BAUD_ITEMS[] = { "150", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
    "28800", "38400", "57600", "115200", "230400", "460800", "500000", "576000", "921600", "1000000",
    "1152000", "1500000", "2000000", "2500000", "3000000", "3500000", "4000000" };
const char* const DATA_BITS_ITEMS[] = { "5", "6", "7", "8" };
const char* const PARITY_ITEMS[] = { "None", "Odd", "Even", "Mark", "Space" };
const char* const STOP_BITS_ITEMS[] = { "1", "1.5", "2" };
// In the order of the flow control codes (FLOW_NONE, FLOW_RTS_CTS, FLOW_XON_XOFF).
const char* const FLOW_CONTROL_ITEMS[] = { "None", "RTS/CTS", "XON/XOFF" };

const char* const DEFAULT_PORT = "COM1";
const int DEFAULT_BAUD = 9600;
const int DEFAULT_DATA_BITS = 8;

QComboBox* MakeList(const QString& name, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setMaxVisibleItems(10);
    return box;
}

template <size_t N> void AddItems(QComboBox* box, const char* const (&items)[N])
{
    for (const char* item : items)
        box->addItem(QString::fromLatin1(item));
}

QString LineProblemText(const QString& problem)
{
    return QStringLiteral("The port will refuse these settings: %1.").arg(problem);
}

int Atoi(const QString& text)
{
    return std::atoi(text.toLatin1().constData());
}

// Devices named prefix + number in dir, in numeric order.
QStringList NumberedDevices(const QDir& dir, const QString& prefix)
{
    const QRegularExpression pattern(QStringLiteral("^%1(\\d+)$").arg(QRegularExpression::escape(prefix)));
    QList<std::pair<int, QString>> found;
    const QStringList names
        = dir.entryList({ prefix + QLatin1Char('*') }, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch())
            found.append({ match.captured(1).toInt(), name });
    }
    std::sort(found.begin(), found.end());
    QStringList paths;
    for (const auto& entry : found)
        paths.append(dir.filePath(entry.second));
    return paths;
}

// The kernel registers ttyS0..ttySn whether or not a UART sits behind them; "type" 0 means none.
bool IsRealUart(const QString& sysTtyDir, const QString& name)
{
    QFile type(sysTtyDir + QLatin1Char('/') + name + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.readAll().trimmed().toInt() != 0;
}

} // namespace

CSerialDeviceDialog::CSerialDeviceDialog(QWidget* parent)
    : CSerialDeviceDialog(parent, ListPresentDevices())
{
    WatchDevices(QStringLiteral("/dev"), QStringLiteral("/sys/class/tty"));
}

CSerialDeviceDialog::CSerialDeviceDialog(QWidget* parent, const QStringList& presentDevices)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Serial Device"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* group = new QGroupBox(QStringLiteral("Serial Device Settings"), this);
    // Made in the order the keyboard walks them, top to bottom: the order of creation is the
    // tab order (setTabOrder on the editable lists would break the focus chain).
    m_deviceBox = MakeList(QStringLiteral("deviceBox"), group);
    m_baudBox = MakeList(QStringLiteral("baudBox"), group);
    m_dataBitsBox = MakeList(QStringLiteral("dataBitsBox"), group);
    m_parityBox = MakeList(QStringLiteral("parityBox"), group);
    m_stopBitsBox = MakeList(QStringLiteral("stopBitsBox"), group);
    m_flowControlBox = MakeList(QStringLiteral("flowControlBox"), group);

    FillDevices(presentDevices);
    AddItems(m_baudBox, BAUD_ITEMS);
    AddItems(m_flowControlBox, FLOW_CONTROL_ITEMS);
    AddItems(m_dataBitsBox, DATA_BITS_ITEMS);
    AddItems(m_parityBox, PARITY_ITEMS);
    AddItems(m_stopBitsBox, STOP_BITS_ITEMS);

    // The Device list also takes a typed path. It completes nothing on its own, so what the
    // user typed is what OK keeps.
    m_deviceBox->setEditable(true);
    m_deviceBox->setInsertPolicy(QComboBox::NoInsert);
    m_deviceBox->setCompleter(nullptr);
    m_deviceBox->setMinimumContentsLength(12);
    m_deviceBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    // Likewise any speed the port can be set to, not only the listed ones.
    m_baudBox->setEditable(true);
    m_baudBox->setInsertPolicy(QComboBox::NoInsert);
    m_baudBox->setCompleter(nullptr);
    m_baudBox->setValidator(new QIntValidator(1, std::numeric_limits<int>::max(), m_baudBox));

    auto* grid = new QGridLayout(group);
    const struct {
        const char* label;
        QComboBox* box;
        bool narrow;
    } rows[] = {
        { "Device:", m_deviceBox, false },
        { "Baud:", m_baudBox, false },
        { "Databits:", m_dataBitsBox, true },
        { "Parity", m_parityBox, false },
        { "Stopbits", m_stopBitsBox, true },
        { "Flow control:", m_flowControlBox, false },
    };
    int row = 0;
    for (const auto& r : rows) {
        auto* label = new QLabel(QString::fromLatin1(r.label), group);
        label->setBuddy(r.box);
        grid->addWidget(label, row, 0);
        if (r.narrow)
            grid->addWidget(r.box, row, 1, Qt::AlignLeft);
        else
            grid->addWidget(r.box, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    connect(m_okButton, &QPushButton::clicked, this, &CSerialDeviceDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &CSerialDeviceDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_okButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);

    m_lineProblem = new QLabel(this);
    m_lineProblem->setObjectName(QStringLiteral("lineProblem"));
    m_lineProblem->setWordWrap(true);
    // Its place is kept while it is hidden, so the buttons never jump when it comes and goes.
    QSizePolicy keepPlace = m_lineProblem->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_lineProblem->setSizePolicy(keepPlace);
    m_lineProblem->hide();
    connect(m_dataBitsBox, &QComboBox::currentIndexChanged, this, &CSerialDeviceDialog::ShowLineProblem);
    connect(m_stopBitsBox, &QComboBox::currentIndexChanged, this, &CSerialDeviceDialog::ShowLineProblem);
    connect(m_deviceBox, &QComboBox::editTextChanged, this, &CSerialDeviceDialog::ShowLineProblem);

    // A user outside the group that owns the ports is told how to join it, here where ports are
    // chosen: it is the first thing that keeps a new user from opening one.
    m_groupAdvice = new QLabel(this);
    m_groupAdvice->setObjectName(QStringLiteral("groupAdvice"));
    m_groupAdvice->setWordWrap(true);
    m_groupAdvice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_groupAdvice->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_lineProblem);
    layout->addWidget(m_groupAdvice);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Room for the longest reason at the width the settings give the dialog.
    const int width = group->sizeHint().width();
    m_lineProblem->setFixedWidth(width);
    m_groupAdvice->setFixedWidth(width);
    const SerialGroupAdvice advice = AdviseSerialGroupForThisUser();
    if (advice.needed)
        ShowGroupAdvice(QString::fromStdString(advice.text));
    m_lineProblem->setMinimumHeight(m_lineProblem->fontMetrics()
                                        .boundingRect(QRect(0, 0, width, 1000), Qt::TextWordWrap,
                                            LineProblemText(QString::fromLatin1(
                                                LineSettingsProblem(1, 8, PARITY_NONE, STOPBITS_ONE_HALF))))
                                        .height());

    m_deviceBox->setFocus();

    SetPort(QString::fromLatin1(DEFAULT_PORT));
    SetBaud(DEFAULT_BAUD);
    SetStopBits(0);
    SetDataBits(DEFAULT_DATA_BITS);
    SetParity(0);
    SetFlowControl(0);
}

void CSerialDeviceDialog::WatchDevices(const QString& devDir, const QString& sysTtyDir)
{
    m_watcher = new QFileSystemWatcher(this);
    const auto watch = [this, devDir]() {
        const QString byId = devDir + QStringLiteral("/serial/by-id");
        for (const QString& folder : { devDir, devDir + QStringLiteral("/serial"), byId }) {
            if (QFileInfo(folder).isDir() && !m_watcher->directories().contains(folder))
                m_watcher->addPath(folder);
        }
    };
    watch();
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this, watch, devDir, sysTtyDir]() {
        watch(); // serial/by-id comes and goes with the first and last adapter
        SetPresentDevices(ListPresentDevices(devDir, sysTtyDir));
    });
}

void CSerialDeviceDialog::FillDevices(const QStringList& presentDevices)
{
    const QString virtualPort = QString::fromLatin1(VIRTUAL_PORT_NAME);
    m_deviceBox->addItem(virtualPort, virtualPort);
    for (const QString& path : presentDevices) {
        // A UART is the COM port of its number plus one: one item for both names.
        const QString com = ComNameOf(path);
        if (com.isEmpty())
            m_deviceBox->addItem(path, path);
        else
            m_deviceBox->addItem(QStringLiteral("%1 (%2)").arg(com, path), com);
        m_deviceBox->setItemData(m_deviceBox->count() - 1, path, DEVICE_PATH_ROLE);
    }
    for (const QString& name : m_recentNetworkPorts)
        m_deviceBox->addItem(name, name);
}

void CSerialDeviceDialog::SetRecentNetworkPorts(const QStringList& ports)
{
    const QString shown = m_deviceBox->currentText();
    const QSignalBlocker block(m_deviceBox);
    for (int i = m_deviceBox->count() - 1; i >= 0; --i) {
        if (IsNetworkPortName(m_deviceBox->itemData(i).toString().toStdString()))
            m_deviceBox->removeItem(i);
    }
    m_recentNetworkPorts.clear();
    for (const QString& name : ports) {
        if (IsNetworkPortName(name.toStdString()) && !m_recentNetworkPorts.contains(name)
            && m_recentNetworkPorts.size() < RECENT_NETWORK_PORTS_MAX)
            m_recentNetworkPorts.append(name);
    }
    for (const QString& name : m_recentNetworkPorts)
        m_deviceBox->addItem(name, name);
    const int index = m_deviceBox->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_deviceBox->setCurrentIndex(index);
    if (index < 0)
        m_deviceBox->setEditText(shown);
}

QString CSerialDeviceDialog::ComNameOf(const QString& path)
{
    static const QRegularExpression uart(QStringLiteral("/ttyS(\\d+)$"));
    const QRegularExpressionMatch match = uart.match(path);
    if (!match.hasMatch())
        return QString();
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    return ok && number < 1000 ? QStringLiteral("COM%1").arg(number + 1) : QString();
}

int CSerialDeviceDialog::FindDevice(const QString& port) const
{
    // A COM name or the virtual port by its name in any case; a path exactly, also the path
    // behind a COM item.
    const bool path = port.startsWith(QLatin1Char('/'));
    for (int i = 0; i < m_deviceBox->count(); ++i) {
        const QString name = m_deviceBox->itemData(i).toString();
        if (path ? (name == port || m_deviceBox->itemData(i, DEVICE_PATH_ROLE).toString() == port)
                 : name.compare(port, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void CSerialDeviceDialog::SetPresentDevices(const QStringList& presentDevices)
{
    // Whatever is shown or typed stays; only the list under it changes.
    const QString shown = m_deviceBox->currentText();
    const int selected = m_deviceBox->currentIndex();
    const QString selectedText = selected >= 0 ? m_deviceBox->itemText(selected) : QString();
    const QSignalBlocker block(m_deviceBox);
    m_deviceBox->clear();
    FillDevices(presentDevices);
    const int index
        = selected >= 0 ? m_deviceBox->findText(selectedText, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
    m_deviceBox->setCurrentIndex(index);
    if (index < 0 || m_deviceBox->currentText() != shown)
        m_deviceBox->setEditText(shown);
}

bool CSerialDeviceDialog::SetFlowControl(int flowControl)
{
    m_flowControl = (flowControl < 0 || flowControl >= int(std::size(FLOW_CONTROL_ITEMS))) ? 0 : flowControl;
    m_flowControlBox->setCurrentIndex(m_flowControl);
    return true;
}

CSerialDeviceDialog::~CSerialDeviceDialog() = default;

bool CSerialDeviceDialog::SetPort(const QString& port)
{
    m_port = port.isEmpty() ? QString::fromLatin1(DEFAULT_PORT) : port;
    // A device names one port exactly; picking the first item that merely begins with it
    // would quietly swap /dev/ttyUSB1 for /dev/ttyUSB10, or COM1 for COM10.
    const int index = FindDevice(m_port);
    m_deviceBox->setCurrentIndex(index);
    // Nothing is selected then, but the stored name stays in view, and OK keeps it.
    if (index < 0)
        m_deviceBox->setEditText(m_port);
    return true;
}

bool CSerialDeviceDialog::SetBaud(int baud)
{
    m_baud = baud <= 0 ? DEFAULT_BAUD : baud;
    SelectItem(m_baudBox, QString::number(m_baud));
    // No listed rate: the stored one stays in view, and OK keeps it.
    if (m_baudBox->currentIndex() < 0)
        m_baudBox->setEditText(QString::number(m_baud));
    return true;
}

bool CSerialDeviceDialog::SetDataBits(int dataBits)
{
    m_dataBits = (dataBits < 5 || dataBits > 8) ? DEFAULT_DATA_BITS : dataBits;
    SelectItem(m_dataBitsBox, QString::number(m_dataBits));
    return true;
}

bool CSerialDeviceDialog::SetStopBits(int stopBits)
{
    m_stopBits = stopBits;
    SelectItem(m_stopBitsBox, QString::fromLatin1(stopBits == 0 ? "1" : stopBits == 1 ? "1.5" : "2"));
    return true;
}

bool CSerialDeviceDialog::SetParity(int parity)
{
    m_parity = parity;
    const char* text = "None";
    switch (parity) {
    case 1:
        text = "Odd";
        break;
    case 2:
        text = "Even";
        break;
    case 3:
        text = "Mark";
        break;
    case 4:
        text = "Space";
        break;
    }
    SelectItem(m_parityBox, QString::fromLatin1(text));
    return true;
}

void CSerialDeviceDialog::SetLineSettings(const LineSettings& line)
{
    SetPort(QString::fromStdString(line.port));
    SetBaud(line.baud);
    SetDataBits(line.dataBits);
    SetStopBits(line.stopBits);
    SetParity(line.parity);
    SetFlowControl(line.flowControl);
}

LineSettings CSerialDeviceDialog::GetLineSettings() const
{
    LineSettings line;
    line.port = m_port.toStdString();
    line.baud = m_baud;
    line.dataBits = static_cast<uint8_t>(m_dataBits);
    line.parity = static_cast<uint8_t>(m_parity);
    line.stopBits = static_cast<uint8_t>(m_stopBits);
    line.flowControl = static_cast<uint8_t>(m_flowControl);
    return line;
}

void CSerialDeviceDialog::accept()
{
    if (!m_okButton->isEnabled())
        return;
    TakePort();
    TakeLine();
    if (m_flowControlBox->currentIndex() >= 0)
        m_flowControl = m_flowControlBox->currentIndex();
    QDialog::accept();
}

void CSerialDeviceDialog::TakePort()
{
    QString port = m_deviceBox->currentText().trimmed();
    // The item shown stands for its port ("COM1 (/dev/ttyS0)" is COM1); a typed "com5" means
    // COM5, as picking it would.
    const int shown = m_deviceBox->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (shown >= 0) {
        port = m_deviceBox->itemData(shown).toString();
    } else if (!port.startsWith(QLatin1Char('/'))) {
        const int index = FindDevice(port);
        if (index >= 0)
            port = m_deviceBox->itemData(index).toString();
        else if (IsComName(port))
            port = port.toUpper();
    }
    if (!port.isEmpty())
        m_port = port;
    if (m_port.isEmpty())
        m_port = QString::fromLatin1(DEFAULT_PORT);
    if (IsNetworkPortName(m_port.toStdString())) {
        m_recentNetworkPorts.removeAll(m_port);
        m_recentNetworkPorts.prepend(m_port);
        while (m_recentNetworkPorts.size() > RECENT_NETWORK_PORTS_MAX)
            m_recentNetworkPorts.removeLast();
    }
}

void CSerialDeviceDialog::TakeLine()
{
    // An empty box keeps the stored value; other text is read as the core reads line settings,
    // an unknown parity or stop bits text counting as the first item (none, 1).
    const QString baud = m_baudBox->currentText();
    if (!baud.isEmpty() && Atoi(baud) > 0)
        m_baud = Atoi(baud);
    if (m_baud <= 0)
        m_baud = DEFAULT_BAUD;

    const QString parity = m_parityBox->currentText();
    uint8_t parityCode = PARITY_NONE;
    if (!parity.isEmpty())
        m_parity = ParseParity(parity.toStdString(), parityCode) ? parityCode : PARITY_NONE;

    const QString dataBits = m_dataBitsBox->currentText();
    if (!dataBits.isEmpty() && Atoi(dataBits) > 0)
        m_dataBits = Atoi(dataBits);
    if (m_dataBits < 5)
        m_dataBits = DEFAULT_DATA_BITS;

    const QString stopBits = m_stopBitsBox->currentText();
    uint8_t stopCode = STOPBITS_ONE;
    if (!stopBits.isEmpty())
        m_stopBits = ParseStopBits(stopBits.toStdString(), stopCode) ? stopCode : STOPBITS_ONE;
}

void CSerialDeviceDialog::ShowLineProblem()
{
    const QString dataText = m_dataBitsBox->currentText();
    const int dataBits = dataText.isEmpty() ? m_dataBits : Atoi(dataText);
    const QString stopText = m_stopBitsBox->currentText();
    int stopBits = m_stopBits;
    if (!stopText.isEmpty())
        stopBits = stopText == QLatin1String("1.5") ? 1 : stopText == QLatin1String("2") ? 2 : 0;
    // Speed and parity are checked as valid ones: only this pair can be picked wrong here.
    const char* problem = LineSettingsProblem(1, static_cast<uint8_t>(dataBits), PARITY_NONE,
        static_cast<uint8_t>(stopBits < 0 || stopBits > 2 ? 2 : stopBits));
    QString text = problem != nullptr ? LineProblemText(QString::fromLatin1(problem)) : QString();
    // A network port's name is checked as it is typed: a wrong one would only fail at the
    // next Play or Record, far from where it was written.
    const QString device = m_deviceBox->currentText().trimmed();
    const NetworkPortName network = NetworkPortName::Parse(device.toStdString());
    if (!network.problem.empty()) {
        text = device + QStringLiteral(": ") + QString::fromStdString(network.problem);
        problem = "network";
    }
    m_lineProblem->setText(text);
    m_lineProblem->setVisible(problem != nullptr);
    // Settings the port refuses would only fail at the next Play or Record.
    m_okButton->setEnabled(problem == nullptr);
    m_okButton->setToolTip(text);
}

bool CSerialDeviceDialog::IsComName(const QString& name)
{
    static const QRegularExpression com(
        QStringLiteral("^COM\\d+$"), QRegularExpression::CaseInsensitiveOption);
    return com.match(name).hasMatch();
}

int CSerialDeviceDialog::FindItem(const QComboBox* box, const QString& text)
{
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

void CSerialDeviceDialog::SelectItem(QComboBox* box, const QString& text)
{
    box->setCurrentIndex(FindItem(box, text));
}

QStringList CSerialDeviceDialog::ListPresentDevices(const QString& devDir, const QString& sysTtyDir)
{
    const QDir dev(devDir);
    QStringList devices;
    // Stable names of plugged-in adapters first: they are what a user looks for.
    const QDir byId(dev.filePath(QStringLiteral("serial/by-id")));
    for (const QString& name : byId.entryList(QDir::System | QDir::Files, QDir::Name))
        devices.append(byId.filePath(name));
    for (const char* prefix : { "ttyUSB", "ttyACM", "ttyAMA", "rfcomm" })
        devices.append(NumberedDevices(dev, QString::fromLatin1(prefix)));
    for (const QString& path : NumberedDevices(dev, QStringLiteral("ttyS"))) {
        if (IsRealUart(sysTtyDir, QFileInfo(path).fileName()))
            devices.append(path);
    }
    return devices;
}

void CSerialDeviceDialog::ShowGroupAdvice(const QString& text)
{
    m_groupAdvice->setText(text);
    m_groupAdvice->setVisible(!text.isEmpty());
}
