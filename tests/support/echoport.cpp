// A small stand-in for the software under test of a CI job: `echoport --input PORT --output PORT`
// opens both ports, sends every byte that arrives on the input on to the output, and ends with
// status 0 once the input hangs up (the player let go of it).
//
// ECHO_PORT_FAIL makes it fail the way real software does:
//   start  ends at once with status 3, before opening anything;
//   early  closes both ports after the first bytes and ends with status 0 (it stopped listening);
//   end    echoes everything, then ends with status 4.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

int OpenRaw(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "echoport: %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    termios modes {};
    if (::tcgetattr(fd, &modes) == 0) {
        ::cfmakeraw(&modes);
        ::tcsetattr(fd, TCSANOW, &modes);
    }
    return fd;
}

bool WriteAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* input = nullptr;
    const char* output = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--input") == 0)
            input = argv[i + 1];
        else if (std::strcmp(argv[i], "--output") == 0)
            output = argv[i + 1];
    }
    if (input == nullptr || output == nullptr || *input == '\0' || *output == '\0') {
        std::fprintf(stderr, "usage: echoport --input PORT --output PORT\n");
        return 2;
    }
    const char* fail = std::getenv("ECHO_PORT_FAIL");
    const std::string mode = fail != nullptr ? fail : "";
    if (mode == "start")
        return 3;

    const int in = OpenRaw(input);
    const int out = in >= 0 ? OpenRaw(output) : -1;
    if (in < 0 || out < 0)
        return 1;
    for (;;) {
        pollfd wait { in, POLLIN, 0 };
        if (::poll(&wait, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 0 or EIO: the player closed its end.
        if (n <= 0)
            break;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            std::fprintf(stderr, "echoport: %s: %s\n", output, std::strerror(errno));
            return 1;
        }
        if (mode == "early")
            break;
    }
    // The recorder reads what was written before it sees the port close.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(in);
    ::close(out);
    return mode == "end" ? 4 : 0;
}
