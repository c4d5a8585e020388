#pragma once

#include <velorin/serialplugin.h>

#include <list>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

// One element of a wizard's plugin list: the library handle (null for the built-in plugin) and
// the descriptor the library returned.
struct PluginEntry {
    void* instance;
    SerialPlugin* plugin;
};

// Finds, loads and releases plugin libraries for one wizard. Both wizards use it; they differ
// only in the direction bit they ask for. Libraries stay loaded until Release (or destruction):
// whatever a plugin created, pages in particular, must be gone before then.
class CPluginList {
public:
    explicit CPluginList(unsigned direction);
    ~CPluginList();
    CPluginList(const CPluginList&) = delete;
    CPluginList& operator=(const CPluginList&) = delete;

    // The plugins folder next to the running executable, then the installed plugins folder of
    // the same prefix (../lib/velorin/plugins from the executable's folder), then the user's own
    // (UserFolder), so that a user adds plugins to an installed program without being root.
    static std::vector<std::string> DefaultFolders();
    // $XDG_DATA_HOME/velorin/plugins, else $HOME/.local/share/velorin/plugins; empty when
    // neither is an absolute path.
    static std::string UserFolder(const char* dataHome, const char* home);
    // True for a file name ending in ".so", ignoring case.
    static bool HasPluginSuffix(const std::string& name);

    // Whether a plugin library or folder with these attributes may be used: owned by this user
    // or root, and writable by nobody else (no group or world write).
    static bool IsTrusted(const struct stat& info);
    // Whether every folder above `folder`, up to /, is trusted the same way, both along the path
    // as written and along the path its links lead to: whoever can write to a folder above can
    // put another folder in the plugin folder's place. A sticky folder that everyone can write to
    // (/tmp) counts as writable by others. Relative paths are taken from the current folder.
    static bool IsChainTrusted(const std::string& folder);

    // The first function `plugin` must have for `direction` (PLUGIN_CAN_IMPORT or _EXPORT) and
    // lacks, by its name in the descriptor ("createImportFile"); empty when it has them all.
    static std::string MissingFunction(const SerialPlugin* plugin, unsigned direction);

    // Scans each folder in turn. A folder reached twice (the same folder under two names, or a
    // link back up the tree) is scanned once.
    void FindPlugins(const std::vector<std::string>& folders);
    void ScanPluginFolder(const std::string& folder);
    // Keeps the library when it exports GetSerialPlugin and offers this list's direction. Each
    // library is first probed in a child process (pluginprobe.h); one that crashes or hangs
    // there is never loaded into the program.
    bool TryLoadPlugin(const std::string& path);
    // Libraries skipped because their probe crashed or hung, each named once per process (and
    // again only after it changed on disk), in the order met.
    const std::vector<std::string>& FailedPlugins() const { return m_failed; }
    // Libraries left out because their descriptor offers a direction without the function it
    // needs, each as a sentence naming the plugin; once per process and version, like the above.
    const std::vector<std::string>& RefusedPlugins() const { return m_refused; }

    void AddBuiltIn(SerialPlugin* plugin);
    const std::list<PluginEntry>& Entries() const { return m_plugins; }
    // The library a descriptor came from, null for the built-in one or an unknown descriptor.
    void* InstanceOf(const SerialPlugin* plugin) const;
    // Releases every library, head to tail, and empties the list.
    void Release();

private:
    unsigned m_direction;
    std::list<PluginEntry> m_plugins;
    std::vector<std::string> m_failed;
    std::vector<std::string> m_refused;
    std::set<std::pair<unsigned long, unsigned long>> m_visited;
};
