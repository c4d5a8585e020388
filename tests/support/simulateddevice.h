#pragma once

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

// The port of a small simulated device: a pseudo-terminal pair whose master the device drives
// while the software under test opens the slave by its path.
class SimulatedDevicePort {
public:
    // Makes the pair with a raw line and prints the slave's path as the first line of standard
    // output. False when no pair could be made.
    bool Create()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return false;
        termios tio {};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        // Until the software opens the other end, the master polls a hang-up.
        ::close(slave);
        std::printf("%s\n", name);
        std::fflush(stdout);
        return true;
    }
    ~SimulatedDevicePort()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    int Master() const { return m_master; }

    // Waits until the software has opened the port.
    void WaitForOpen() const
    {
        for (;;) {
            pollfd p { m_master, POLLIN, 0 };
            ::poll(&p, 1, 10);
            if ((p.revents & POLLHUP) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    int m_master = -1;
};
