#pragma once

#include "datapage3.h"

#include <velorin/serialplugin.h>

class CExportDataPage3 : public CDataPage3 {
    Q_OBJECT
public:
    explicit CExportDataPage3(QWidget* parent = nullptr);

    // Hands every record of the working file, from where it stands to its end, to the plugin.
    // False as soon as the plugin's write returns 0 (it failed); nothing more is handed over.
    bool ExportRecords(SerialFileOps* plugin, SerialFileOps* working);
};
