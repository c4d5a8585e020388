// A small host program for conversation tests: `conversationhost PORT [VALUE]` opens the port,
// waits for the device's "READY", asks "ID?", "READ 7", "READ VALUE" (21 unless given) and
// "BYE", and prints every line the device said. Exit status 0 when every answer came, 1 when one
// did not come within two seconds or the port failed.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// The next line from `fd`, without its newline; false after two seconds without one.
bool ReadLine(int fd, std::string& pending, std::string& line)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const std::string::size_type end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (got > 0)
            pending.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: conversationhost PORT [VALUE]\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "conversationhost: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    termios tio {};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    std::string pending;
    std::string line;
    const std::string value = argc == 3 ? argv[2] : "21";
    int status = 0;
    if (!ReadLine(fd, pending, line)) {
        std::fprintf(stderr, "conversationhost: no READY\n");
        status = 1;
    } else {
        std::printf("%s\n", line.c_str());
        for (const std::string& request :
            { std::string("ID?\n"), std::string("READ 7\n"), "READ " + value + "\n", std::string("BYE\n") }) {
            if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())
                || !ReadLine(fd, pending, line)) {
                std::fprintf(stderr, "conversationhost: no answer to %s", request.c_str());
                status = 1;
                break;
            }
            std::printf("%s\n", line.c_str());
        }
    }
    ::close(fd);
    return status;
}
