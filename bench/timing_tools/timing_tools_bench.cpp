// How long a timing tool takes on a recording of 1,000,000 records of 0..255 bytes: the rewrite
// of the working file into its successor and the swap, once without letting events through and
// once with the window's event pump after every record, as the Tools commands run it.
#include "benchsupport.h"
#include "timingtools.h"
#include "velorintempfile.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int RECORD_COUNT = 1000000;

using bench::FileSize;
using bench::Seconds;

void Run(const char* name, CVelorinTempFile& working, const PumpFunction& pump)
{
    const long long bytes = FileSize(working.GetFileName());
    const auto start = std::chrono::steady_clock::now();
    const RewriteResult result = RewriteWorkingData(
        working, [&](CSerialFile& from, CSerialFile& to) { StretchRecords(from, to, 2.0, pump); });
    const double seconds = Seconds(start);
    std::printf("%-40s %8.3f s %9.1f MB/s %8.2f us/record%s\n", name, seconds, bytes / 1e6 / seconds,
        seconds * 1e6 / RECORD_COUNT, result.swapped ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    const std::string dir = bench::MakeTempDir("tools");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }

    CVelorinTempFile working;
    if (!working.Open(dir + "/work.dat")) {
        std::perror("open");
        return 1;
    }
    std::mt19937 random(42);
    std::uniform_int_distribution<int> size(0, 255);
    unsigned char data[256];
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(random());
    for (int i = 0; i < RECORD_COUNT; ++i) {
        CSerialRecord record(i * 0.01, data, static_cast<unsigned char>(size(random)));
        working.Write(&record);
    }
    working.Rewind();
    std::printf("%d records, %lld bytes\n", RECORD_COUNT, FileSize(working.GetFileName()));

    Run("Stretch, no event pump", working, {});
    Run("Stretch, events pumped after each record", working, [] { QCoreApplication::processEvents(); });

    working.Close();
    working.SetFileName(std::string());
    bench::RemoveTree(dir);
    return 0;
}
