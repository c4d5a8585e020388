/*
 * Gives the fuzz targets their file helpers on POSIX calls. ScratchFile builds a path from $TMPDIR
 * (else /tmp), the process id and a name, and unlinks it both when built and when destroyed.
 * WriteFile and ReadFile move the input in and out of such paths, and Fail aborts so that
 * libFuzzer keeps the input.
 */
#include "fuzzsupport.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fuzz {

ScratchFile::ScratchFile(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    m_path = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    m_path += "/velorin-fuzz-" + std::to_string(::getpid()) + "-" + name;
    RemoveFile(m_path);
}

ScratchFile::~ScratchFile()
{
    RemoveFile(m_path);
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
        // A write of zero bytes is treated as an error, because retrying it would never advance
        // `done`.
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
        // Zero means end of file; any error other than EINTR also stops, returning the bytes read
        // so far.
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
