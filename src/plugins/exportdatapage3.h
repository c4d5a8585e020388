#pragma once

#include "datapage3.h"

#include <velorin/serialplugin.h>

class CExportDataPage3 : public CDataPage3 {
    Q_OBJECT
public:
    explicit CExportDataPage3(QWidget* parent = nullptr);

    // Hands every record of the working file, from where it stands to its end, to the plugin.
    void ExportRecords(SerialFileOps* plugin, SerialFileOps* working);
};
