// What running a plugin's file functions in a child process costs an import and an export: the
// text plugin writes and reads a large recording (255-byte records), once called in this process
// as the program used to, once through CPluginChildFile as the program does now. Runs alternate,
// and the medians are compared.
#include "benchsupport.h"
#include "pluginchildfile.h"

#include <velorin/serialplugin.h>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

constexpr int RECORDS = 60000; // 15 MB of data, about 46 MB of text
constexpr int ROUNDS = 3;

// The dlopen handle and the descriptor its GetSerialPlugin returns; main fills both and closes the
// library only after every run.
struct Plugin {
    void* library = nullptr;
    const SerialPlugin* descriptor = nullptr;
};

// Record i holds the pattern at offsets i*255 to i*255+254, so the records together form one
// unbroken stream, stamped 0.01 s apart; record 2 has time 0.02 and starts at offset 510.
SerialRecord RecordAt(int i)
{
    SerialRecord record {};
    record.time = i * 0.01;
    record.count = 255;
    for (int b = 0; b < 255; ++b)
        record.data[b] = bench::PatternByte(static_cast<unsigned long long>(i) * 255 + b);
    return record;
}

// Seconds for the export, or -1 when it failed.
double Export(const Plugin& plugin, bool child, const std::string& path)
{
    // The time includes creating and destroying the plugin's export file object in both branches.
    const auto start = bench::Clock::now();
    SerialFileOps* file = plugin.descriptor->createExportFile(nullptr);
    bool ok = false;
    if (child) {
        // The file object created above is handed to CPluginChildFile, and the descriptor destroys
        // it below either way.
        CPluginChildFile remote(plugin.descriptor, plugin.library, PLUGIN_CAN_EXPORT, file);
        ok = remote.Open(path);
        // The loop stops at the first failed write; Close still runs and its result is folded in,
        // so any failure gives -1.
        for (int i = 0; ok && i < RECORDS; ++i)
            ok = remote.Write(RecordAt(i));
        ok = remote.Close() && ok;
    } else {
        // open and write report success as nonzero; close's result is not checked in this branch.
        ok = file->open(file, path.c_str()) != 0;
        for (int i = 0; ok && i < RECORDS; ++i) {
            const SerialRecord record = RecordAt(i);
            ok = file->write(file, &record) != 0;
        }
        file->close(file);
    }
    plugin.descriptor->destroyExportFile(file);
    return ok ? bench::Seconds(start) : -1;
}

// Succeeds only when exactly RECORDS records totalling 255 * RECORDS bytes come back, so a short,
// long or failed read gives -1 instead of a time; 60000 records mean 15,300,000 bytes.
double Import(const Plugin& plugin, bool child, const std::string& path)
{
    const auto start = bench::Clock::now();
    SerialFileOps* file = plugin.descriptor->createImportFile(nullptr);
    long long bytes = 0;
    int records = 0;
    SerialRecord record {};
    if (child) {
        CPluginChildFile remote(plugin.descriptor, plugin.library, PLUGIN_CAN_IMPORT, file);
        if (remote.Open(path)) {
            while (remote.Read(record)) {
                bytes += record.count;
                ++records;
            }
        }
        // Close runs even when Open failed.
        remote.Close();
    } else if (file->open(file, path.c_str()) != 0) {
        while (file->read(file, &record) != 0) {
            bytes += record.count;
            ++records;
        }
        file->close(file);
    }
    plugin.descriptor->destroyImportFile(file);
    return records == RECORDS && bytes == 255LL * RECORDS ? bench::Seconds(start) : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Report(const char* what, const std::vector<double>& runs, double base)
{
    const double median = Median(runs);
    std::printf("%-40s median %7.3f s (min %7.3f, max %7.3f)  %5.2fx\n", what, median,
        *std::min_element(runs.begin(), runs.end()), *std::max_element(runs.begin(), runs.end()),
        median / base);
}

} // namespace

int main()
{
    const std::string pluginPath = std::string(VELORIN_PLUGIN_OUTPUT_DIR) + "/textplugin.so";
    Plugin plugin;
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than during a
    // timed run; RTLD_LOCAL keeps them out of the global namespace.
    plugin.library = ::dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto get = plugin.library != nullptr
        ? reinterpret_cast<GetSerialPluginFunc>(::dlsym(plugin.library, "GetSerialPlugin"))
        : nullptr;
    // A missing library or symbol leaves descriptor null and ends the run.
    plugin.descriptor = get != nullptr ? get() : nullptr;
    if (plugin.descriptor == nullptr) {
        std::fprintf(stderr, "%s: cannot load the text plugin\n", pluginPath.c_str());
        return 1;
    }
    const std::string dir = bench::MakeTempDir("plugin-child");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = dir + "/recording.txt";

    std::vector<double> exportHere, exportChild, importHere, importChild;
    bool failed = false;
    // The four runs alternate within a round, each import reading the file the export just before
    // it wrote; the loop stops after the first round with a failed run.
    for (int round = 0; round < ROUNDS && !failed; ++round) {
        exportHere.push_back(Export(plugin, false, file));
        exportChild.push_back(Export(plugin, true, file));
        importHere.push_back(Import(plugin, false, file));
        importChild.push_back(Import(plugin, true, file));
        // Only the newest entry of each list is checked, since earlier rounds already passed.
        for (const auto* runs : { &exportHere, &exportChild, &importHere, &importChild })
            failed = failed || runs->back() < 0;
    }
    // Taken before the folder is removed; it is the text the last export wrote.
    const long long size = bench::FileSize(file);
    bench::RemoveTree(dir);
    ::dlclose(plugin.library);
    if (failed) {
        std::fprintf(stderr, "a copy failed\n");
        return 1;
    }
    std::printf(
        "text plugin, %d records of 255 bytes, %lld bytes of text, %d rounds\n", RECORDS, size, ROUNDS);
    Report("Export, plugin in this process", exportHere, Median(exportHere));
    // Child lines are divided by the in-process median, so their last column is the factor the
    // child process costs.
    Report("Export, plugin in a child process", exportChild, Median(exportHere));
    Report("Import, plugin in this process", importHere, Median(importHere));
    Report("Import, plugin in a child process", importChild, Median(importHere));
    return 0;
}
