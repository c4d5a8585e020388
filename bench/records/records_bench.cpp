// Throughput of the record files on a recording of 1,000,000 records of 0..255 bytes: writing the
// .ser file, loading it into a working file as the Open command does, and saving it back, each
// compared with a plain read() of the same .ser file in 64 KiB blocks.
#include "benchsupport.h"
#include "velorin1file.h"
#include "velorintempfile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RECORD_COUNT = 1000000;

using bench::FileSize;
using bench::Seconds;

double PlainRead(const std::string& path, size_t blockSize)
{
    std::vector<char> block(blockSize);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long long total = 0;
    ssize_t got;
    while ((got = ::read(fd, block.data(), block.size())) > 0)
        total += got;
    ::close(fd);
    const double seconds = Seconds(start);
    return total > 0 ? seconds : -1;
}

void Report(const char* step, long long bytes, double seconds, double plainMBs)
{
    const double mbs = bytes / 1e6 / seconds;
    std::printf(
        "%-34s %8.3f s %9.1f MB/s %6.1f%% of plain read\n", step, seconds, mbs, 100.0 * mbs / plainMBs);
}

}

int main()
{
    const std::string dir = bench::MakeTempDir("records");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string original = dir + "/original.ser";
    const std::string working = dir + "/working.dat";
    const std::string saved = dir + "/saved.ser";

    // Write the recording.
    auto start = std::chrono::steady_clock::now();
    {
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> length(0, 255), gap(0, 3), byte(0, 255);
        CVelorin1File out(false);
        if (!out.Open(original)) {
            std::perror("open");
            return 1;
        }
        unsigned char data[256];
        for (unsigned char& b : data)
            b = static_cast<unsigned char>(byte(random));
        uint32_t stamp = 0;
        for (int i = 0; i < RECORD_COUNT; ++i) {
            stamp += static_cast<uint32_t>(gap(random));
            const int n = length(random);
            data[0] = static_cast<unsigned char>(i);
            CSerialRecord r(stamp / 100.0, data, static_cast<unsigned char>(n));
            out.Write(&r);
        }
        out.Close();
        if (out.HasFailed()) {
            std::fprintf(stderr, "writing failed: errno %d\n", out.GetError());
            return 1;
        }
    }
    const double writeSeconds = Seconds(start);
    const long long serBytes = FileSize(original);

    const double plainSeconds = PlainRead(original, 64 * 1024);
    // The record files move 1024-byte blocks; this is the ceiling that block size sets.
    const double smallBlockSeconds = PlainRead(original, 1024);
    const double plainMBs = serBytes / 1e6 / plainSeconds;

    // Load as the Open command does: every record into the working file, then the end marker.
    long long loaded = 0;
    start = std::chrono::steady_clock::now();
    {
        CVelorin1File in(true);
        CVelorinTempFile work;
        if (!in.Open(original) || !work.Open(working)) {
            std::perror("open");
            return 1;
        }
        CSerialRecord r;
        double length = 0.0;
        while (in.Read(&r)) {
            if (r.record.time > length)
                length = r.record.time;
            work.Write(&r);
            ++loaded;
        }
        in.Close();
        CSerialRecord end(length, nullptr, 0);
        work.Write(&end);
        work.Close();
        const double loadSeconds = Seconds(start);

        // Save back: the working file's records into a new .ser file.
        start = std::chrono::steady_clock::now();
        CVelorin1File out(false);
        if (!work.Open(working) || !out.Open(saved)) {
            std::perror("open");
            return 1;
        }
        while (work.Read(&r))
            out.Write(&r);
        out.Close();
        work.Close();
        const double saveSeconds = Seconds(start);

        std::printf(".ser file: %lld bytes, %d records written, %lld loaded; working file %lld bytes\n",
            serBytes, RECORD_COUNT, loaded, FileSize(working));
        std::printf("%-34s %8.3f s %9.1f MB/s\n", "plain read(), 64 KiB blocks", plainSeconds, plainMBs);
        Report("plain read(), 1 KiB blocks", serBytes, smallBlockSeconds, plainMBs);
        Report("write .ser", serBytes, writeSeconds, plainMBs);
        Report("load .ser into working file", serBytes, loadSeconds, plainMBs);
        Report("save working file to new .ser", FileSize(saved), saveSeconds, plainMBs);
    }

    // Truncating the hundredths on saving moves some stamps one hundredth earlier on each load
    // and save; count them so the figure is visible.
    {
        CVelorin1File a(true), b(true);
        if (a.Open(original) && b.Open(saved)) {
            CSerialRecord ra, rb;
            long long changed = 0, compared = 0;
            while (a.Read(&ra) && b.Read(&rb)) {
                ++compared;
                changed += ra.record.time != rb.record.time ? 1 : 0;
            }
            std::printf(
                "records whose time changed by loading and saving: %lld of %lld\n", changed, compared);
        }
        a.Close();
        b.Close();
    }

    // The working file deleted itself; remove the rest.
    bench::RemoveTree(dir);
    return 0;
}
