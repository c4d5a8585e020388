#include "fuzzsupport.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fuzz {

namespace {
    std::string g_dir;

    void RemoveScratch()
    {
        for (const char* name : { "input", "output", "input.txt", "output.txt" })
            ::unlink((g_dir + "/" + name).c_str());
        ::rmdir(g_dir.c_str());
    }
}

const std::string& ScratchDir()
{
    if (g_dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
        pattern += "/velorin-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        g_dir = pattern;
        std::atexit(RemoveScratch);
    }
    return g_dir;
}

std::string ScratchPath(const char* name)
{
    return ScratchDir() + "/" + name;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("fuzz: cannot write the input file");
        std::abort();
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::perror("fuzz: cannot write the input file");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    uint8_t block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), block, block + n);
    }
    ::close(fd);
    return bytes;
}

void RemoveFile(const std::string& path)
{
    ::unlink(path.c_str());
}

void Fail(const char* what, size_t index)
{
    std::fprintf(stderr, "fuzz: %s (record %zu)\n", what, index);
    std::abort();
}

} // namespace fuzz
