// One end of a serial conversation, for tests and benchmarks of a tap sitting in the middle:
//
//   conversationpeer ROLE (--create | --port PATH) [ARGS]
//
// --create makes a pseudo-terminal pair, prints the path of its far end as the first line, waits
// until someone opens that end and talks on the near one (a device behind a cable); --port opens
// a port by its path (host software on a port). Roles:
//
//   answer [N]        each line "Q..." is answered with "A..." at once; ends with status 0 when
//                     the other side hangs up, or after N answers by closing its end
//   ask N             sends N requests and checks each answer byte for byte: status 0 when all
//                     came right, 1 otherwise (what went wrong on standard error)
//   flood BYTES SEED  sends BYTES bytes of a pattern while it takes BYTES bytes of the other
//                     side's pattern (its seed is SEED + 1 for the one that starts with SEED,
//                     and the other way round); status 0 when every byte came in order
//   time N            sends a byte, waits for it to come back, N times; prints the round trip
//                     times in nanoseconds, one a line (a bench's echo partner runs "echo")
//   echo              sends back every byte it gets until the other side hangs up
//
// A side that must stay until the other hangs up is given --linger.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int QUIET_LIMIT_MS = 10000;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MakeRaw(int fd)
{
    termios modes {};
    if (::tcgetattr(fd, &modes) == 0) {
        ::cfmakeraw(&modes);
        ::tcsetattr(fd, TCSANOW, &modes);
    }
}

// The near end of a new pair whose far end was printed and then opened by someone; -1 on failure.
int CreateCable()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return -1;
    MakeRaw(slave);
    ::close(slave);
    std::printf("%s\n", name);
    std::fflush(stdout);
    // Until someone opens the far end the near one reports a hang-up.
    const int64_t giveUp = NowNs() + int64_t(QUIET_LIMIT_MS) * 1000000 * 3;
    for (;;) {
        pollfd p { master, 0, 0 };
        if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0)
            return master;
        if (NowNs() > giveUp)
            return -1;
        ::usleep(1000);
    }
}

std::string Pattern(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251 + seed * 7) & 0xFF);
    return bytes;
}

// Reads what comes within `timeoutMs`: the count, 0 at a hang-up, -1 when nothing came.
ssize_t ReadSome(int fd, char* buffer, size_t size, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0)
        return -1;
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return -1;
    return n < 0 ? 0 : n;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p { fd, POLLOUT, 0 };
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

void Linger(int fd)
{
    char buffer[4096];
    while (ReadSome(fd, buffer, sizeof buffer, -1) > 0) { }
}

int Answer(int fd, long limit)
{
    std::string line;
    long answered = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ReadSome(fd, buffer, sizeof buffer, -1);
        if (n <= 0)
            return 0;
        line.append(buffer, static_cast<size_t>(n));
        for (std::string::size_type end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
            std::string reply = line.substr(0, end + 1);
            line.erase(0, end + 1);
            reply[0] = 'A';
            if (!WriteAll(fd, reply))
                return 1;
            if (limit > 0 && ++answered >= limit)
                return 0;
        }
    }
}

int Ask(int fd, long count)
{
    char buffer[4096];
    for (long i = 0; i < count; ++i) {
        const std::string request = "Q" + std::to_string(i) + std::string(i % 3, '\x7f') + "\n";
        std::string expected = request;
        expected[0] = 'A';
        if (!WriteAll(fd, request)) {
            std::fprintf(stderr, "conversationpeer: cannot send request %ld: %s\n", i, std::strerror(errno));
            return 1;
        }
        std::string got;
        while (got.size() < expected.size()) {
            const ssize_t n = ReadSome(fd, buffer, expected.size() - got.size(), QUIET_LIMIT_MS);
            if (n <= 0) {
                std::fprintf(stderr, "conversationpeer: no answer to request %ld\n", i);
                return 1;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        if (got != expected) {
            std::fprintf(stderr, "conversationpeer: request %ld answered wrong\n", i);
            return 1;
        }
    }
    return 0;
}

int Flood(int fd, size_t bytes, unsigned seed)
{
    const std::string out = Pattern(bytes, seed);
    const std::string expected = Pattern(bytes, seed % 2 == 0 ? seed + 1 : seed - 1);
    std::string got;
    size_t sent = 0;
    int64_t lastMove = NowNs();
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    while (got.size() < expected.size() || sent < out.size()) {
        if (NowNs() - lastMove > int64_t(QUIET_LIMIT_MS) * 1000000) {
            std::fprintf(stderr, "conversationpeer: stalled after sending %zu and taking %zu bytes\n", sent,
                got.size());
            return 1;
        }
        pollfd p { fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        if ((p.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<size_t>(n));
                lastMove = NowNs();
            }
        }
        if ((p.revents & POLLOUT) != 0 && sent < out.size()) {
            const ssize_t n = ::write(fd, out.data() + sent, std::min<size_t>(1000, out.size() - sent));
            if (n > 0) {
                sent += static_cast<size_t>(n);
                lastMove = NowNs();
            }
        }
        if ((p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLIN) == 0) {
            std::fprintf(stderr, "conversationpeer: the other side hung up\n");
            return 1;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    if (got.size() > expected.size() || got != expected.substr(0, got.size())) {
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at])
            ++at;
        std::fprintf(stderr, "conversationpeer: byte %zu of %zu differs\n", at, expected.size());
        return 1;
    }
    return 0;
}

int Time(int fd, long count)
{
    char byte = 0;
    for (long i = 0; i < count; ++i) {
        byte = static_cast<char>(i & 0x7F);
        const int64_t start = NowNs();
        if (::write(fd, &byte, 1) != 1)
            return 1;
        char back = 0;
        if (ReadSome(fd, &back, 1, QUIET_LIMIT_MS) != 1 || back != byte)
            return 1;
        std::printf("%lld\n", static_cast<long long>(NowNs() - start));
    }
    return 0;
}

int Echo(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ReadSome(fd, buffer, sizeof buffer, -1);
        if (n <= 0)
            return 0;
        if (!WriteAll(fd, std::string(buffer, static_cast<size_t>(n))))
            return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool linger = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--linger") {
            linger = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    if (args.size() < 2 || (args[1] == "--port" && args.size() < 3)) {
        std::fprintf(stderr, "usage: conversationpeer ROLE (--create | --port PATH) [ARGS]\n");
        return 2;
    }
    const std::string role = args[0];
    int fd = -1;
    size_t next = 2;
    if (args[1] == "--create") {
        fd = CreateCable();
    } else {
        fd = ::open(args[2].c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0)
            MakeRaw(fd);
        next = 3;
    }
    if (fd < 0) {
        std::fprintf(stderr, "conversationpeer: no port: %s\n", std::strerror(errno));
        return 2;
    }
    const auto number = [&](size_t at) { return at < args.size() ? std::atol(args[at].c_str()) : 0L; };
    int status = 2;
    if (role == "answer")
        status = Answer(fd, number(next));
    else if (role == "ask")
        status = Ask(fd, number(next));
    else if (role == "flood")
        status = Flood(fd, static_cast<size_t>(number(next)), static_cast<unsigned>(number(next + 1)));
    else if (role == "time")
        status = Time(fd, number(next));
    else if (role == "echo")
        status = Echo(fd);
    std::fflush(stdout);
    if (linger)
        Linger(fd);
    // A pseudo-terminal drops what its far end has not read when the near end closes: the
    // last answer is given a moment to be read, as a cable would carry it.
    if (role == "answer" && number(next) > 0)
        ::usleep(300000);
    ::close(fd);
    return status;
}
