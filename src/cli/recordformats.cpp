#include "recordformats.h"

#include "posixfile.h"

#include "velorin1file.h"
#include "velorinsave.h"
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

std::string PluginErrorText(void* library)
{
    if (library == nullptr)
        return std::string();
    auto function = reinterpret_cast<GetSerialPluginErrorFunc>(::dlsym(library, "GetSerialPluginError"));
    const char* text = function != nullptr ? function() : nullptr;
    return text != nullptr ? std::string(text) : std::string();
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
        m_ser = std::make_unique<CRecordingReader>();
        if (!m_ser->Open(path)) {
            const std::string why = m_ser->GetErrorText();
            m_ser.reset();
            return path + ": " + why;
        }
        return std::string();
    }
    m_descriptor = format.plugin;
    m_plugin = format.plugin->createImportFile(nullptr);
    if (m_plugin == nullptr)
        return format.name + ": the plugin gave no file to read";
    if (m_plugin->open(m_plugin, path.c_str()) == 0) {
        if (m_descriptor->destroyImportFile != nullptr)
            m_descriptor->destroyImportFile(m_plugin);
        m_plugin = nullptr;
        const std::string why = PluginErrorText(format.library);
        return why.empty() ? path + ": " + format.name + " cannot read it" : why;
    }
    return std::string();
}

bool CRecordReader::Read(SerialRecord& record)
{
    if (m_ser)
        return m_ser->GetFile()->GetOps()->read(m_ser->GetFile()->GetOps(), &record) != 0;
    return m_plugin != nullptr && m_plugin->read(m_plugin, &record) != 0;
}

std::string CRecordReader::Close()
{
    std::string error;
    if (m_ser) {
        m_ser->Close();
        if (m_ser->HasFailed())
            error = m_path + ": " + m_ser->GetErrorText();
        m_ser.reset();
    }
    if (m_plugin != nullptr) {
        m_plugin->close(m_plugin);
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
        if (direction == PLUGIN_CAN_IMPORT && DetectRecordingFormat(path) == RecordingFormat::VELORIN) {
            wanted = VELORIN_NAME;
        } else if (::strcasecmp(extension.c_str(), ".velorin") == 0) {
            wanted = VELORIN_NAME;
        } else if (::strcasecmp(extension.c_str(), ".ser") == 0) {
            wanted = SER_NAME;
        } else if (::strcasecmp(extension.c_str(), ".txt") == 0) {
            wanted = TEXT_PLUGIN_NAME;
        } else {
            error = path
                + ": cannot tell the format from the name (.velorin, .ser or .txt); name it with --format or "
                  "--from";
            return false;
        }
    }
    if (::strcasecmp(wanted.c_str(), VELORIN_NAME) == 0) {
        format = RecordFormat { VELORIN_NAME, nullptr, nullptr };
        return true;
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
    return false;
}

SaveResult CRecordFormats::Save(const RecordFormat& format, CVelorinTempFile& working,
    const std::string& path, const VelorinHeader& header)
{
    if (format.plugin == nullptr && format.name == VELORIN_NAME)
        return SaveVelorinSafely(working, path, header);
    if (format.plugin == nullptr)
        return SaveRecordsSafely(working, path);
    const SerialPlugin* plugin = format.plugin;
    return ReplaceFileSafely(path, [&](const std::string& temp) {
        SerialFileOps* file = plugin->createExportFile(nullptr);
        if (file == nullptr)
            return EIO;
        if (file->open(file, temp.c_str()) == 0) {
            if (plugin->destroyExportFile != nullptr)
                plugin->destroyExportFile(file);
            return EIO;
        }
        int error = 0;
        CSerialRecord record;
        while (working.Read(&record)) {
            if (file->write(file, &record.record) == 0 && error == 0)
                error = EIO;
        }
        file->close(file);
        if (plugin->destroyExportFile != nullptr)
            plugin->destroyExportFile(file);
        if (working.HasFailed() && error == 0)
            error = working.GetError();
        return error;
    });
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
