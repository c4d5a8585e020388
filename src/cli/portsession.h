#pragma once

#include "serialwnd.h"
#include "virtualport.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <signal.h>
#include <string>
#include <vector>

struct CliOptions;

// Monotonic clock in nanoseconds: the clock of every stamp and deadline here.
int64_t MonotonicNs();

// Blocks Ctrl+C, SIGTERM and SIGHUP for this thread (and the threads it starts later), keeping the
// mask before in `oldMask`, and returns a signalfd that becomes readable when one comes (-1 when
// it cannot be made): a stop is then an event like any other, never an interrupted call.
int BlockStopSignals(sigset_t& oldMask);

// One port for a run of the companion program: the serial worker on a real port or on the
// program's end of a virtual port, and a wait for whatever comes next (a worker report, Ctrl+C
// or SIGTERM, or a deadline) with no thread of its own and no polling.
class CPortSession {
public:
    enum class Event { OPENED, CLOSED, OPEN_FAILED, DATA, LOST, STOP_SIGNAL, DEADLINE };

    // Bytes read in one go by the worker, stamped when they arrived.
    struct Chunk {
        int64_t stampNs;
        std::string bytes;
    };

    CPortSession(const CliOptions& options, std::FILE* out, std::FILE* err);
    ~CPortSession();
    CPortSession(const CPortSession&) = delete;
    CPortSession& operator=(const CPortSession&) = delete;

    // Creates the virtual port (its path goes to `out` as the first line), waits for the other
    // side unless told not to, and asks the worker to open the port. Empty, or why it failed;
    // `stopped` when Ctrl+C came first. The wait ends with a failure after --open-timeout, and
    // for a recording after --duration.
    std::string Start(bool receive, bool& stopped);
    // The next event, or DEADLINE once the monotonic clock reaches `deadlineNs` (0: none).
    Event Wait(int64_t deadlineNs);

    CSerialWnd& Serial() { return m_serial; }
    const std::string& PortName() const { return m_portName; }
    bool IsVirtual() const { return m_virtual.IsCreated(); }
    int64_t OpenedAtNs() const;
    // When the port was offered to the other side (before the wait), else when it was opened:
    // where a recording's --duration counts from.
    int64_t DurationStartNs() const;
    const CVirtualPort& Virtual() const { return m_virtual; }
    // The chunks received since the last call.
    std::vector<Chunk> TakeChunks();
    // Why the port could not be opened or was lost.
    std::string ErrorText();

private:
    void OnSerialEvent(SerialEvent code);
    void Wake();

    const CliOptions& m_options;
    std::FILE* m_out;
    std::FILE* m_err;
    CVirtualPort m_virtual;
    // With --no-wait this program holds the other end too, so the line never hangs up.
    int m_heldSlave = -1;
    std::string m_portName;
    CSerialWnd m_serial;
    bool m_receive = false;
    int m_wakeFd = -1;
    int m_signalFd = -1;
    int m_timerFd = -1;
    sigset_t m_oldMask;

    mutable std::mutex m_mutex;
    std::vector<SerialEvent> m_events;
    std::vector<Chunk> m_chunks;
    int64_t m_openedAtNs = 0;
    int64_t m_offeredAtNs = 0;
};
