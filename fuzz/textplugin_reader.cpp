// The text plugin's reader over any bytes, reached as the host reaches it: through the descriptor
// from GetSerialPlugin and the file table it creates. A file it accepts must read the same after
// a rewind, and what it exports from those records must be accepted again with the same records
// (times to the microsecond the format keeps). Through the richer interface (GetSerialPluginEx)
// the same holds exactly: time in nanoseconds, channel, kind and every payload byte.
//
// An input that is exactly one of the SPECIAL tags stands for a file that is not regular, which
// the corpus cannot hold: the target makes it at the input's path (a named pipe nobody writes, a
// folder, a link to an endless device), and the plugin must refuse it at once.

#include "fuzzsupport.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Exported by the plugin library, linked in here as object code.
extern "C" SerialPlugin* GetSerialPlugin(void);
extern "C" const SerialPluginEx* GetSerialPluginEx(void);

namespace {

SerialPlugin* Plugin()
{
    static SerialPlugin* plugin = GetSerialPlugin();
    if (plugin == nullptr || plugin->createImportFile == nullptr || plugin->destroyImportFile == nullptr
        || plugin->createExportFile == nullptr || plugin->destroyExportFile == nullptr)
        fuzz::Fail("the text plugin has no file functions", 0);
    return plugin;
}

// False when the plugin refuses the file.
bool Import(const std::string& path, size_t limit, std::vector<fuzz::Record>* records)
{
    SerialPlugin* plugin = Plugin();
    SerialFileOps* ops = plugin->createImportFile(nullptr);
    if (ops == nullptr)
        fuzz::Fail("the text plugin creates no import file", 0);
    const bool opened = ops->open(ops, path.c_str()) != 0;
    if (opened) {
        *records = fuzz::ReadAll(ops, limit);
        fuzz::ExpectSameAfterRewind(ops, *records, limit, "rewinding an open text file fails",
            "a rewound text file reads differently");
        ops->close(ops);
    }
    plugin->destroyImportFile(ops);
    return opened;
}

struct RichRecord {
    int64_t time;
    uint16_t channel;
    uint8_t kind;
    std::vector<unsigned char> data;
    bool operator!=(const RichRecord& o) const
    {
        return time != o.time || channel != o.channel || kind != o.kind || data != o.data;
    }
};

const SerialPluginEx* RichPlugin()
{
    static const SerialPluginEx* plugin = GetSerialPluginEx();
    if (plugin == nullptr || plugin->createImportFile == nullptr || plugin->createExportFile == nullptr)
        fuzz::Fail("the text plugin has no richer file functions", 0);
    return plugin;
}

// False when the plugin refuses the file; at most `limit` records (every line at most one).
bool ImportRich(const std::string& path, size_t limit, std::vector<RichRecord>* records)
{
    const SerialPluginEx* plugin = RichPlugin();
    SerialFileOpsEx* ops = plugin->createImportFile(nullptr);
    if (ops == nullptr)
        fuzz::Fail("the text plugin creates no richer import file", 0);
    const bool opened = ops->open(ops, path.c_str()) != 0;
    SerialRecordEx record {};
    record.size = sizeof record;
    while (opened && ops->read(ops, &record) != 0) {
        if (records->size() == limit)
            fuzz::Fail("the text plugin reads more records than the file has lines", limit);
        records->push_back({ record.time, record.channel, record.kind,
            std::vector<unsigned char>(record.data, record.data + record.length) });
    }
    if (opened)
        ops->close(ops);
    plugin->destroyImportFile(ops);
    return opened;
}

// Exports `records` through the richer interface and reads them back exactly.
void RoundTripRich(const std::vector<RichRecord>& records, const std::string& output)
{
    const SerialPluginEx* plugin = RichPlugin();
    SerialFileOpsEx* ops = plugin->createExportFile(nullptr);
    if (ops == nullptr || ops->open(ops, output.c_str()) == 0)
        fuzz::Fail("the text plugin cannot create a richer export file", 0);
    for (const RichRecord& r : records) {
        SerialRecordEx record {};
        record.size = sizeof record;
        record.time = r.time;
        record.channel = r.channel;
        record.kind = r.kind;
        record.data = r.data.data();
        record.length = r.data.size();
        if (ops->write(ops, &record) != 1)
            fuzz::Fail("writing a richer text record fails", 0);
    }
    ops->close(ops);
    plugin->destroyExportFile(ops);
    std::vector<RichRecord> back;
    if (!ImportRich(output, records.size(), &back))
        fuzz::Fail("the text plugin refuses a file it exported through the richer interface", 0);
    if (back.size() != records.size())
        fuzz::Fail("a richer export reads back with another number of records", back.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (back[i] != records[i])
            fuzz::Fail("a richer export reads back with another record", i);
    }
}

enum class Special { FIFO, FOLDER, DEVICE };

const struct {
    const char* tag;
    Special kind;
} SPECIAL[] = {
    { "\x01velorin-special:fifo\n", Special::FIFO },
    { "\x01velorin-special:folder\n", Special::FOLDER },
    { "\x01velorin-special:device\n", Special::DEVICE },
};

// Makes the special file at `path`; false when the system cannot (the input then tests nothing).
bool MakeSpecial(Special kind, const std::string& path)
{
    fuzz::RemoveFile(path);
    switch (kind) {
    case Special::FIFO:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case Special::FOLDER:
        return ::mkdir(path.c_str(), 0700) == 0;
    case Special::DEVICE:
        return ::symlink("/dev/zero", path.c_str()) == 0;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::ScratchFile inputFile("input.txt");
    const std::string& input = inputFile.Path();
    const fuzz::ScratchFile outputFile("output.txt");
    const std::string& output = outputFile.Path();
    for (const auto& special : SPECIAL) {
        if (size != std::strlen(special.tag) || std::memcmp(data, special.tag, size) != 0)
            continue;
        std::vector<fuzz::Record> none;
        const bool made = MakeSpecial(special.kind, input);
        // A pipe that the plugin waited on would end the run by its timeout: a finding too.
        std::vector<RichRecord> noneRich;
        const bool opened = made && (Import(input, 0, &none) || ImportRich(input, 0, &noneRich));
        if (special.kind == Special::FOLDER)
            ::rmdir(input.c_str());
        if (opened)
            fuzz::Fail("the text plugin opened a file that is not regular", 0);
        return 0;
    }
    fuzz::WriteFile(input, data, size);

    std::vector<RichRecord> rich;
    if (ImportRich(input, size, &rich))
        RoundTripRich(rich, output);

    // A record needs a line with at least one digit.
    std::vector<fuzz::Record> records;
    if (!Import(input, size, &records))
        return 0;

    SerialPlugin* plugin = Plugin();
    SerialFileOps* ops = plugin->createExportFile(nullptr);
    if (ops == nullptr || ops->open(ops, output.c_str()) == 0)
        fuzz::Fail("the text plugin cannot create an export file", 0);
    for (const fuzz::Record& r : records) {
        const SerialRecord record = fuzz::ToSerialRecord(r);
        if (ops->write(ops, &record) != 1)
            fuzz::Fail("writing a text record fails", 0);
    }
    ops->close(ops);
    plugin->destroyExportFile(ops);

    std::vector<fuzz::Record> back;
    const std::vector<uint8_t> written = fuzz::ReadFile(output);
    if (!Import(output, written.size(), &back))
        fuzz::Fail("the text plugin refuses a file it exported", 0);
    if (back.size() != records.size())
        fuzz::Fail("an exported text file reads back with another number of records", back.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (back[i].data != records[i].data)
            fuzz::Fail("an exported text record reads back with other data", i);
        const double t = std::fabs(records[i].time);
        const double tolerance = (t < 9e12 ? 1e-6 : 1.0) + t * 1e-15;
        if (!(std::fabs(back[i].time - records[i].time) <= tolerance))
            fuzz::Fail("an exported text record reads back at another time", i);
    }
    return 0;
}
