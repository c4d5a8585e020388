// A small GPS receiver for tests: `gpssimulator LOG.velorin SECONDS` makes a pseudo-terminal pair,
// prints the path a GPS daemon opens, and once it is opened sends a fix as NMEA sentences (GGA
// and RMC) five times a second for SECONDS, as a receiver at 4800 baud would. A MediaTek-style
// firmware query ("$PMTK605") is answered with its release, as such a receiver does. Both sides
// of the conversation are recorded with their times (channel 0 "Host", 1 "Device").

#include "simulateddevice.h"
#include "velorinwriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Sentence(const std::string& body)
{
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gpssimulator LOG.velorin SECONDS\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto now = [&start] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    VelorinHeader header;
    header.channelNames = { { 0, "Host" }, { 1, "Device" } };
    // The line as a pseudo-terminal starts: what the daemon reads back, and what an emulation
    // offers it again.
    header.hasLineSettings = true;
    header.lineSettings = VelorinLineSettings { 38400, 8, 0, 0, 0 };
    CVelorinWriter log;
    SimulatedDevicePort port;
    if (!log.Open(argv[1], header) || !port.Create())
        return 1;
    const int master = port.Master();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    port.WaitForOpen();
    const auto send = [&](const std::string& bytes) {
        log.Write(now(), 1, velorin::KIND_DATA, bytes.data(), bytes.size());
        [[maybe_unused]] const ssize_t put = ::write(master, bytes.data(), bytes.size());
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[2]) * 1000);
    auto next = std::chrono::steady_clock::now();
    std::string heard;
    for (int tick = 0; std::chrono::steady_clock::now() < end;) {
        if (std::chrono::steady_clock::now() >= next) {
            char time[16];
            std::snprintf(time, sizeof time, "1235%02d.%02d", tick / 5 % 60, tick % 5 * 20);
            send(
                Sentence(std::string("GPGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
            send(Sentence(
                std::string("GPRMC,") + time + ",A,4807.038,N,01131.000,E,022.4,084.4,131226,003.1,W"));
            ++tick;
            next += std::chrono::milliseconds(200);
        }
        pollfd p { master, POLLIN, 0 };
        ::poll(&p, 1, 5);
        char buffer[512];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            log.Write(now(), 0, velorin::KIND_DATA, buffer, static_cast<size_t>(got));
            heard.append(buffer, static_cast<size_t>(got));
            if (heard.find("$PMTK605") != std::string::npos) {
                heard.clear();
                send(Sentence("PMTK705,AXN_1.30,0000,SIMULATOR,"));
            }
            if (heard.size() > 4096)
                heard.erase(0, 2048);
        }
    }
    return log.Close() ? 0 : 1;
}
