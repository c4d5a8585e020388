/*
 * Copies plugin records into the working file while progress is shown, then appends an empty
 * closing record.
 */
#include "importdatapage3.h"

CImportDataPage3::CImportDataPage3(QWidget* parent)
    : CDataPage3(parent, QStringLiteral("Press Finish to import the file"), "text1024")
{
}

double CImportDataPage3::ImportRecords(SerialFileOps* working, SerialFileOps* plugin)
{
    SerialRecord record {};
    double largest = 0.0;
    StartProgress(QStringLiteral("Loading file ..."), QStringLiteral("Loading file..."));
    // A plugin with no read function gives no records, but the closing record still goes out, at
    // time 0.
    while (plugin->read != nullptr && plugin->read(plugin, &record) != 0) {
        working->write(working, &record);
        if (largest < record.time)
            largest = record.time;
        CountRecord();
    }
    EndProgress();
    record.time = largest;
    record.count = 0;
    working->write(working, &record);
    return largest;
}
