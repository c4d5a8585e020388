/*
 * Makes a plugin's file object for one direction, preferring the library's richer descriptor when
 * RichInterfaceOf finds one able to create that direction, else the descriptor's plain create
 * function. Destroy hands whichever object exists to the matching destroy function and clears both
 * pointers.
 */
#include "pluginfileobject.h"

#include <cstddef>
#include <dlfcn.h>

CPluginFileObject::CPluginFileObject(
    const SerialPlugin* plugin, void* library, unsigned direction, PluginWindow page)
    : m_plugin(plugin)
    , m_ex(RichInterfaceOf(library, direction))
    , m_direction(direction)
{
    // Any direction other than PLUGIN_CAN_IMPORT is treated as export.
    const bool importing = direction == PLUGIN_CAN_IMPORT;
    if (m_ex != nullptr) {
        // No null check: RichInterfaceOf returns a descriptor only when this direction's create
        // function is set.
        m_rich = (importing ? m_ex->createImportFile : m_ex->createExportFile)(page);
        return;
    }
    const auto create = importing ? plugin->createImportFile : plugin->createExportFile;
    // A missing create function leaves m_ops null, which IsNull reports.
    m_ops = create != nullptr ? create(page) : nullptr;
}

CPluginFileObject::~CPluginFileObject()
{
    Destroy();
}

const SerialPluginEx* CPluginFileObject::RichInterfaceOf(void* library, unsigned direction)
{
    if (library == nullptr)
        return nullptr;
    const auto get = reinterpret_cast<GetSerialPluginExFunc>(::dlsym(library, "GetSerialPluginEx"));
    const SerialPluginEx* ex = get != nullptr ? get() : nullptr;
    // A descriptor too short to hold the four functions is not one this program can use.
    if (ex == nullptr || ex->version < 1 || ex->size < sizeof(SerialPluginEx))
        return nullptr;
    const bool importing = direction == PLUGIN_CAN_IMPORT;
    return (importing ? ex->createImportFile : ex->createExportFile) != nullptr ? ex : nullptr;
}

void CPluginFileObject::Destroy()
{
    const bool importing = m_direction == PLUGIN_CAN_IMPORT;
    if (m_rich != nullptr) {
        const auto destroy = importing ? m_ex->destroyImportFile : m_ex->destroyExportFile;
        if (destroy != nullptr)
            destroy(m_rich);
    } else if (m_ops != nullptr) {
        const auto destroy = importing ? m_plugin->destroyImportFile : m_plugin->destroyExportFile;
        if (destroy != nullptr)
            destroy(m_ops);
    }
    // Clearing both makes a later Destroy, such as the destructor's, do nothing.
    m_rich = nullptr;
    m_ops = nullptr;
}
