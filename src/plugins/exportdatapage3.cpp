#include "exportdatapage3.h"

CExportDataPage3::CExportDataPage3(QWidget* parent)
    : CDataPage3(parent, QStringLiteral("Press Finish to export the file"), "text1026")
{
}

bool CExportDataPage3::ExportRecords(SerialFileOps* plugin, SerialFileOps* working)
{
    SerialRecord record {};
    StartProgress(QStringLiteral("Saving file ..."), QStringLiteral("Saving file..."));
    while (working->read(working, &record) != 0) {
        // A refused record ends the export: the rest would go into a file already cut short.
        if (plugin->write != nullptr && plugin->write(plugin, &record) == 0) {
            EndProgress();
            return false;
        }
        CountRecord();
    }
    EndProgress();
    return true;
}
