// The native recording format at size: a recording of --mib MiB (default 1024) of records of
// 0..255 bytes written with CVelorinWriter and read back with CVelorinReader (the raw records,
// then as SerialRecords as the program takes them), each beside a plain write() or read() of the
// same number of bytes in 64 KiB blocks, from the page cache; the CRC32C alone; what opening the
// recording in the window costs (CRecording::Load, the copy the Open command makes), reading its
// working file back and saving it; and the resident memory of reading. Says whether the format's
// own goals (reading at least 1 GB/s, writing at least 500 MB/s) were met; a missed goal is
// reported, never an exit status, since the machine may be loaded.
#include "benchsupport.h"
#include "crc32c.h"
#include "recording.h"
#include "recordingreader.h"
#include "velorinreader.h"
#include "velorintempfile.h"
#include "velorinwriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::Seconds;

constexpr size_t BLOCK = 64 * 1024;

double PlainRead(const std::string& path, long long& total)
{
    std::vector<char> block(BLOCK);
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    total = 0;
    ssize_t got;
    while ((got = ::read(fd, block.data(), block.size())) > 0)
        total += got;
    ::close(fd);
    return Seconds(start);
}

double PlainWrite(const std::string& path, long long bytes)
{
    std::vector<char> block(BLOCK, 'x');
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    for (long long done = 0; done < bytes;) {
        const size_t n = static_cast<size_t>(std::min<long long>(BLOCK, bytes - done));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
            return -1;
        done += static_cast<long long>(n);
    }
    ::close(fd);
    return Seconds(start);
}

void Line(const char* what, long long bytes, double seconds, double plainMBs)
{
    const double mbs = static_cast<double>(bytes) / 1e6 / seconds;
    if (plainMBs > 0)
        std::printf(
            "%-44s %8.3f s %9.1f MB/s  %5.1f%% of plain\n", what, seconds, mbs, 100.0 * mbs / plainMBs);
    else
        std::printf("%-44s %8.3f s %9.1f MB/s\n", what, seconds, mbs);
}

} // namespace

int main(int argc, char** argv)
{
    long long mib = 1024;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::atoll(argv[i + 1]);
    }
    const long long target = mib * 1024 * 1024;
    const std::string dir = bench::MakeTempDir("native");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = dir + "/big.velorin";
    const std::string plain = dir + "/plain.bin";

    // Records as a busy line gives them: 0..255 bytes, times a few hundred microseconds apart.
    std::mt19937 random(1);
    std::vector<unsigned char> payload(255);
    for (unsigned char& b : payload)
        b = static_cast<unsigned char>(random());
    std::vector<uint16_t> sizes(4096);
    for (uint16_t& s : sizes)
        s = static_cast<uint16_t>(random() % 256);

    std::printf("recording of %lld MiB, records of 0..255 bytes; machine load %s", mib, [] {
        static char load[64] = "?\n";
        if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fgets(load, sizeof load, f) == nullptr)
                std::strcpy(load, "?\n");
            std::fclose(f);
        }
        return load;
    }());

    // Writing.
    CVelorinWriter writer;
    auto start = Clock::now();
    if (!writer.Open(path, VelorinHeader()))
        return 1;
    long long records = 0;
    int64_t time = 0;
    while (static_cast<long long>(writer.GetBytesWritten()) < target) {
        const uint16_t size = sizes[static_cast<size_t>(records) & 4095];
        writer.Write(time, 0, 0, payload.data(), size);
        time += 173000;
        ++records;
    }
    if (!writer.Close())
        return 1;
    const double writeSeconds = Seconds(start);
    const long long fileBytes = bench::FileSize(path);
    const double plainWriteSeconds = PlainWrite(plain, fileBytes);
    const double plainWriteMBs = static_cast<double>(fileBytes) / 1e6 / plainWriteSeconds;
    ::unlink(plain.c_str());
    std::printf("%lld records, %lld bytes\n\n", records, fileBytes);
    Line("plain write() of as many bytes", fileBytes, plainWriteSeconds, 0);
    Line("CVelorinWriter", fileBytes, writeSeconds, plainWriteMBs);

    // Reading, from the page cache (the file was just written; read once to be sure).
    long long total = 0;
    PlainRead(path, total);
    const double plainReadSeconds = PlainRead(path, total);
    const double plainReadMBs = static_cast<double>(total) / 1e6 / plainReadSeconds;
    std::printf("\n");
    Line("plain read() of the file", total, plainReadSeconds, 0);

    {
        std::vector<unsigned char> block(BLOCK);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        uint32_t crc = 0;
        start = Clock::now();
        ssize_t got;
        while ((got = ::read(fd, block.data(), block.size())) > 0)
            crc = Crc32c(crc, block.data(), static_cast<size_t>(got));
        const double seconds = Seconds(start);
        ::close(fd);
        char what[80];
        std::snprintf(
            what, sizeof what, "read() + CRC32C (%s)", Crc32cHardwareAvailable() ? "SSE4.2" : "table");
        Line(what, total, seconds, plainReadMBs);
        std::vector<unsigned char> chunk(BLOCK, 7);
        start = Clock::now();
        for (long long done = 0; done < total; done += BLOCK)
            crc = Crc32cTable(crc, chunk.data(), chunk.size());
        Line("CRC32C by table alone (fallback)", total, Seconds(start), 0);
        if (crc == 1)
            std::printf(" ");
    }

    CVelorinReader reader;
    start = Clock::now();
    if (!reader.Open(path))
        return 1;
    VelorinRecordView view;
    long long readRecords = 0;
    uint64_t readBytes = 0;
    while (reader.Next(view)) {
        ++readRecords;
        readBytes += view.size;
    }
    const double readSeconds = Seconds(start);
    Line("CVelorinReader, every record", total, readSeconds, plainReadMBs);
    const long rssAfterRead = bench::StatusKb(0, "VmHWM");
    if (readRecords != records || reader.Report().LostData()) {
        std::printf("read back %lld records of %lld\n", readRecords, records);
        return 1;
    }

    CRecordingReader serial;
    start = Clock::now();
    if (!serial.Open(path))
        return 1;
    CSerialRecord record;
    long long serialRecords = 0;
    while (serial.Read(&record))
        ++serialRecords;
    Line("as SerialRecords (CRecordingReader)", total, Seconds(start), plainReadMBs);

    // Open in the window: the recording object copies every record (all kinds, any length,
    // nanosecond times) into its working file before Play.
    {
        CRecording recording;
        if (!recording.NewWorkingFile())
            return 1;
        start = Clock::now();
        const CRecording::LoadResult loaded = recording.Load(path);
        const double seconds = Seconds(start);
        if (!loaded.Ok())
            return 1;
        std::printf("\n%-44s %8.3f s  (Play waits for all of it)\n", "Open in the window (CRecording::Load)",
            seconds);
        CVelorinTempFile& working = *recording.GetWorkingFile();
        const long long workingBytes = working.GetFileLength();
        working.Rewind();
        WorkingRecord entry;
        long long entries = 0;
        start = Clock::now();
        while (working.ReadEntry(entry))
            ++entries;
        Line("working file, every record (ReadEntry)", workingBytes, Seconds(start), plainReadMBs);
        working.Rewind();
        start = Clock::now();
        while (working.Read(&record))
            ++entries;
        Line("working file as SerialRecords (playback)", workingBytes, Seconds(start), plainReadMBs);
        const long long saved = bench::FileSize(path);
        start = Clock::now();
        const SaveResult result = recording.Save(dir + "/saved.velorin", RecordingFormat::VELORIN);
        if (!result.Ok())
            return 1;
        Line("Save as .velorin from the working file", saved, Seconds(start), plainWriteMBs);
    }

    std::printf("\nresident memory high-water mark after reading: %ld kB (file %lld kB)\n", rssAfterRead,
        fileBytes / 1024);
    bench::RemoveTree(dir);

    const double readMBs = static_cast<double>(total) / 1e6 / readSeconds;
    const double writeMBs = static_cast<double>(fileBytes) / 1e6 / writeSeconds;
    bool ok = true;
    if (readMBs < 1000) {
        std::printf("goal missed: reading %.0f MB/s, wanted at least 1000\n", readMBs);
        ok = false;
    }
    if (writeMBs < 500) {
        std::printf("goal missed: writing %.0f MB/s, wanted at least 500\n", writeMBs);
        ok = false;
    }
    // A missed goal on a shared, loaded machine is a figure to report, not a failure.
    if (ok)
        std::printf("goals met\n");
    return 0;
}
