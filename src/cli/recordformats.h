#pragma once

#include "pluginchildfile.h"
#include "pluginfileobject.h"
#include "pluginlist.h"
#include "rawdatafile.h"
#include "recordingreader.h"
#include "safesave.h"
#include "velorin1file.h"
#include "velorinreader.h"

#include <velorin/serialplugin.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CVelorinTempFile;

// A record file format: the .ser format (no plugin) or a plugin's.
struct RecordFormat {
    std::string name;
    const SerialPlugin* plugin = nullptr;
    void* library = nullptr;
};

// Reads the records of one file in one format, one at a time.
class CRecordReader {
public:
    CRecordReader() = default;
    ~CRecordReader();
    CRecordReader(const CRecordReader&) = delete;
    CRecordReader& operator=(const CRecordReader&) = delete;

    // Empty, or why the file cannot be read.
    std::string Open(const RecordFormat& format, const std::string& path);
    bool Read(SerialRecord& record);
    // Before Open: read records whole where the format keeps them (a .velorin file, a plugin with
    // the richer interface), for ReadRecord; Read is then not used.
    void SetWhole(bool whole) { m_whole = whole; }
    // After Open: the records come whole, with their channels, events and long payloads.
    bool KeepsWhole() const { return m_native != nullptr || (m_child != nullptr && m_child->IsRich()); }
    // The next record, whole when KeepsWhole; its data stays valid until the next read.
    bool ReadRecord(VelorinRecordView& record);
    // The header of a .velorin file read whole; null otherwise.
    const VelorinHeader* WholeHeader() const { return m_native ? &m_native->Header() : nullptr; }
    // Empty, or why the reading stopped before the end of the file. A file with bytes in it of
    // which none was part of a record is no recording, and fails here too.
    std::string Close();
    // The program's own formats: the reader (null for a plugin's), which says the header and
    // what it left out.
    const CRecordingReader* Recording() const { return m_ser.get(); }

    // Before Open. Strict reading stops at damaged bytes and at a time that goes backwards or
    // comes more than a day after the one before (Close says which record).
    void SetStrict(bool strict) { m_strict = strict; }
    // Before Open: the bytes per second at which the raw format cuts its bytes into records.
    void SetRawByteRate(int32_t rate) { m_rawByteRate = rate; }
    // After Close: the records delivered, and the bytes of the file that were not part of one
    // (damage skipped, a record cut short at the end).
    uint64_t GetRecordCount() const { return m_records; }
    int64_t GetSkippedBytes() const { return m_skipped; }

private:
    // The time checks of strict reading; false, with m_strictError set, for a record refused.
    bool CheckTime(double time);

    std::unique_ptr<CRecordingReader> m_ser;
    std::unique_ptr<CRawDataFile> m_raw;
    bool m_strict = false;
    int32_t m_rawByteRate = 960;
    uint64_t m_records = 0;
    int64_t m_skipped = 0;
    double m_lastTime = 0.0;
    std::string m_strictError;
    // A plugin's file object, made here and driven in a child process.
    std::unique_ptr<CPluginFileObject> m_plugin;
    std::unique_ptr<CPluginChildFile> m_child;
    // A .velorin file read whole.
    std::unique_ptr<CVelorinReader> m_native;
    bool m_whole = false;
    SerialRecord m_plain {};
    std::string m_path;
};

// The formats the companion program reads and writes: .ser, and every plugin that needs no
// options page. Plugins are looked for only when a format other than .ser is asked for.
class CRecordFormats {
public:
    static constexpr const char* SER_NAME = "ser";
    // The built-in raw format: the data bytes alone, without times.
    static constexpr const char* RAW_NAME = "raw";
    static constexpr const char* VELORIN_NAME = "velorin";
    // The text plugin's name, which files ending in .txt are read and written with.
    static constexpr const char* TEXT_PLUGIN_NAME = "Text File";

    explicit CRecordFormats(std::vector<std::string> pluginFolders);

    // The format named `name` ("ser", a plugin's name or its library's file name without .so,
    // case ignored), or when `name` is empty the one `path`'s extension says. False with the
    // reason when there is none that can go in `direction` (PLUGIN_CAN_IMPORT or _EXPORT).
    bool Find(const std::string& path, const std::string& name, unsigned direction, RecordFormat& format,
        std::string& error);

    // Puts every record of `working` (from where it stands) in a new file at `path`, which
    // replaces an existing one only once it is complete. Empty, or the message: a plugin that
    // refused a record, failed to close its file or stopped fails the save.
    // A .velorin file carries `header`.
    std::string Save(const RecordFormat& format, CVelorinTempFile& working, const std::string& path,
        const VelorinHeader& header = VelorinHeader());

    // One format the companion program can use, for `velorin-cli formats`.
    struct Listed {
        std::string name;
        std::string library; // the plugin library's file name without .so; empty when built in
        std::string extension; // the extension that chooses it, empty when none does
        bool reads = false;
        bool writes = false;
        std::string description;
    };
    // Every format Find can give: the built-in ones, then the plugins that need no options page.
    std::vector<Listed> List();

private:
    void LoadPlugins();

    std::vector<std::string> m_folders;
    std::unique_ptr<CPluginList> m_plugins;
};

// Writes a new file at `path` through a plugin's export in a child process: `write` hands it the
// records and says whether the source was read to its end (false: `sourceError` says why). The
// file replaces an existing one only once complete. Empty, or the message.
std::string ExportThroughPlugin(const RecordFormat& format, const std::string& path,
    const std::function<bool(CPluginChildFile& child, std::string& sourceError)>& write);

// Copies every record of `reader` to the end of `working`. With `endMarker` an empty record at
// the largest time closes the data, as the window program does when it opens a file. Returns the
// largest time.
double CopyRecords(CRecordReader& reader, CVelorinTempFile& working, bool endMarker);
