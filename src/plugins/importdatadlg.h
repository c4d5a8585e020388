#pragma once

#include "datawizarddlg.h"

class COpenedFileProbe;
class CImportDataPage1;
class CImportDataPage3;

// The import wizard: reads a file through an import filter into the working data file, which the
// caller has emptied first, and ends the data with an empty record at the largest time.
class CImportDataDlg : public CDataWizardDlg {
    Q_OBJECT
public:
    CImportDataDlg(QWidget* parent, SerialFileOps* workingOps);
    ~CImportDataDlg() override;

    double GetImportedLength() const { return m_importedLength; }

protected:
    CDataPage1* CreatePage1() override;
    CDataPage3* CreatePage3() override;
    void BeforeOpen(const std::string& path) override;
    bool CopyRecords(SerialFileOps* file) override;

private:
    double m_importedLength = 0.0;
    // Finds how far the plugin has read the file, where it reads it through a descriptor.
    std::unique_ptr<COpenedFileProbe> m_probe;
};
