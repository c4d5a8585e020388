// Takes the pictures shown in the README: the program's own start-up with a sample recording,
// playing it out of a pseudo-terminal, grabbed as the windows draw themselves: the main window
// with its activity timeline and, when a second file is named, View > Data following the play.
// Usage: velorin_screenshot <window.png> [<data-view.png>]
#include "datawindow.h"
#include "velorin1file.h"
#include "velorinapp.h"
#include "velorindlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

// About four minutes of a sensor reporting ten times a second with pauses, written as the
// program saves.
bool WriteSampleRecording(const QString& path)
{
    CVelorin1File file(false);
    if (!file.Open(QFile::encodeName(path).toStdString()))
        return false;
    const int count = 2400;
    for (int n = 0; n < count; ++n) {
        // Quiet for the last twelve seconds of every minute, so the timeline has a shape to show.
        if (n % 600 >= 480)
            continue;
        const double temperature = 21.0 + 2.5 * std::sin(n / 40.0);
        const QByteArray line = QByteArray("$TMP,") + QByteArray::number(temperature, 'f', 2) + "*\r\n";
        CSerialRecord record(n / 10.0, line.constData(), static_cast<unsigned char>(line.size()));
        file.Write(&record);
    }
    CSerialRecord end(count / 10.0, nullptr, 0);
    file.Write(&end);
    file.Close();
    return !file.HasFailed();
}

// Runs the event loop as the program does, so that the command states are refreshed whenever
// it waits.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: velorin_screenshot <window.png> [<data-view.png>]\n");
        return 2;
    }

    QTemporaryDir dir;
    int master = -1;
    int slave = -1;
    if (!dir.isValid() || ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return 1;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const QString port = QString::fromLocal8Bit(::ttyname(slave));

    const QString recording = dir.filePath(QStringLiteral("sensor-bench.ser"));
    if (!WriteSampleRecording(recording))
        return 1;

    // Settings of its own, so that nobody's real settings are read or written.
    QSettings settings(dir.filePath(QStringLiteral("velorin.conf")), QSettings::IniFormat);
    settings.setValue("Device/Port", port);
    settings.setValue("Device/Baud", 9600);

    CVelorinDlg dlg;
    if (!CVelorinApp::OnInitDialog(dlg, settings, { recording }))
        return 1;
    dlg.show();
    dlg.Transport().SetPosition(95.0);
    dlg.Transport().UpdateSlider();
    dlg.RunCommand(ID_PLAY);

    // Long enough for the port to open and the time display and traffic bar to move; the peer
    // end is drained so that the port never fills.
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [master]() {
        char sink[256];
        while (::read(master, sink, sizeof sink) > 0) { }
    });
    drain.start(20);
    Wait(1500);
    const QPixmap picture = dlg.grab();
    QPixmap dataPicture;
    if (argc == 3) {
        dlg.RunCommand(ID_VIEW_DATA);
        CDataWindow* view = dlg.DataWindow();
        view->resize(900, 480);
        Wait(600);
        dataPicture = view->grab();
    }
    dlg.RunCommand(ID_STOP);
    Wait(200);
    ::close(master);
    ::close(slave);
    if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "velorin_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !dataPicture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "velorin_screenshot: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
