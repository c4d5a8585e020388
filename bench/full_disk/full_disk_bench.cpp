// When the working disk fills during a recording, the working file is cut back to its last whole
// record. The earlier way found that place by reading the whole file back, one 12-byte read per
// record; now it is known from the writing itself. Both are timed on the same 50 MB file of
// 112-byte records (100 data bytes, a chunk of a fast port), the file in the page cache. The
// disk "fills" at 50 MB through a file size limit (RLIMIT_FSIZE), which fails a write as a full
// disk does, so no mount is needed.
#include "benchsupport.h"
#include "posixfile.h"
#include "velorintempfile.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr rlim_t LIMIT = 50u * 1024 * 1024;
constexpr int ROUNDS = 3;

// The earlier way, as the working file did it: a read of each record's header at its place.
int64_t ReadBackToLastWholeRecord(const std::string& path)
{
    CPosixFile file;
    if (!file.Open(path, CPosixFile::modeRead))
        return -1;
    const int64_t size = file.GetLength();
    int64_t end = 0;
    unsigned char header[12];
    while (file.ReadAt(header, sizeof header, end) == sizeof header) {
        uint32_t count;
        std::memcpy(&count, header + 8, sizeof count);
        const int64_t next = end + 12 + static_cast<int64_t>(count);
        if (count > 255 || next > size)
            break;
        end = next;
    }
    file.Close();
    return end;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

} // namespace

int main()
{
    const std::string dir = bench::MakeTempDir("full-disk");
    if (dir.empty()) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    const std::string path = dir + "/velorin-bench.dat";
    std::signal(SIGXFSZ, SIG_IGN);
    std::printf("last whole record after a failed write at %llu MB (load %s)\n",
        static_cast<unsigned long long>(LIMIT >> 20), LoadAverage().c_str());
    std::printf("%-6s %14s %14s %10s\n", "round", "read back (ms)", "tracked (ms)", "ratio");
    int result = 0;
    for (int round = 1; round <= ROUNDS; ++round) {
        ::unlink(path.c_str());
        CVelorinTempFile working;
        if (!working.Open(path)) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            return 1;
        }
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = LIMIT;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string data(100, 'r');
        double tracked = 0;
        for (uint64_t n = 0;; ++n) {
            CSerialRecord record(static_cast<double>(n) * 0.001, data.data(), 100);
            const auto start = bench::Clock::now();
            const bool written = working.Write(&record);
            if (!written) {
                tracked = bench::Ms(bench::Clock::now() - start);
                break;
            }
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        const int64_t cut = working.GetFileLength();
        working.Close();
        // The file stays for the earlier way to read.
        working.SetFileName(std::string());

        const auto start = bench::Clock::now();
        const int64_t found = ReadBackToLastWholeRecord(path);
        const double readBack = bench::Ms(bench::Clock::now() - start);
        if (found != cut || cut % 112 != 0) {
            std::fprintf(stderr, "the two ways disagree: %lld and %lld\n", static_cast<long long>(found),
                static_cast<long long>(cut));
            result = 1;
        }
        std::printf(
            "%-6d %14.1f %14.3f %9.0fx\n", round, readBack, tracked, tracked > 0 ? readBack / tracked : 0.0);
    }
    ::unlink(path.c_str());
    bench::RemoveTree(dir);
    return result;
}
