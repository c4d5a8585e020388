/*
 * Picks a record file format by name, file contents or extension, then reads or writes records in
 * it. The built-in formats (.ser, .velorin, raw) go through the program's own file classes, and a
 * plugin's format goes through a plugin file object driven in a child process. CRecordReader holds
 * one backend at a time, chosen in Open; Read and ReadRecord pull records from it, and Close turns
 * file failures, skipped bytes and the strict time checks into one message. CRecordFormats::Find
 * resolves a format that Save or a reader then uses, and loads plugins only when a name is not
 * built in.
 */
#include "recordformats.h"

#include "exporttarget.h"
#include "pluginchildfile.h"
#include "posixfile.h"
#include "rawdatafile.h"
#include "velorinsave.h"

#include "velorin1file.h"
#include "velorintempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>

namespace {

// Returns the suffix from the last dot, dot included: "/a/b.ser" gives ".ser". A dot before the
// last slash, as in "/a.d/file", or no dot at all gives an empty string.
std::string Extension(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot);
}

// Gets the loaded object's path from the dynamic loader's link map, keeps the part after the last
// slash and drops the 3-character plugin suffix, so "/usr/lib/x/textplugin.so" gives "textplugin".
// Returns empty when the loader gives no name.
std::string LibraryName(void* library)
{
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return std::string();
    std::string name = map->l_name;
    const std::string::size_type slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (CPluginList::HasPluginSuffix(name))
        name.erase(name.size() - 3);
    return name;
}

// Seconds as short as they can be written without losing a microsecond.
std::string SecondsText(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    std::string result = text;
    // For example, 1.5 prints as "1.500000" and becomes "1.5 s", and 2.0 becomes "2." and then "2
    // s". For inf or nan, %.6f prints no point, so nothing is cut.
    if (result.find('.') != std::string::npos) {
        result.erase(result.find_last_not_of('0') + 1);
        if (result.back() == '.')
            result.pop_back();
    }
    return result + " s";
}

// A day: a recording whose next record comes later than this is more likely damaged than meant.
constexpr double LONGEST_STEP = 86400.0;

// File errors include the file classes' own ("not a regular file"), which strerror does not know.
std::string SystemText(int error)
{
    return CPosixFile::ErrorText(error);
}

} // namespace

// The message Close returns is dropped here, so callers that need it call Close themselves first.
CRecordReader::~CRecordReader()
{
    Close();
}

// The order of the checks picks the backend. Raw goes by name. A .velorin file is read whole only
// when SetWhole asked for it and its contents say so. Any other built-in name, including "velorin"
// without SetWhole, goes through CRecordingReader, and anything else goes to the plugin. The
// counters are reset so one reader can serve several files in turn.
std::string CRecordReader::Open(const RecordFormat& format, const std::string& path)
{
    // Drops any backend left from an earlier file and discards its message.
    Close();
    m_path = path;
    m_records = 0;
    m_skipped = 0;
    m_lastTime = 0.0;
    m_strictError.clear();
    if (format.plugin == nullptr && format.name == CRecordFormats::RAW_NAME) {
        m_raw = std::make_unique<CRawDataFile>(m_rawByteRate, true);
        SerialFileOps* ops = m_raw->GetOps();
        // A failed open that left no error code is reported as EIO, so the message still names an
        // error.
        if (ops->open(ops, path.c_str()) == 0) {
            const int error = CRawDataFile::ErrorOf(ops);
            m_raw.reset();
            return path + ": " + SystemText(error != 0 ? error : EIO);
        }
        return std::string();
    }
    if (format.plugin == nullptr && m_whole && DetectRecordingFormat(path) == RecordingFormat::VELORIN) {
        m_native = std::make_unique<CVelorinReader>();
        if (!m_native->Open(path)) {
            const std::string why
                = CVelorinReader::ErrorText(m_native->GetError(), m_native->Header().majorVersion);
            m_native.reset();
            return path + ": " + why;
        }
        return std::string();
    }
    if (format.plugin == nullptr) {
        m_ser = std::make_unique<CRecordingReader>();
        if (!m_ser->Open(path)) {
            const std::string why = m_ser->GetErrorText();
            m_ser.reset();
            return path + ": " + why;
        }
        return std::string();
    }
    m_plugin = std::make_unique<CPluginFileObject>(format.plugin, format.library, PLUGIN_CAN_IMPORT, nullptr);
    if (m_plugin->IsNull())
        return format.name + ": the plugin gave no file to read";
    m_child = std::make_unique<CPluginChildFile>(format.plugin, format.library, *m_plugin);
    // Close drops both the child and the plugin object here. The child's own message is preferred
    // over the generic one.
    if (!m_child->Open(path)) {
        const std::string why = m_child->GetError();
        Close();
        return why.empty() ? path + ": " + format.name + " cannot read it" : why;
    }
    return std::string();
}

// Once a strict time check has failed, every later call returns false until Close clears the
// error.
bool CRecordReader::Read(SerialRecord& record)
{
    if (!m_strictError.empty())
        return false;
    bool got = false;
    if (m_ser)
        got = m_ser->GetFile()->GetOps()->read(m_ser->GetFile()->GetOps(), &record) != 0;
    else if (m_raw)
        got = m_raw->GetOps()->read(m_raw->GetOps(), &record) != 0;
    else
        got = m_child != nullptr && m_child->Read(record);
    if (!got)
        return false;
    // The count includes a record that the check then refuses, so CheckTime can name it by its
    // 1-based number.
    ++m_records;
    return !m_strict || CheckTime(record.time);
}

// The whole-record backends are counted here. The fallback reads into m_plain through Read, which
// already counts and checks the time, so it returns at once rather than checking twice. The view
// then points into m_plain, which the next read overwrites.
bool CRecordReader::ReadRecord(VelorinRecordView& record)
{
    if (!m_strictError.empty())
        return false;
    bool got = false;
    if (m_native) {
        got = m_native->Next(record);
        if (got)
            ++m_records;
    } else if (m_child != nullptr) {
        got = m_child->ReadRecord(record);
        if (got)
            ++m_records;
    } else if (Read(m_plain)) {
        record = VelorinRecordView();
        record.timeNs = VelorinSecondsToNs(m_plain.time);
        record.data = m_plain.data;
        record.size = m_plain.count;
        return true;
    }
    return got && (!m_strict || CheckTime(VelorinNsToSeconds(record.timeNs)));
}

// With records at 1.0 and then 0.5, the second call has m_records 2 and gives "record 2 at 0.5 s
// comes before record 1 at 1 s". A step from 1.0 to 90000.0 is 89999 s, over a day, and is refused
// as well. The first record is measured against time 0, so a negative first time is refused too.
bool CRecordReader::CheckTime(double time)
{
    const std::string which = "record " + std::to_string(m_records) + " at " + SecondsText(time);
    const std::string before = m_records == 1
        ? std::string("the start")
        : "record " + std::to_string(m_records - 1) + " at " + SecondsText(m_lastTime);
    // NaN fails both comparisons, so it is refused as well.
    if (!(time >= m_lastTime))
        m_strictError = m_path + ": " + which + " comes before " + before + " (--strict)";
    else if (!(time - m_lastTime <= LONGEST_STEP))
        m_strictError = m_path + ": " + which + " comes more than a day after " + before + " (--strict)";
    m_lastTime = time;
    return m_strictError.empty();
}

// Each backend that is open is closed, and its failure sets the error. m_strictError is used only
// when no file failure came. Skipped bytes are kept only when strict reading did not stop the
// read. The record and skip counts outlive Close for GetRecordCount and GetSkippedBytes.
std::string CRecordReader::Close()
{
    std::string error;
    if (m_ser) {
        // Counted before the close, while the file's length is known.
        const int64_t skipped = m_ser->GetSkippedBytes();
        m_ser->Close();
        if (m_ser->HasFailed())
            error = m_path + ": " + m_ser->GetErrorText();
        else if (m_strictError.empty())
            m_skipped = skipped;
        m_ser.reset();
    }
    // The raw file's error is read after its close, so a failed final write is reported too.
    if (m_raw) {
        SerialFileOps* ops = m_raw->GetOps();
        ops->close(ops);
        if (const int failure = CRawDataFile::ErrorOf(ops))
            error = m_path + ": " + SystemText(failure);
        m_raw.reset();
    }
    if (m_child != nullptr) {
        if (!m_child->Close())
            error = m_child->GetError();
        m_child.reset();
    }
    // This process's copy of the object was never opened; the plugin only frees it.
    m_plugin.reset();
    // The native reader reports dropped bytes as its skipped bytes, unless it failed.
    if (m_native) {
        const VelorinReadReport& report = m_native->Report();
        if (m_native->GetError() != 0)
            error = m_path + ": " + CVelorinReader::ErrorText(m_native->GetError());
        else if (m_strictError.empty())
            m_skipped = static_cast<int64_t>(report.droppedBytes);
        m_native.reset();
    }
    if (error.empty())
        error = m_strictError;
    // For example, a file that yields no records with 500 bytes skipped fails with "none of its
    // 500 bytes is part of a record", strict or not.
    if (error.empty() && m_records == 0 && m_skipped > 0) {
        error = m_path + ": not a recording (none of its " + std::to_string(m_skipped)
            + " bytes is part of a record)";
    } else if (error.empty() && m_strict && m_skipped > 0) {
        error = m_path + ": " + std::to_string(m_skipped)
            + " damaged bytes are not part of any record (--strict)";
    }
    // Cleared so that the next Open starts without the old refusal.
    m_strictError.clear();
    return error;
}

CRecordFormats::CRecordFormats(std::vector<std::string> pluginFolders)
    : m_folders(std::move(pluginFolders))
{
}

// Runs once per object: later calls keep the first list, so the folders are searched at most once.
void CRecordFormats::LoadPlugins()
{
    if (m_plugins)
        return;
    m_plugins = std::make_unique<CPluginList>(PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT);
    m_plugins->FindPlugins(m_folders);
}

// Built-in names are matched before LoadPlugins, so they never cause a plugin search. A plugin
// matches by its own name or its library's name, case ignored. The first matching entry decides,
// and if it cannot serve `direction` the search fails rather than trying later entries.
bool CRecordFormats::Find(const std::string& path, const std::string& name, unsigned direction,
    RecordFormat& format, std::string& error)
{
    std::string wanted = name;
    if (wanted.empty()) {
        const std::string extension = Extension(path);
        // When reading, the contents decide first: a file in the .velorin format is read as one
        // whatever its extension. When writing, only the extension counts, case ignored, so
        // "A.SER" gives ser.
        if (direction == PLUGIN_CAN_IMPORT && DetectRecordingFormat(path) == RecordingFormat::VELORIN) {
            wanted = VELORIN_NAME;
        } else if (::strcasecmp(extension.c_str(), ".velorin") == 0) {
            wanted = VELORIN_NAME;
        } else if (::strcasecmp(extension.c_str(), ".ser") == 0) {
            wanted = SER_NAME;
        } else if (::strcasecmp(extension.c_str(), ".txt") == 0) {
            wanted = TEXT_PLUGIN_NAME;
        } else {
            // The message names the option that fits the direction: --from when reading, --format
            // when writing.
            error = path + ": cannot tell the format from the name (.velorin, .ser or .txt); name it with "
                + (direction == PLUGIN_CAN_IMPORT ? "--from" : "--format");
            return false;
        }
    }
    if (::strcasecmp(wanted.c_str(), SER_NAME) == 0) {
        format = RecordFormat { SER_NAME, nullptr, nullptr };
        return true;
    }
    if (::strcasecmp(wanted.c_str(), VELORIN_NAME) == 0) {
        format = RecordFormat { VELORIN_NAME, nullptr, nullptr };
        return true;
    }
    if (::strcasecmp(wanted.c_str(), RAW_NAME) == 0) {
        format = RecordFormat { RAW_NAME, nullptr, nullptr };
        return true;
    }

    LoadPlugins();
    for (const PluginEntry& entry : m_plugins->Entries()) {
        const SerialPlugin* plugin = entry.plugin;
        if (::strcasecmp(plugin->name, wanted.c_str()) != 0
            && ::strcasecmp(LibraryName(entry.instance).c_str(), wanted.c_str()) != 0)
            continue;
        const bool importing = direction == PLUGIN_CAN_IMPORT;
        if ((plugin->flags & direction) == 0) {
            error = std::string(plugin->name)
                + (importing ? " cannot read recordings" : " cannot write recordings");
            return false;
        }
        const std::string missing = CPluginList::MissingFunction(plugin, direction);
        if (!missing.empty()) {
            error = "the plugin " + std::string(plugin->name) + " cannot be used: it has no " + missing
                + " function";
            return false;
        }
        // A plugin that wants an options page has nowhere to get its settings here, so it is
        // refused.
        if ((importing ? plugin->createImportPage : plugin->createExportPage) != nullptr) {
            error = std::string(plugin->name)
                + " needs its options page: use Import or Export in the window program";
            return false;
        }
        format = RecordFormat { plugin->name, plugin, entry.instance };
        return true;
    }
    // Each plugin the list refused is added on its own line, since one of them may be the format
    // that was asked for.
    error = wanted == TEXT_PLUGIN_NAME ? "the text plugin (textplugin.so) is not installed"
                                       : "no format named " + wanted;
    // A plugin left out for a missing function is named rather than passed over in silence.
    for (const std::string& refusal : m_plugins->RefusedPlugins())
        error += "\n" + refusal;
    return false;
}

// The three built-in formats come first, then each plugin that can read or write without an
// options page. A plugin that can do neither is left out.
std::vector<CRecordFormats::Listed> CRecordFormats::List()
{
    std::vector<Listed> formats = {
        { VELORIN_NAME, std::string(), ".velorin", true, true,
            "Velorin native recording: times in nanoseconds, channels, events and the line settings" },
        { SER_NAME, std::string(), ".ser", true, true,
            "Velorin recording: the records with their times in hundredths of a second" },
        { RAW_NAME, std::string(), std::string(), true, true,
            "the data bytes alone: written without times, read as records 0.1 s apart at --rate bytes "
            "per second" },
    };
    LoadPlugins();
    for (const PluginEntry& entry : m_plugins->Entries()) {
        const SerialPlugin* plugin = entry.plugin;
        Listed listed;
        listed.name = plugin->name;
        listed.library = LibraryName(entry.instance);
        // Only the text plugin gets an extension, because .txt is the only extension Find maps to
        // a plugin.
        listed.extension = ::strcasecmp(plugin->name, TEXT_PLUGIN_NAME) == 0 ? ".txt" : "";
        // A plugin that needs its options page cannot be used here, as Find says.
        listed.reads = (plugin->flags & PLUGIN_CAN_IMPORT) != 0 && plugin->createImportPage == nullptr;
        listed.writes = (plugin->flags & PLUGIN_CAN_EXPORT) != 0 && plugin->createExportPage == nullptr;
        listed.description = plugin->description != nullptr ? plugin->description : "";
        if (listed.reads || listed.writes)
            formats.push_back(listed);
    }
    return formats;
}

namespace {

// Empty for a save that went well, else why it failed: the writer's own words when it gave any.
std::string SavedText(const std::string& path, const SaveResult& saved)
{
    // The writer's reason is preferred over the bare system error.
    if (saved.Ok())
        return std::string();
    return saved.reason.empty() ? path + ": " + SystemText(saved.error) : saved.reason;
}

// The raw format: the data bytes of every record, one after the other.
int WriteRaw(CVelorinTempFile& working, const std::string& temp)
{
    CRawDataFile file(0, false);
    SerialFileOps* ops = file.GetOps();
    if (ops->open(ops, temp.c_str()) == 0) {
        const int error = CRawDataFile::ErrorOf(ops);
        return error != 0 ? error : EIO;
    }
    CSerialRecord record;
    // Stops at the working file's end or at the first write that fails.
    while (working.Read(&record) && ops->write(ops, &record.record) != 0) { }
    ops->close(ops);
    int error = CRawDataFile::ErrorOf(ops);
    if (error == 0 && working.HasFailed())
        error = working.GetError();
    return error;
}

} // namespace

// Dispatches by format. "velorin" writes `header` with the records; raw writes to a temporary file
// that replaces `path`; any other built-in name goes through SaveRecordsSafely; a plugin's format
// goes through ExportThroughPlugin. Only the .velorin format uses the header.
std::string CRecordFormats::Save(const RecordFormat& format, CVelorinTempFile& working,
    const std::string& path, const VelorinHeader& header)
{
    if (format.plugin == nullptr && format.name == VELORIN_NAME)
        return SavedText(path, SaveVelorinSafely(working, path, header));
    if (format.plugin == nullptr && format.name == RAW_NAME) {
        const SaveResult saved
            = ReplaceFileSafely(path, [&](const std::string& temp) { return WriteRaw(working, temp); });
        return SavedText(path, saved);
    }
    if (format.plugin == nullptr)
        return SavedText(path, SaveRecordsSafely(working, path));
    // The loop ends at the working file's end or at the first record the child refuses. The
    // lambda's result reflects only whether the working file failed.
    return ExportThroughPlugin(format, path, [&](CPluginChildFile& child, std::string& sourceError) {
        CSerialRecord record;
        while (working.Read(&record) && child.Write(record.record)) { }
        if (working.HasFailed())
            sourceError = "the working file failed: " + SystemText(working.GetError());
        return !working.HasFailed();
    });
}

// ExportToTarget hands the lambda a target path, and the lambda makes a fresh file object and
// child for it. After a good open, the child is closed even when `write` fails. A failed open
// comes first, then a failed close, then the source error, and a message from the lambda takes
// precedence over ExportToTarget's error code.
std::string ExportThroughPlugin(const RecordFormat& format, const std::string& path,
    const std::function<bool(CPluginChildFile& child, std::string& sourceError)>& write)
{
    const ExportOutcome outcome = ExportToTarget(path, [&](const std::string& target) -> std::string {
        CPluginFileObject file(format.plugin, format.library, PLUGIN_CAN_EXPORT, nullptr);
        if (file.IsNull())
            return format.name + ": the plugin gave no file to write";
        CPluginChildFile child(format.plugin, format.library, file);
        if (!child.Open(target))
            return child.GetError().empty() ? target + ": " + format.name + " cannot write it"
                                            : child.GetError();
        std::string sourceError;
        const bool read = write(child, sourceError);
        if (!child.Close())
            return child.GetError().empty() ? target + ": the plugin gave no reason" : child.GetError();
        return read ? std::string() : sourceError;
    });
    if (!outcome.failure.empty())
        return outcome.failure;
    return outcome.error == 0 ? std::string() : path + ": " + SystemText(outcome.error);
}

// The length starts at 0, so a reader with no records, or only negative times, gives 0, and with
// `endMarker` one empty record at 0. For times 0.1, 0.5 and 0.3 it returns 0.5 and puts the marker
// at 0.5. Closing the reader is left to the caller.
double CopyRecords(CRecordReader& reader, CVelorinTempFile& working, bool endMarker)
{
    double length = 0.0;
    CSerialRecord record;
    while (reader.Read(record.record)) {
        working.Write(&record);
        if (record.record.time > length)
            length = record.record.time;
    }
    if (endMarker) {
        CSerialRecord marker(length, nullptr, 0);
        working.Write(&marker);
    }
    return length;
}
