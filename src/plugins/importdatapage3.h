#pragma once

#include "datapage3.h"

#include <velorin/serialplugin.h>

class CImportDataPage3 : public CDataPage3 {
    Q_OBJECT
public:
    explicit CImportDataPage3(QWidget* parent = nullptr);

    // Copies every record the plugin delivers into the working file and closes the data with an
    // empty record stamped with the largest time seen, which it returns.
    double ImportRecords(SerialFileOps* working, SerialFileOps* plugin);
};
