#pragma once

#include "datawizarddlg.h"

class CVelorinTempFile;

// The export wizard: hands every record of the working data file to an export filter. The
// recording itself is not changed.
class CExportDataDlg : public CDataWizardDlg {
    Q_OBJECT
public:
    CExportDataDlg(QWidget* parent, SerialFileOps* workingOps);
    // The same over the working file itself, whose position shows the export's percentage.
    CExportDataDlg(QWidget* parent, CVelorinTempFile& working);

protected:
    CDataPage1* CreatePage1() override;
    CDataPage3* CreatePage3() override;
    bool CopyRecords(SerialFileOps* file) override;

private:
    const CVelorinTempFile* m_measured = nullptr;
};
