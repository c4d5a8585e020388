#pragma once

#include "networkportname.h"
#include "telnetcodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A serial line reached over TCP: a plain byte stream, or a Telnet session with the COM-PORT
// option (RFC 2217) that carries the line settings, break, the control lines and the server's
// line and modem state besides the data.
//
// Connect runs on the thread that owns the port and may take up to its timeout for each step
// (resolving, connecting, the option negotiation); a readable descriptor among `cancel` ends
// any of those waits at once. After it, Read and Write never wait, like those of a local port
// opened non-blocking: -1 with EAGAIN means "poll the handle, then again". A server that closes
// the connection is reported as ECONNRESET, never as data. It throws nothing.
class CNetworkPort {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 5000;

    struct LineRequest {
        int32_t speed = 9600;
        uint8_t dataBits = 8;
        uint8_t parity = 0; // PARITY_* of serialdevice.h
        uint8_t stopBits = 0; // STOPBITS_*
        uint8_t flowControl = 0; // FLOW_*; none leaves the server's own handshake as it is
    };

    CNetworkPort() = default;
    ~CNetworkPort();
    CNetworkPort(const CNetworkPort&) = delete;
    CNetworkPort& operator=(const CNetworkPort&) = delete;

    // False with errno set and GetProblem() saying why in words; nothing stays open then.
    // An RFC 2217 server must take every setting as asked: one it refuses, leaves unanswered or
    // answers with another value fails the open (EINVAL / ETIMEDOUT), naming the setting.
    bool Connect(const NetworkPortName& name, const LineRequest& line, int timeoutMs = DEFAULT_TIMEOUT_MS,
        const std::vector<int>& cancel = {});
    void Close();

    int GetHandle() const { return m_socket; }
    bool IsOpen() const { return m_socket >= 0; }
    bool IsRfc2217() const { return m_rfc2217; }
    const std::string& GetProblem() const { return m_problem; }

    ssize_t Read(void* buffer, size_t length);
    ssize_t Write(const void* data, size_t length);

    // Control requests of the COM-PORT option; false on a raw TCP port, which has none.
    bool SetBreak(bool on);
    bool SetDtr(bool on);
    bool SetRts(bool on);
    bool Purge(bool receive, bool transmit);
    // The server's last modem-state notification (bit 7 DCD, 6 RI, 5 DSR, 4 CTS, low bits the
    // changes), and whether one came.
    uint8_t GetModemState() const { return m_modemState; }
    bool HasModemState() const { return m_hasModemState; }
    // Line errors the server notified since the last call, as CE_* flags of serialdevice.h.
    uint32_t TakeLineErrors();

private:
    bool Fail(int error, const std::string& text);
    bool Resolve(const NetworkPortName& name);
    bool ConnectTo(const void* address, unsigned length, int64_t deadline, const std::vector<int>& cancel);
    bool Negotiate(const LineRequest& line, int timeoutMs, const std::vector<int>& cancel);
    // 1 when the socket is ready for `events`, 0 at the deadline, -1 (errno ECANCELED) when a
    // cancel descriptor became readable.
    int WaitFor(short events, int64_t deadline, const std::vector<int>& cancel) const;
    // Reads what the server sent and handles it; false with errno when the connection ended.
    bool ReadAndHandle(size_t most);
    // What the server wrote as text before it hung up, quoted for a message; empty when nothing.
    std::string ServerSaid() const;
    void Handle(const CTelnetCodec::Command& command);
    void Send(const std::string& bytes);
    bool FlushOwed();
    // False on a raw TCP port or with nothing open.
    bool SendControl(uint8_t value);

    int m_socket = -1;
    bool m_rfc2217 = false;
    std::string m_problem;
    std::string m_endpoint;
    std::vector<std::vector<unsigned char>> m_addresses;
    CTelnetCodec m_codec;
    // Line data that came while negotiating, handed out by the first reads.
    std::string m_pending;
    // Protocol bytes that must go out before any further data.
    std::string m_owed;
    // The first IAC of a doubled 0xFF went out, its second did not.
    bool m_halfSent = false;
    // Option states by code: 0 off, 1 asked, 2 on.
    uint8_t m_local[256] = {};
    uint8_t m_remote[256] = {};
    bool m_comPortRefused = false;
    // The server's answers to the COM-PORT requests, by request code.
    std::string m_answers[16];
    bool m_answered[16] = {};
    uint8_t m_modemState = 0;
    bool m_hasModemState = false;
    uint32_t m_lineErrors = 0;
};
