#include "pluginlist.h"

#include "filenames.h"
#include "pluginprobe.h"
#include "trace.h"

#include <cstdlib>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VELORIN_INSTALLED_PLUGINS_RELATIVE
#define VELORIN_INSTALLED_PLUGINS_RELATIVE "../lib/velorin/plugins"
#endif

CPluginList::CPluginList(unsigned direction)
    : m_direction(direction)
{
}

CPluginList::~CPluginList()
{
    Release();
}

std::vector<std::string> CPluginList::DefaultFolders()
{
    std::string base = ".";
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length > 0 && static_cast<size_t>(length) < buffer.size()) {
        const std::string exe(buffer.data(), static_cast<size_t>(length));
        const size_t slash = exe.rfind('/');
        if (slash != std::string::npos)
            base = slash == 0 ? std::string() : exe.substr(0, slash);
    }
    std::vector<std::string> folders = { base + "/plugins", base + "/" + VELORIN_INSTALLED_PLUGINS_RELATIVE };
    const std::string user = UserFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (!user.empty())
        folders.push_back(user);
    return folders;
}

std::string CPluginList::UserFolder(const char* dataHome, const char* home)
{
    // A relative XDG_DATA_HOME is invalid and to be ignored, as the base directory rules say.
    if (dataHome != nullptr && dataHome[0] == '/')
        return std::string(dataHome) + "/velorin/plugins";
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/velorin/plugins";
    return std::string();
}

bool CPluginList::HasPluginSuffix(const std::string& name)
{
    return name.size() >= 3 && ::strcasecmp(name.c_str() + name.size() - 3, ".so") == 0;
}

bool CPluginList::IsTrusted(const struct stat& info)
{
    // Code another user could replace would run as this user.
    const bool ownerTrusted = info.st_uid == ::geteuid() || info.st_uid == 0;
    return ownerTrusted && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// Whether the entry `child` of the folder `parent` stays what it is: nobody but this user and
// root can write to the folder, or the folder is sticky (as /tmp is), where only an entry's owner
// may rename or remove it, and the entry is this user's or root's.
bool EntryKept(const std::string& parent, const std::string& child)
{
    struct stat folder;
    if (::stat(parent.c_str(), &folder) != 0)
        return false;
    if (CPluginList::IsTrusted(folder))
        return true;
    const bool folderOwnerTrusted = folder.st_uid == ::geteuid() || folder.st_uid == 0;
    struct stat entry;
    if ((folder.st_mode & S_ISVTX) == 0 || !folderOwnerTrusted || ::lstat(child.c_str(), &entry) != 0)
        return false;
    return entry.st_uid == ::geteuid() || entry.st_uid == 0;
}

// Every folder from / down to, but not including, the last component of the absolute `path`.
bool ParentsTrusted(const std::string& path)
{
    struct stat root;
    if (::stat("/", &root) != 0 || !CPluginList::IsTrusted(root))
        return false;
    std::string::size_type parentEnd = 0; // "/" itself
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string child = path.substr(0, slash);
        if (!EntryKept(parentEnd == 0 ? std::string("/") : path.substr(0, parentEnd), child))
            return false;
        // The last component is the folder itself, which its scan checks.
        if (slash == std::string::npos || path.find_first_not_of('/', slash) == std::string::npos)
            break;
        parentEnd = slash;
    }
    return true;
}

} // namespace

bool CPluginList::IsChainTrusted(const std::string& folder)
{
    std::string absolute = folder.empty() ? std::string(".") : folder;
    if (absolute[0] != '/') {
        char* here = ::getcwd(nullptr, 0);
        if (here == nullptr)
            return false;
        absolute = std::string(here) + "/" + absolute;
        std::free(here);
    }
    // The path as written: a link on it can be swapped by whoever writes the folder it lies in.
    if (!ParentsTrusted(absolute))
        return false;
    // And where its links lead.
    char* real = ::realpath(absolute.c_str(), nullptr);
    if (real == nullptr)
        return false;
    const std::string resolved(real);
    std::free(real);
    return ParentsTrusted(resolved);
}

std::string CPluginList::MissingFunction(const SerialPlugin* plugin, unsigned direction)
{
    if (direction == PLUGIN_CAN_IMPORT && plugin->createImportFile == nullptr)
        return "createImportFile";
    if (direction == PLUGIN_CAN_EXPORT && plugin->createExportFile == nullptr)
        return "createExportFile";
    return std::string();
}

void CPluginList::FindPlugins(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        struct stat info;
        if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0)
            continue;
        if (!IsChainTrusted(folder)) {
            Trace("skipped, others can write to a folder above it: %s\r\n", folder.c_str());
            continue;
        }
        ScanPluginFolder(folder);
    }
}

void CPluginList::ScanPluginFolder(const std::string& folder)
{
    struct stat info;
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    if (!IsTrusted(info)) {
        Trace("skipped, others can write to it: %s\r\n", folder.c_str());
        return;
    }
    if (!m_visited
             .insert({ static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino) })
             .second)
        return;

    // Name order makes the filter list the same on every machine.
    for (const std::string& name : FolderEntries(folder.empty() ? "." : folder)) {
        const std::string path = folder.empty() ? name : folder + "/" + name;
        if (::stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            ScanPluginFolder(path);
            continue;
        }
        Trace("name: %s\r\n", path.c_str());
        if (!HasPluginSuffix(path))
            continue;
        if (!IsTrusted(info)) {
            Trace("skipped, others can write to it: %s\r\n", path.c_str());
            continue;
        }
        TryLoadPlugin(path);
    }
}

bool CPluginList::TryLoadPlugin(const std::string& path)
{
    switch (ProbePlugin(path)) {
    case PluginProbeResult::Crashed:
    case PluginProbeResult::Hung:
        Trace("probe failed: %s\r\n", path.c_str());
        if (TakeProbeReport(path))
            m_failed.push_back(path);
        return false;
    case PluginProbeResult::NotAPlugin:
        return false;
    case PluginProbeResult::Usable:
    case PluginProbeResult::NotProbed:
        break;
    }
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        Trace("%s\r\n", ::dlerror());
        return false;
    }
    auto getPlugin = reinterpret_cast<GetSerialPluginFunc>(::dlsym(library, "GetSerialPlugin"));
    SerialPlugin* plugin = getPlugin != nullptr ? getPlugin() : nullptr;
    // The list shows the name; a library that could not be probed may not have one.
    unsigned offered = plugin != nullptr && plugin->name != nullptr ? plugin->flags & m_direction : 0;
    // A direction without its create-file function would call a null pointer at Finish.
    for (const unsigned direction : { PLUGIN_CAN_IMPORT, PLUGIN_CAN_EXPORT }) {
        if ((offered & direction) == 0)
            continue;
        const std::string missing = MissingFunction(plugin, direction);
        if (missing.empty())
            continue;
        offered &= ~direction;
        Trace("no %s: %s\r\n", missing.c_str(), path.c_str());
        if (TakeProbeReport(path))
            m_refused.push_back(std::string("The plugin ") + plugin->name + " (" + path
                + ") was skipped: it offers " + (direction == PLUGIN_CAN_IMPORT ? "import" : "export")
                + " but has no " + missing + " function.");
    }
    if (offered == 0) {
        ::dlclose(library);
        return false;
    }
    m_plugins.push_back({ library, plugin });
    return true;
}

void CPluginList::AddBuiltIn(SerialPlugin* plugin)
{
    m_plugins.push_front({ nullptr, plugin });
}

void* CPluginList::InstanceOf(const SerialPlugin* plugin) const
{
    for (const PluginEntry& entry : m_plugins) {
        if (entry.plugin == plugin)
            return entry.instance;
    }
    return nullptr;
}

void CPluginList::Release()
{
    for (const PluginEntry& entry : m_plugins) {
        if (entry.instance != nullptr)
            ::dlclose(entry.instance);
    }
    m_plugins.clear();
    m_visited.clear();
}
