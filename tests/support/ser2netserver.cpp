#include "ser2netserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* SER2NET = "/usr/sbin/ser2net";

// Whether a socket listens on the loopback port, read from the kernel's table rather than by
// connecting: a connection, even a probe, makes ser2net open the device, and a device it has
// not let go yet turns the test's own connection away as "in use".
bool Listens(int port)
{
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X 00000000:0000 0A", port);
    std::string line;
    while (std::getline(table, line)) {
        if (line.find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

int ListenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

Ser2NetServer::~Ser2NetServer()
{
    Stop();
    std::error_code ignored;
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, ignored);
}

bool Ser2NetServer::Available()
{
    return ::access(SER2NET, X_OK) == 0;
}

bool Ser2NetServer::Start(const std::string& device)
{
    if (m_folder.empty()) {
        std::string pattern = "/tmp/velorin-ser2net-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) {
            m_problem = "no scratch folder";
            return false;
        }
        m_folder = pattern;
    }
    // Fresh ports for each start: a restarted server must not meet connections of the last one.
    m_rfc2217Port = FreeLoopbackPort();
    m_tcpPort = FreeLoopbackPort();
    while (m_tcpPort == m_rfc2217Port)
        m_tcpPort = FreeLoopbackPort();
    const std::string config = m_folder + "/ser2net.yaml";
    {
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n"
            << "connection: &rfc2217\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_rfc2217Port << "\n"
            << "  connector: serialdev," << device << ",9600n81,local\n"
            << "connection: &raw\n"
            << "  accepter: tcp,127.0.0.1," << m_tcpPort << "\n"
            << "  connector: serialdev," << device << ",9600n81,local\n";
    }
    const std::string pidFile = m_folder + "/ser2net.pid";
    m_pid = ::fork();
    if (m_pid == 0) {
        // Its chatter (mdns and the like) is no part of any test's output.
        std::freopen("/dev/null", "w", stdout);
        std::freopen((m_folder + "/ser2net.log").c_str(), "w", stderr);
        // -n: stay in the foreground, -u: no UUCP lock files (a test user may not write them).
        ::execl(SER2NET, SER2NET, "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(), nullptr);
        ::_exit(127);
    }
    if (m_pid < 0) {
        m_problem = "cannot fork";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Listens(m_rfc2217Port) && Listens(m_tcpPort))
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_problem = "ser2net ended at once (see " + m_folder + "/ser2net.log)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_problem = "ser2net did not listen within 10 s";
    Stop();
    return false;
}

void Ser2NetServer::Stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}
