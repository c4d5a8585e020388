#include "serialwndport.h"

#include "serialdevice.h"
#include "serialwnd.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <climits>

QString PortErrorText(const QString& port, const QString& reason)
{
    const QString path = QString::fromStdString(PortPath(port.toStdString()));
    const QString device = path == port ? port : port + QStringLiteral(" (") + path + QLatin1Char(')');
    return device + QStringLiteral(": ") + reason;
}

CSerialWndPort::CSerialWndPort(CSerialWnd& worker)
    : m_worker(worker)
{
}

bool CSerialWndPort::Start(QObject* context, std::function<void(int code)> handler)
{
    if (context == nullptr || !handler)
        return false;
    return m_worker.Start([context, handler](int code, CSerialWnd*) {
        QMetaObject::invokeMethod(
            context, [handler, code]() { handler(code); }, Qt::QueuedConnection);
    });
}

bool CSerialWndPort::RequestOpen(const QString& port, int baud, int dataBits, int parity, int stopBits)
{
    return m_worker.RequestOpen(PortPath(port.toStdString()), baud, dataBits, parity, stopBits);
}

void CSerialWndPort::RequestClose()
{
    m_worker.RequestClose();
}

size_t CSerialWndPort::Write(const unsigned char* data, size_t length)
{
    unsigned queued = 0;
    const unsigned ask = static_cast<unsigned>(std::min<size_t>(length, UINT_MAX));
    m_worker.Write(data, ask, &queued);
    return queued;
}

bool CSerialWndPort::Read(unsigned char* buffer, size_t maxLength, size_t& got)
{
    unsigned n = 0;
    const unsigned ask = static_cast<unsigned>(std::min<size_t>(maxLength, UINT_MAX));
    const bool ok = m_worker.Read(buffer, ask, &n);
    got = n;
    return ok;
}

QString CSerialWndPort::GetErrorText()
{
    const char* text = m_worker.GetErrorText();
    return text != nullptr ? QString::fromLocal8Bit(text) : QString();
}

bool CSerialWndPort::IsTransmitDone()
{
    return m_worker.IsTransmitDone();
}
