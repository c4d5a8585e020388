#pragma once

#include "linesettings.h"
#include "queue.h"
#include "serialdevice.h"
#include "timedqueue.h"
#include "timedsink.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct pollfd;

// What the worker tells its owner.
enum class SerialEvent {
    Opened, // port opened and configured, before the first read
    Closed, // a close was carried out (also when nothing was open)
    OpenFailed, // GetLastErrorCode / GetErrorText tell why
    Data, // bytes were added to the receive queue
    Error, // the port went away; bytes received before stay readable
    // Only for an owner that set a mark with SetTransmitLowWater: the records handed ahead that
    // wait for their due time fell below it. Time to hand more.
    TransmitLow,
};
constexpr SerialEvent SERIAL_EVENT_OPENED = SerialEvent::Opened;
constexpr SerialEvent SERIAL_EVENT_CLOSED = SerialEvent::Closed;
constexpr SerialEvent SERIAL_EVENT_OPEN_FAILED = SerialEvent::OpenFailed;
constexpr SerialEvent SERIAL_EVENT_DATA = SerialEvent::Data;
constexpr SerialEvent SERIAL_EVENT_ERROR = SerialEvent::Error;
constexpr SerialEvent SERIAL_EVENT_TRANSMIT_LOW = SerialEvent::TransmitLow;
constexpr int SERIAL_EVENT_COUNT = 6;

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

// Called on the worker thread. It must not block on the user-interface thread; the GUI turns
// it into a queued call. It may call Read, Write, RequestOpen, RequestClose, IsOpen,
// GetLastErrorCode, GetErrorText; it must not call Start, Shutdown or ClearOwner.
using SerialNotifyFn = std::function<void(SerialEvent event, CSerialWnd* sender)>;

// Moves bytes between the user interface and one serial port on a worker thread, so that the
// user interface never waits on the port. Besides bytes to send at once it takes records to
// send at a given moment (ITimedSink), and it stamps every chunk it reads with the moment it
// read it; both use std::chrono::steady_clock in nanoseconds (CSteadyClock).
//
// How it works: any thread asks (RequestOpen, RequestClose, Write, ScheduleWrite, Read); the
// worker thread alone opens, configures, reads, writes and closes the port. Opens and closes
// go into one queue and are served strictly in the order asked, so "close, then open" is
// exactly that. An open asked while the port is open (or while an open already waits with no
// close after it) is refused at once: RequestOpen returns false and the settings in use stay.
// The port is in one of the states of PortState; every change of state goes through
// EnterState, which resets what belongs to the port's use (reception, the write in progress).
// One plain mutex guards the queues and the state; notifications are made without it held.
// On each wake-up the worker serves, in this order: the requests, the port's readiness (read,
// then the rest of a write), the bytes given to Write, the records that fell due, and quit.
class CSerialWnd : public ITimedSink {
public:
    CSerialWnd();
    ~CSerialWnd() override;
    CSerialWnd(const CSerialWnd&) = delete;
    CSerialWnd& operator=(const CSerialWnd&) = delete;

    // False if already started, if `owner` is empty, or if the events or thread cannot be had.
    bool Start(SerialNotifyFn owner);

    // Queues an open of `line.port` (a path) with `line`'s settings. False, and nothing queued,
    // when the port is open, or an open waits already, with no close asked after it.
    bool RequestOpen(const LineSettings& line);
    // The same for a port already open elsewhere in the program (the virtual port's end, named
    // `line.port` in texts); the worker uses a duplicate, so `fd` must stay open until it
    // reports. The descriptor keeps its own line settings.
    bool RequestOpenDescriptor(int fd, const LineSettings& line);
    void RequestClose();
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
    // SERIAL_EVENT_TRANSMIT_LOW is sent once the bytes handed ahead fall below `bytes`, after
    // they had reached it; 0 (the default) sends none. A player that refills on it plays as
    // fast as the port takes, whatever its own timer does.
    void SetTransmitLowWater(size_t bytes) override;

    // Whether a port is open and in use; false again once it was lost.
    bool IsOpen() const;
    // Whether every byte given to Write has left the worker and the driver's output buffer
    // (true when no port is in use). False where the driver cannot tell.
    bool IsTransmitDone() const;
    // Bytes given to the worker that the line has not taken yet, as far as it can tell: those
    // waiting for their due time, in the transmit queue, and in the driver. 0 without a port.
    size_t GetTransmitBacklog() const;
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
    // Text for the current trouble, or empty when there is none to tell. Asking changes
    // nothing: the driver's line error counts stay for whoever fetches them.
    std::string GetErrorText() const;

    // After this returns no notification is being delivered or will be.
    void ClearOwner();
    // Closes the port (a last SerialEvent::Closed if the owner is still set), drops the opens
    // still waiting, ends and joins the worker. Safe to call more than once; the destructor
    // calls it.
    void Shutdown();

private:
    enum class PortState {
        Closed, // no port; also after a failed open
        Open, // in use
        HungUp, // the other end hung up: the port is let go once the driver holds nothing more
        Lost, // gone; the bytes received before stay readable until the close
    };
    enum class Reception {
        Running,
        Paused, // the receive queue is full: the bytes wait in the driver until Read makes room
        Stopped, // a read refused for an unexpected reason: no more reading until the next open
    };
    struct Request {
        enum class Kind { Open, Close, Quit } kind;
        LineSettings line;
        int fd; // opened by descriptor instead of by line.port when not -1
    };
    enum { EVENT_REQUEST, EVENT_RESUME, EVENT_WRITE, EVENT_COUNT };

    enum class Served { Nothing, Some, Quit };

    void Run();
    Served ServeRequests();
    void ServePort(const pollfd& port, bool resume, bool reading, bool writing);
    // Both run under m_mutex; the caller notifies once it is released.
    SerialEvent OpenPort(const Request& request, std::unique_ptr<CNetworkPort> network, int connectError);
    // The network port a request names, connected without the lock (a new request ends the
    // wait); null for a local port.
    std::unique_ptr<CNetworkPort> ConnectNetworkPort(const Request& request);
    void ClosePort();
    void Transmit();
    void FinishWrite();
    void Receive(bool hangup);
    void ReleaseDue();
    void ArmTimer();
    unsigned TakeReceived(unsigned char* bytes, unsigned maximum, bool oneChunk, int64_t* stamp);
    void Notify(SerialEvent event);

    // Moves to `state` and starts its use afresh: reception running, no write in progress.
    void EnterState(PortState state);
    bool QueueRequest(Request request);
    // 0 when the chunk is done, -1 when the rest waits for the port, else the errno of a
    // port that went away.
    int SendTxBuffer();
    // Reads what the driver has into the receive queue; the errno of a port that went away, or 0.
    int ReadDriver(bool& gotData);
    void LosePort(int error);
    void NameDeniedGroup();
    bool PortUsable() const { return m_state == PortState::Open || m_state == PortState::HungUp; }
    void Signal(int event);
    void ResetEvent(int event);
    void CloseEvents();

    // The settings of the last open served (what a failed open's text is about).
    LineSettings m_line;
    // eventfds: a request was queued; Read made room in a full receive queue; bytes to write.
    int m_connectTimeoutMs = 5000;
    int m_events[EVENT_COUNT];
    uint32_t m_lastError = 0;
    SerialNotifyFn m_owner;
    std::mutex m_ownerMutex;
    CQueue m_rxQueue;
    CQueue m_txQueue;
    mutable std::mutex m_mutex;
    std::deque<Request> m_requests;
    PortState m_state = PortState::Closed;
    Reception m_reception = Reception::Running;
    // Part of a chunk that the port could not take yet; the rest goes when it polls writable.
    bool m_writePending = false;
    unsigned char m_txBuffer[SERIAL_CHUNK];
    unsigned m_txLength = 0;
    unsigned m_txOffset = 0;
    unsigned char m_rxBuffer[SERIAL_CHUNK];
    CSerialDevice m_device;
    std::thread m_thread;

    PortLoss m_loss;
    // Who holds a port that could not be opened because it is busy.
    std::string m_busyText;
    std::string m_deniedGroup;

    // Records waiting for their due time, and the timer (a timerfd on the monotonic clock, set
    // to the first due time) that wakes the worker for them.
    CTimedQueue m_timed;
    size_t m_lowWater = 0;
    // The bytes handed ahead reached the low-water mark since the last report.
    bool m_lowArmed = false;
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
