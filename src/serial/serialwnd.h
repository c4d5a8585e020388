#pragma once

#include "queue.h"
#include "serialdevice.h"
#include "timedqueue.h"
#include "timedsink.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Notification codes handed to the owner callback.
constexpr int SERIAL_EVENT_OPENED = 0; // port opened and configured, before the first read
constexpr int SERIAL_EVENT_CLOSED = 1; // a close was carried out (also when nothing was open)
constexpr int SERIAL_EVENT_OPEN_FAILED = 2; // GetLastErrorCode / GetErrorText tell why
constexpr int SERIAL_EVENT_DATA = 3; // bytes were added to the receive queue
constexpr int SERIAL_EVENT_ERROR = 4; // the port went away; bytes received before stay readable

// Most bytes one write sends and one read asks for.
constexpr unsigned SERIAL_CHUNK = 100;

// Longest error-flags text GetErrorText gives.
constexpr unsigned SERIAL_ERROR_TEXT_MAX = 78;

// "CommMask:0x%08X :" followed by the name of each flag set, cut to SERIAL_ERROR_TEXT_MAX
// characters and terminated. Returns the length written.
size_t ComposeErrorFlagsText(uint32_t flags, char* out, size_t size);

// The group a user refused a device should join: the device's group (`groupName` of `gid`)
// when that group may read and write it, and the group is not root's; otherwise empty, since
// then joining no group helps (a device of root:root with mode 0600, say).
std::string DeniedGroupHint(unsigned gid, unsigned mode, const std::string& groupName);

class CSerialWnd;
class CNetworkPort;

// Called on the worker thread (and once on the thread that runs Shutdown). It must not block
// on the user-interface thread; the GUI turns it into a queued call. It may call Read, Write,
// RequestOpen, RequestClose, IsOpen, GetLastErrorCode; it must not call Start, Shutdown or
// ClearOwner.
using SerialNotifyFn = std::function<void(int code, CSerialWnd* sender)>;

// Moves bytes between the user interface and one serial port on a worker thread, so that the
// user interface never waits on the port. Besides bytes to send at once it takes records to
// send at a given moment (ITimedSink), and it stamps every chunk it reads with the moment it
// read it; both use std::chrono::steady_clock in nanoseconds (CSteadyClock).
class CSerialWnd : public ITimedSink {
public:
    CSerialWnd();
    ~CSerialWnd() override;
    CSerialWnd(const CSerialWnd&) = delete;
    CSerialWnd& operator=(const CSerialWnd&) = delete;

    // False if already started, if `owner` is empty, or if the events or thread cannot be had.
    bool Start(SerialNotifyFn owner);

    // Stores the settings for the next open. False (nothing signalled) when a port is open.
    bool RequestOpen(const std::string& path, int32_t baud, int dataBits, int parity, int stopBits);
    // The same for a port already open elsewhere in the program (the virtual port's end, named
    // `name` in texts); the worker uses a duplicate, so `fd` must stay open until it reports.
    bool RequestOpenDescriptor(
        int fd, const std::string& name, int32_t baud, int dataBits, int parity, int stopBits);
    void RequestClose();
    // The handshake (FLOW_* of serialdevice.h) for the opens from now on.
    void SetFlowControl(int flowControl);
    int GetFlowControl() const;
    // How long a network port may take to connect and to answer its negotiation, for the opens
    // from now on; 0 or less restores the default (5 s).
    void SetConnectTimeout(int milliseconds);

    // Queues as much of `data` as fits (the rest is the caller's), wakes the transmitter.
    bool Write(const void* data, unsigned length, unsigned* queued);
    // Takes up to `maximum` received bytes. False with 0 when no port is open (a port lost
    // while open still counts as open here until it is closed, so its last bytes can be read).
    bool Read(void* buffer, unsigned maximum, unsigned* got);
    // As Read, but takes bytes of one received chunk only and gives the moment it was read.
    bool ReadStamped(void* buffer, unsigned maximum, unsigned* got, int64_t* stamp);

    // Records handed ahead wait until their due time and are then written, those due at one
    // moment together. They wait while no port is usable; a close or a lost port drops them.
    bool ScheduleWrite(int64_t due, const unsigned char* data, unsigned count) override;
    int64_t CancelScheduled() override;

    // Whether a port is open and in use; false again once it was lost.
    bool IsOpen() const;
    // Whether every byte given to Write has left the worker and the driver's output buffer
    // (true when no port is in use). False where the driver cannot tell.
    bool IsTransmitDone() const;
    // What the port lost on its way in, as far as anything can tell: the driver's counts since
    // the open (none on a pseudo-terminal), and the bytes it still held when the port went away
    // and could not be read. Taken when the port was closed or lost; zero while it is open.
    struct PortLoss {
        CSerialDevice::LineLoss line;
        long leftInDriver = 0;
    };
    PortLoss GetLoss() const;
    // errno of the last failed open, or of the loss of the port.
    uint32_t GetLastErrorCode() const;
    // Text for the current trouble, or null; the pointer stays valid until the next call.
    const char* GetErrorText();

    // After this returns no notification is being delivered or will be.
    void ClearOwner();
    // Closes the port (a last SERIAL_EVENT_CLOSED if the owner is still set), ends and joins
    // the worker, forgets the owner. Safe to call more than once; the destructor calls it.
    void Shutdown();

private:
    enum { EVENT_OPEN, EVENT_CLOSE, EVENT_READ_DONE, EVENT_WRITE_DONE, EVENT_WRITE, EVENT_QUIT, EVENT_COUNT };

    void Run();
    void OpenPort();
    // A network port named by m_port, connected without the lock; null for a local port.
    std::unique_ptr<CNetworkPort> ConnectNetworkPort();
    void ClosePort();
    void Transmit();
    void FinishWrite();
    void Receive(bool hangup);
    void ReleaseDue();
    void ArmTimer();
    unsigned TakeReceived(unsigned char* bytes, unsigned maximum, bool oneChunk, int64_t* stamp);
    void Notify(int code);

    // 0 when the chunk is done, -1 when the rest waits for the port, else the errno of a
    // port that went away.
    int SendTxBuffer();
    void LosePort(int error);
    void NameDeniedGroup();
    bool PortUsable() const { return m_device.IsOpen() && !m_portLost; }
    void Signal(int event);
    void ResetEvent(int event);
    void CloseEvents();

    std::string m_port;
    // Opened by descriptor instead of by m_port when not -1.
    int m_portFd = -1;
    int32_t m_baud = 0;
    uint32_t m_dataBits = 8;
    uint32_t m_parity = 0;
    uint32_t m_stopBits = 0;
    uint32_t m_flowControl = FLOW_NONE;
    int m_connectTimeoutMs = 5000;
    // eventfds for the requests. Read-done and write-done are readiness of the port itself;
    // the read-done slot holds an eventfd that Read sets to resume a reception paused on a
    // full receive queue.
    int m_events[EVENT_COUNT];
    uint32_t m_lastError = 0;
    SerialNotifyFn m_owner;
    std::mutex m_ownerMutex;
    std::atomic<bool> m_writePending { false };
    CQueue m_rxQueue;
    CQueue m_txQueue;
    mutable std::recursive_mutex m_mutex;
    unsigned char m_txBuffer[SERIAL_CHUNK];
    unsigned m_txLength = 0;
    unsigned m_txOffset = 0;
    unsigned char m_rxBuffer[SERIAL_CHUNK];
    CSerialDevice m_device;
    char m_errorText[256];
    std::thread m_thread;

    // Reception waits while the receive queue is full, so no byte is ever dropped here.
    bool m_rxPaused = false;
    // A read refused for an unexpected reason stops reception until the next open.
    bool m_rxStopped = false;
    bool m_portLost = false;
    // The other end hung up; the port is let go once the driver holds nothing more.
    bool m_hangupSeen = false;
    PortLoss m_loss;
    // Who holds a port that could not be opened because it is busy.
    std::string m_busyText;
    char m_deniedGroup[64];

    // Records waiting for their due time, and the timer (a timerfd on the monotonic clock, set
    // to the first due time) that wakes the worker for them.
    CTimedQueue m_timed;
    int m_timer = -1;
    int64_t m_timerSetFor = 0;
    // The moment each chunk in the receive queue was read, oldest first; one entry per read.
    struct RxStamp {
        int64_t stamp;
        unsigned remaining;
    };
    RxStamp m_rxStamps[QUEUE_SIZE];
    unsigned m_rxStampFirst = 0;
    unsigned m_rxStampCount = 0;
};
