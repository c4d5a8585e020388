/*
 * Adapts the serial worker to the transport's port interface, narrowing size_t lengths to the
 * worker's unsigned counts. It also adds a virtual port: a pair made on first use, whose slave end
 * this process holds open and watches for opens by other programs.
 */
#include "serialwndport.h"

#include "serialdevice.h"
#include "serialwnd.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CSerialWndPort::CSerialWndPort(CSerialWnd& worker)
    : m_worker(worker)
{
}

CSerialWndPort::~CSerialWndPort()
{
    ReleaseVirtualPort();
}

bool CSerialWndPort::Start(QObject* context, const std::function<void(SerialEvent event)>& handler)
{
    if (context == nullptr || !handler)
        return false;
    // Each worker notification is posted as a queued call on the context object, so the handler
    // runs on that object's thread, not where the worker raised the event.
    return m_worker.Start([context, handler](SerialEvent event, CSerialWnd*) {
        QMetaObject::invokeMethod(
            context, [handler, event]() { handler(event); }, Qt::QueuedConnection);
    });
}

bool CSerialWndPort::RequestOpen(const QString& port, int baud, int dataBits, int parity, int stopBits)
{
    LineSettings line;
    line.baud = baud;
    line.dataBits = uint8_t(dataBits);
    line.parity = uint8_t(parity);
    line.stopBits = uint8_t(stopBits);
    line.flowControl = m_flowControl;
    // When the virtual pair cannot be made, the name falls through to the ordinary port-path
    // lookup below.
    if (port == QLatin1String(VIRTUAL_PORT_NAME) && !MakeVirtualPort().isEmpty()) {
        line.port = m_virtual.SlavePath();
        // The worker is handed the master descriptor directly, while the line settings carry the
        // slave path.
        return m_worker.RequestOpenDescriptor(m_virtual.MasterFd(), line);
    }
    line.port = PortPath(port.toStdString());
    return m_worker.RequestOpen(line);
}

void CSerialWndPort::RequestClose()
{
    m_worker.RequestClose();
}

size_t CSerialWndPort::Write(const unsigned char* data, size_t length)
{
    unsigned queued = 0;
    // A length above UINT_MAX is cut to it, and the result is what the worker reports as queued,
    // which can be less than length.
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
    return QString::fromLocal8Bit(m_worker.GetErrorText());
}

bool CSerialWndPort::IsTransmitDone()
{
    return m_worker.IsTransmitDone();
}

size_t CSerialWndPort::GetTransmitBacklog()
{
    return m_worker.GetTransmitBacklog();
}

ITimedSink* CSerialWndPort::GetTimedSink()
{
    return &m_worker;
}

bool CSerialWndPort::ReadStamped(unsigned char* buffer, size_t maxLength, size_t& got, int64_t& stamp)
{
    unsigned n = 0;
    const unsigned ask = static_cast<unsigned>(std::min<size_t>(maxLength, UINT_MAX));
    const bool ok = m_worker.ReadStamped(buffer, ask, &n, &stamp);
    got = n;
    return ok;
}

QString CSerialWndPort::MakeVirtualPort(QString* error)
{
    if (!m_virtual.IsCreated()) {
        if (const int result = m_virtual.Create()) {
            if (error != nullptr)
                *error = QString::fromLocal8Bit(std::strerror(result));
            return QString();
        }
        m_heldSlave = ::open(m_virtual.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // After our own open, so that only other programs' opens are counted. Without a watch
        // nobody can tell, and nothing waits for the other side.
        m_peerWatch.Start(m_virtual.SlavePath());
    }
    return VirtualPortPath();
}

QString CSerialWndPort::MissingPeer(const QString& port)
{
    if (port != QLatin1String(VIRTUAL_PORT_NAME))
        return QString();
    const QString path = MakeVirtualPort();
    // Without a working watch the peer cannot be known, so no missing peer is reported.
    if (path.isEmpty() || !m_peerWatch.IsWatching())
        return QString();
    m_peerWatch.Update();
    return m_peerWatch.IsPeerOpen() ? QString() : path;
}

void CSerialWndPort::ReleaseVirtualPort()
{
    m_peerWatch.Stop();
    // The held slave is closed before the pair is destroyed, and the descriptor is reset, so a
    // second release does not close it again.
    if (m_heldSlave >= 0)
        ::close(m_heldSlave);
    m_heldSlave = -1;
    m_virtual.Destroy();
}
