#pragma once

#include "devicename.h"

#include "peerwatch.h"
#include "transport.h"
#include "virtualport.h"

#include <functional>

class CSerialWnd;
enum class SerialEvent;
class QObject;

// The transport's port over the serial port worker.
class CSerialWndPort final : public ITransportPort {
public:
    explicit CSerialWndPort(CSerialWnd& worker);
    ~CSerialWndPort() override;

    // Starts the worker. Its notifications reach `handler` as queued calls on the thread of
    // `context`, in the order the worker made them. Before `context` is destroyed the owner
    // stops them with CSerialWnd::ClearOwner or Shutdown.
    bool Start(QObject* context, const std::function<void(SerialEvent event)>& handler);
    // The handshake (FLOW_* of serialdevice.h) for the opens from now on.
    void SetFlowControl(int flowControl) { m_flowControl = uint8_t(flowControl); }
    int GetFlowControl() const { return m_flowControl; }

    bool RequestOpen(const QString& port, int baud, int dataBits, int parity, int stopBits) override;
    void RequestClose() override;
    size_t Write(const unsigned char* data, size_t length) override;
    bool Read(unsigned char* buffer, size_t maxLength, size_t& got) override;
    QString GetErrorText() override;
    bool IsTransmitDone() override;
    size_t GetTransmitBacklog() override;
    ITimedSink* GetTimedSink() override;
    bool ReadStamped(unsigned char* buffer, size_t maxLength, size_t& got, int64_t& stamp) override;
    // For the virtual port: its slave path while no other program holds it open.
    QString MissingPeer(const QString& port) override;

    // The pair behind VIRTUAL_PORT_NAME: made on first use and kept until ReleaseVirtualPort,
    // so its path stays the same from one playback or recording to the next. Its path, or
    // empty with `error` set when no pair could be made.
    QString MakeVirtualPort(QString* error = nullptr);
    void ReleaseVirtualPort();
    QString VirtualPortPath() const { return QString::fromStdString(m_virtual.SlavePath()); }
    // Whether another program holds the virtual port's other side open; readable on
    // PeerWatchFd() (-1 without a virtual port) when that may have changed. UpdatePeer takes
    // the news and says whether the answer changed.
    bool IsPeerOpen() const { return m_peerWatch.IsPeerOpen(); }
    int PeerWatchFd() const { return m_peerWatch.GetFd(); }
    bool UpdatePeer() { return m_peerWatch.Update(); }

private:
    CSerialWnd& m_worker;
    CVirtualPort m_virtual;
    // The window holds the other end open too, so the line never hangs up when the other
    // software closes it or has not opened it yet.
    int m_heldSlave = -1;
    CPeerWatch m_peerWatch;
    uint8_t m_flowControl = 0;
};
