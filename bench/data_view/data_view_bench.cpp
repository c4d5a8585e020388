// The data view on a large recording: a working data file of 1 GiB (records of 100..255 bytes,
// 10 ms apart, as the memory benchmark's recording; about 5.7 million records) is handed to the
// real main window (offscreen, in-process), which indexes it on its own thread; View > Data
// then opens on it, and the table jumps to 100 random rows, each drawn before the clock stops.
// Beside it, in the same run, a plain sequential read of the same file gives the floor the
// index build is measured against.
//
//   velorin_bench_data_view [--mib N] [--jumps N]
//
// Goals: open in under 2 s, each jump under 50 ms (p99), resident memory growth under 64 MB.
// Needs the file's size free in $TMPDIR (else /tmp); it is deleted afterwards. The file has just
// been written, so it is read from the page cache, as a recording just made or loaded is.
#include "benchgui.h"
#include "datawindow.h"
#include "recordindex.h"
#include "recordtablemodel.h"
#include "velorindlg.h"
#include "velorintempfile.h"

#include <QApplication>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

constexpr double OPEN_GOAL_S = 2.0;
constexpr double JUMP_GOAL_MS = 50.0;
constexpr double RSS_GOAL_MB = 64.0;

unsigned long long WriteWorkingFile(const std::string& path, unsigned long long bytes, uint64_t& records)
{
    CVelorinTempFile file;
    if (!file.Open(path))
        return 0;
    unsigned char data[255];
    unsigned long long offset = 0;
    unsigned long long written = 0;
    uint32_t t = 0;
    while (written + 12 + 255 + 12 <= bytes) {
        const size_t count = 100 + (t * 37u) % 156u;
        for (size_t k = 0; k < count; ++k)
            data[k] = PatternByte(offset++);
        CSerialRecord record(t / 100.0, data, static_cast<unsigned char>(count));
        file.Write(&record);
        written += 12 + count;
        ++t;
    }
    CSerialRecord end(t / 100.0, nullptr, 0);
    file.Write(&end);
    file.Close();
    records = t + 1;
    const bool ok = !file.HasFailed();
    file.SetFileName(std::string()); // the window's own object deletes it
    return ok ? written + 12 : 0;
}

double PlainReadSeconds(const std::string& path)
{
    const Clock::time_point start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<char> buffer(4u << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) { }
    ::close(fd);
    return Seconds(start);
}

double RssMb()
{
    return static_cast<double>(StatusKb(0, "VmRSS")) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long long mib = 1024;
    int jumps = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--jumps") == 0)
            jumps = std::atoi(argv[i + 1]);
    }
    const std::string dir = MakeTempDir("data-view");
    if (dir.empty()) {
        std::fprintf(stderr, "data_view: no scratch folder\n");
        return 1;
    }
    PrepareGuiEnvironment(dir + "/config");
    struct statvfs fs { };
    if (::statvfs(dir.c_str(), &fs) != 0
        || static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < (mib + 256) << 20) {
        std::fprintf(stderr, "data_view: not enough free space in %s for %llu MiB\n", dir.c_str(), mib);
        RemoveTree(dir);
        return 1;
    }

    QApplication app(argc, argv);
    const std::string path = dir + "/work.dat";
    uint64_t records = 0;
    const unsigned long long size = WriteWorkingFile(path, mib << 20, records);
    if (size == 0) {
        std::fprintf(stderr, "data_view: cannot write %s\n", path.c_str());
        RemoveTree(dir);
        return 1;
    }
    const double plainRead = PlainReadSeconds(path);

    BenchPrompts prompts;
    int result = 0;
    {
        CVelorinDlg dlg(&prompts);
        auto file = std::make_unique<CVelorinTempFile>();
        if (!file->Open(path)) {
            RemoveTree(dir);
            return 1;
        }
        dlg.Transport().SetWorkingFile(std::move(file));
        RunEventsFor(100);
        const double rssBefore = RssMb();
        RssSampler sampler;
        sampler.Start(0, 20);

        const Clock::time_point opening = Clock::now();
        dlg.Indexer().Poll();
        RunEventsUntil([&] { return dlg.Indexer().Index() != nullptr; }, 120000);
        const double indexSeconds = Seconds(opening);
        const double rssIndexed = RssMb();
        TriggerCommand(dlg, ID_VIEW_DATA);
        CDataWindow* view = dlg.DataWindow();
        if (view == nullptr || dlg.Indexer().Index() == nullptr) {
            std::fprintf(stderr, "data_view: the view did not open\n");
            RemoveTree(dir);
            return 1;
        }
        QTableView& table = view->Table();
        table.grab();
        const double openSeconds = Seconds(opening);
        const double rssOpen = RssMb();
        const uint64_t rows = static_cast<uint64_t>(view->Model().rowCount());

        std::mt19937_64 random(17);
        std::vector<double> jumpMs;
        for (int j = 0; j < jumps; ++j) {
            const int row = static_cast<int>(random() % rows);
            const Clock::time_point start = Clock::now();
            table.scrollTo(view->Model().index(row, 0), QAbstractItemView::PositionAtTop);
            table.grab(); // asks the model for every row on screen
            jumpMs.push_back(Ms(Clock::now() - start));
        }
        sampler.Stop();
        long minKb = 0;
        long maxKb = 0;
        sampler.Range(0, 1e9, minKb, maxKb);
        const double rssGrowth = std::max(RssMb(), maxKb / 1024.0) - rssBefore;

        const double p50 = Percentile(jumpMs, 50);
        const double p99 = Percentile(jumpMs, 99);
        std::printf("working file:   %.0f MiB, %llu records (%llu rows in the view)\n",
            static_cast<double>(size) / (1 << 20), static_cast<unsigned long long>(records),
            static_cast<unsigned long long>(rows));
        std::printf("plain read:     %.3f s (sequential read of the same file, same run)\n", plainRead);
        std::printf("index:          %.3f s  (%.2f x the plain read)\n", indexSeconds,
            plainRead > 0 ? indexSeconds / plainRead : 0.0);
        std::printf("open in view:   %.3f s  (goal < %.1f s)\n", openSeconds, OPEN_GOAL_S);
        std::printf("jump:           p50 %.2f ms, p99 %.2f ms over %d jumps  (goal p99 < %.0f ms)\n", p50,
            p99, jumps, JUMP_GOAL_MS);
        std::printf("resident:       %.1f MB before, grew by %.1f MB at most  (goal < %.0f MB); +%.1f MB "
                    "indexed, +%.1f MB open, +%.1f MB after the jumps\n",
            rssBefore, rssGrowth, RSS_GOAL_MB, rssIndexed - rssBefore, rssOpen - rssBefore,
            RssMb() - rssBefore);
        if (rows != records) {
            std::printf("MISSED: the view shows %llu rows of %llu\n", static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(records));
            result = 1;
        }
        if (openSeconds >= OPEN_GOAL_S || p99 >= JUMP_GOAL_MS || rssGrowth >= RSS_GOAL_MB) {
            std::printf("MISSED a goal\n");
            result = 1;
        }
    }
    RemoveTree(dir);
    return result;
}
