#pragma once

#include "pluginlist.h"
#include "recordingreader.h"
#include "safesave.h"
#include "velorin1file.h"

#include <velorin/serialplugin.h>

#include <memory>
#include <string>
#include <vector>

class CVelorinTempFile;

// A record file format: the program's own .velorin or .ser format (no plugin) or a plugin's.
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
    // Empty, or why the reading stopped before the end of the file.
    std::string Close();
    // The program's own formats: the reader (null for a plugin's), which says the header and
    // what it left out.
    const CRecordingReader* Recording() const { return m_ser.get(); }

private:
    std::unique_ptr<CRecordingReader> m_ser;
    SerialFileOps* m_plugin = nullptr;
    const SerialPlugin* m_descriptor = nullptr;
    std::string m_path;
};

// The formats the companion program reads and writes: .ser, and every plugin that needs no
// options page. Plugins are looked for only when a format other than .ser is asked for.
class CRecordFormats {
public:
    static constexpr const char* SER_NAME = "ser";
    static constexpr const char* VELORIN_NAME = "velorin";
    // The text plugin's name, which files ending in .txt are read and written with.
    static constexpr const char* TEXT_PLUGIN_NAME = "Text File";

    explicit CRecordFormats(std::vector<std::string> pluginFolders);

    // The format named `name` ("velorin", "ser", a plugin's name or its library's file name
    // without .so, case ignored), or when `name` is empty the one a file to read holds (a
    // .velorin recording is told by its content), else the one `path`'s extension says. False with the
    // reason when there is none that can go in `direction` (PLUGIN_CAN_IMPORT or _EXPORT).
    bool Find(const std::string& path, const std::string& name, unsigned direction, RecordFormat& format,
        std::string& error);

    // Puts every record of `working` (from where it stands) in a new file at `path`, which
    // replaces an existing one only once it is complete; a .velorin file gets `header`.
    SaveResult Save(const RecordFormat& format, CVelorinTempFile& working, const std::string& path,
        const VelorinHeader& header = VelorinHeader());

private:
    void LoadPlugins();

    std::vector<std::string> m_folders;
    std::unique_ptr<CPluginList> m_plugins;
};

// Copies every record of `reader` to the end of `working`. With `endMarker` an empty record at
// the largest time closes the data, as the window program does when it opens a file. Returns the
// largest time.
double CopyRecords(CRecordReader& reader, CVelorinTempFile& working, bool endMarker);
