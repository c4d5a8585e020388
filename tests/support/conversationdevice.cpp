// A small device for conversation tests: `conversationdevice LOG.velorin` makes a pseudo-terminal
// pair, prints the path the host software opens, and answers it as a simple instrument would,
// recording both sides of the conversation with their times (channel 0 "Host", 1 "Device").
//
// Once the host has opened the port it says "READY\n" unprompted after 50 ms, then answers
// lines: "ID?" with "VELODEV 1.0", "READ n" with "VALUE 2n" after 5 ms, "BYE" with "BYE", and
// anything else with "ERR". It ends when the host closes the port.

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

int64_t Now(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

std::string AnswerTo(const std::string& line, int& delayMs)
{
    delayMs = 0;
    if (line == "ID?")
        return "VELODEV 1.0\n";
    if (line.rfind("READ ", 0) == 0) {
        delayMs = 5;
        return "VALUE " + std::to_string(2 * std::atol(line.c_str() + 5)) + "\n";
    }
    if (line == "BYE")
        return "BYE\n";
    return "ERR\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: conversationdevice LOG.velorin\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    VelorinHeader header;
    header.channelNames = { { 0, "Host" }, { 1, "Device" } };
    CVelorinWriter log;
    SimulatedDevicePort port;
    if (!log.Open(argv[1], header) || !port.Create())
        return 1;
    const int master = port.Master();

    const auto send = [&](const std::string& bytes) {
        log.Write(Now(start), 1, velorin::KIND_DATA, bytes.data(), bytes.size());
        return ::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    };
    port.WaitForOpen();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send("READY\n");
    std::string line;
    for (;;) {
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            break; // EIO: the host closed the port
        log.Write(Now(start), 0, velorin::KIND_DATA, buffer, static_cast<size_t>(got));
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            int delayMs = 0;
            const std::string answer = AnswerTo(line, delayMs);
            line.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (!send(answer))
                break;
        }
    }
    return log.Close() ? 0 : 1;
}
