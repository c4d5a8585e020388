#pragma once

#include <string>
#include <sys/types.h>

// The real ser2net serving one device (a pseudo-terminal's slave, say) on two loopback ports:
// one speaking RFC 2217, one raw TCP. It runs in the foreground from a YAML configuration
// written into its own scratch folder and is stopped by the destructor.
class Ser2NetServer {
public:
    Ser2NetServer() = default;
    ~Ser2NetServer();
    Ser2NetServer(const Ser2NetServer&) = delete;
    Ser2NetServer& operator=(const Ser2NetServer&) = delete;

    // Whether the ser2net program is installed at all (tests skip without it).
    static bool Available();
    // Starts it for `device` and waits until both ports accept connections. False (with
    // Problem() saying why) when it does not come up.
    bool Start(const std::string& device);
    // Stops it (SIGTERM, then SIGKILL) and waits for it.
    void Stop();

    int Rfc2217Port() const { return m_rfc2217Port; }
    int TcpPort() const { return m_tcpPort; }
    std::string Rfc2217Name() const { return "rfc2217://127.0.0.1:" + std::to_string(m_rfc2217Port); }
    std::string TcpName() const { return "tcp://127.0.0.1:" + std::to_string(m_tcpPort); }
    const std::string& Problem() const { return m_problem; }

private:
    pid_t m_pid = -1;
    int m_rfc2217Port = 0;
    int m_tcpPort = 0;
    std::string m_folder;
    std::string m_problem;
};

// A loopback TCP port that nothing listens on at the moment of the call.
int FreeLoopbackPort();
// A socket listening on a fresh loopback port (its number in `port`), or -1. Connections to it
// complete in the kernel even when nobody accepts them.
int ListenOnLoopback(int& port);
