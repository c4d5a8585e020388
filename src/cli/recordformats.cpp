#include "recordformats.h"

#include "exporttarget.h"
#include "pluginchildfile.h"
#include "posixfile.h"

#include "velorin1file.h"
#include "velorintempfile.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>

namespace {

std::string Extension(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot);
}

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

// File errors include the file classes' own ("not a regular file"), which strerror does not know.
std::string SystemText(int error)
{
    return CPosixFile::ErrorText(error);
}

} // namespace

CRecordReader::~CRecordReader()
{
    Close();
}

std::string CRecordReader::Open(const RecordFormat& format, const std::string& path)
{
    Close();
    m_path = path;
    if (format.plugin == nullptr) {
        m_ser = std::make_unique<CVelorin1File>(true);
        if (!m_ser->Open(path)) {
            const int error = m_ser->GetError();
            m_ser.reset();
            return path + ": " + SystemText(error);
        }
        return std::string();
    }
    m_descriptor = format.plugin;
    m_plugin = format.plugin->createImportFile(nullptr);
    if (m_plugin == nullptr)
        return format.name + ": the plugin gave no file to read";
    m_child = std::make_unique<CPluginChildFile>(format.plugin, format.library, PLUGIN_CAN_IMPORT, m_plugin);
    if (!m_child->Open(path)) {
        const std::string why = m_child->GetError();
        Close();
        return why.empty() ? path + ": " + format.name + " cannot read it" : why;
    }
    return std::string();
}

bool CRecordReader::Read(SerialRecord& record)
{
    if (m_ser)
        return m_ser->GetOps()->read(m_ser->GetOps(), &record) != 0;
    return m_child != nullptr && m_child->Read(record);
}

std::string CRecordReader::Close()
{
    std::string error;
    if (m_ser) {
        m_ser->Close();
        if (m_ser->HasFailed())
            error = m_path + ": " + SystemText(m_ser->GetError());
        m_ser.reset();
    }
    if (m_child != nullptr) {
        if (!m_child->Close())
            error = m_child->GetError();
        m_child.reset();
    }
    // This process's copy of the object was never opened; the plugin only frees it.
    if (m_plugin != nullptr) {
        if (m_descriptor->destroyImportFile != nullptr)
            m_descriptor->destroyImportFile(m_plugin);
        m_plugin = nullptr;
    }
    return error;
}

CRecordFormats::CRecordFormats(std::vector<std::string> pluginFolders)
    : m_folders(std::move(pluginFolders))
{
}

void CRecordFormats::LoadPlugins()
{
    if (m_plugins)
        return;
    m_plugins = std::make_unique<CPluginList>(PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT);
    m_plugins->FindPlugins(m_folders);
}

bool CRecordFormats::Find(const std::string& path, const std::string& name, unsigned direction,
    RecordFormat& format, std::string& error)
{
    std::string wanted = name;
    if (wanted.empty()) {
        const std::string extension = Extension(path);
        if (::strcasecmp(extension.c_str(), ".ser") == 0) {
            wanted = SER_NAME;
        } else if (::strcasecmp(extension.c_str(), ".txt") == 0) {
            wanted = TEXT_PLUGIN_NAME;
        } else {
            error = path
                + ": cannot tell the format from the name (.ser or .txt); name it with --format or --from";
            return false;
        }
    }
    if (::strcasecmp(wanted.c_str(), SER_NAME) == 0) {
        format = RecordFormat { SER_NAME, nullptr, nullptr };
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
        if ((importing ? plugin->createImportPage : plugin->createExportPage) != nullptr) {
            error = std::string(plugin->name)
                + " needs its options page: use Import or Export in the window program";
            return false;
        }
        format = RecordFormat { plugin->name, plugin, entry.instance };
        return true;
    }
    error = wanted == TEXT_PLUGIN_NAME ? "the text plugin (textplugin.so) is not installed"
                                       : "no format named " + wanted;
    // A plugin left out for a missing function is named rather than passed over in silence.
    for (const std::string& refusal : m_plugins->RefusedPlugins())
        error += "\n" + refusal;
    return false;
}

std::string CRecordFormats::Save(
    const RecordFormat& format, CVelorinTempFile& working, const std::string& path)
{
    if (format.plugin == nullptr) {
        const SaveResult saved = SaveRecordsSafely(working, path);
        return saved.Ok() ? std::string() : path + ": " + SystemText(saved.error);
    }
    const SerialPlugin* plugin = format.plugin;
    const ExportOutcome outcome = ExportToTarget(path, [&](const std::string& target) -> std::string {
        SerialFileOps* file = plugin->createExportFile(nullptr);
        if (file == nullptr)
            return format.name + ": the plugin gave no file to write";
        std::string failure;
        {
            CPluginChildFile child(plugin, format.library, PLUGIN_CAN_EXPORT, file);
            if (!child.Open(target)) {
                failure = child.GetError().empty() ? target + ": " + format.name + " cannot write it"
                                                   : child.GetError();
            } else {
                CSerialRecord record;
                while (working.Read(&record) && child.Write(record.record)) { }
                if (!child.Close())
                    failure = child.GetError().empty() ? target + ": the plugin gave no reason"
                                                       : child.GetError();
                else if (working.HasFailed())
                    failure = "the working file failed: " + SystemText(working.GetError());
            }
        }
        if (plugin->destroyExportFile != nullptr)
            plugin->destroyExportFile(file);
        return failure;
    });
    if (!outcome.failure.empty())
        return outcome.failure;
    return outcome.error == 0 ? std::string() : path + ": " + SystemText(outcome.error);
}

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
