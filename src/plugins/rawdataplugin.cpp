/*
 * Fills the built-in raw data descriptor with free functions that make and destroy its import page
 * and its file objects. Pages travel to and from the wizard as PluginWindow and are cast back to
 * QWidget. File objects leave as their SerialFileOps and come back to CRawDataFile through
 * SerialFileTable::From, so each file made here must be destroyed by DestroyFile.
 */
#include "rawdataplugin.h"

#include "rawdatafile.h"
#include "rawdatapage.h"

#include <new>

namespace {

PluginWindow CreateImportPage(PluginWindow parent)
{
    return static_cast<QWidget*>(new CRawDataPage(static_cast<QWidget*>(parent)));
}

void DestroyImportPage(PluginWindow page)
{
    // The wizard's placeholder page comes here too when this plugin has no page of its own; only a
    // page of this plugin is destroyed.
    delete qobject_cast<CRawDataPage*>(static_cast<QWidget*>(page));
}

SerialFileOps* CreateImportFile(PluginWindow page)
{
    const CRawDataPage* ratePage = qobject_cast<CRawDataPage*>(static_cast<QWidget*>(page));
    // With no raw data page behind `page`, the import runs at a rate of 1 byte per second.
    const int byteRate = ratePage != nullptr ? ratePage->GetByteRate() : 1;
    auto* file = new (std::nothrow) CRawDataFile(byteRate, true);
    return file != nullptr ? file->GetOps() : nullptr;
}

SerialFileOps* CreateExportFile(PluginWindow)
{
    // Writing never looks at the byte rate, so the 0 given to an export file is never used.
    auto* file = new (std::nothrow) CRawDataFile(0, false);
    return file != nullptr ? file->GetOps() : nullptr;
}

void DestroyFile(SerialFileOps* ops)
{
    if (ops != nullptr)
        delete SerialFileTable<CRawDataFile>::From(ops);
}

}

CRawDataPlugin::CRawDataPlugin()
    : SerialPlugin()
{
    version = 1;
    name = "Raw Data File";
    description = "Raw binary data file import/export";
    reserved = 0;
    flags = PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT;
    createImportPage = &CreateImportPage;
    destroyImportPage = &DestroyImportPage;
    createImportFile = &CreateImportFile;
    destroyImportFile = &DestroyFile;
    createExportPage = nullptr;
    destroyExportPage = nullptr;
    createExportFile = &CreateExportFile;
    destroyExportFile = &DestroyFile;
}
