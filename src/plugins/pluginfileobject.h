#pragma once

#include <velorin/serialplugin.h>

// The file object a plugin makes for one import or export: through its richer interface
// (GetSerialPluginEx) when the library offers one for that direction, otherwise through the five
// functions of its descriptor. The object goes back to the plugin's destroy-file function when
// this is destroyed, or earlier through Destroy.
//
//   CPluginFileObject file(plugin, library, PLUGIN_CAN_IMPORT, page);
//   if (file.IsNull()) ...              // "Error getting plugin file type!"
//   CPluginChildFile child(plugin, library, PLUGIN_CAN_IMPORT, file);
class CPluginFileObject {
public:
    // `library` may be null (the built-in plugin): then only the five functions are used.
    CPluginFileObject(const SerialPlugin* plugin, void* library, unsigned direction, PluginWindow page);
    ~CPluginFileObject();
    CPluginFileObject(const CPluginFileObject&) = delete;
    CPluginFileObject& operator=(const CPluginFileObject&) = delete;

    // The library's richer descriptor when it offers a create-file function for `direction`
    // (PLUGIN_CAN_IMPORT or _EXPORT) and is one this program reads; null otherwise.
    static const SerialPluginEx* RichInterfaceOf(void* library, unsigned direction);

    bool IsNull() const { return m_ops == nullptr && m_rich == nullptr; }
    bool IsRich() const { return m_rich != nullptr; }
    // One of the two is set, the other null.
    SerialFileOps* Ops() const { return m_ops; }
    SerialFileOpsEx* Rich() const { return m_rich; }
    unsigned Direction() const { return m_direction; }
    const SerialPlugin* Plugin() const { return m_plugin; }
    const SerialPluginEx* RichPlugin() const { return m_ex; }

    // The plugin's destroy-file function on the object, once.
    void Destroy();

private:
    const SerialPlugin* m_plugin;
    const SerialPluginEx* m_ex;
    unsigned m_direction;
    SerialFileOps* m_ops = nullptr;
    SerialFileOpsEx* m_rich = nullptr;
};
