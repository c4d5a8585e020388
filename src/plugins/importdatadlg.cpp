#include "importdatadlg.h"

#include "importdatapage1.h"
#include "importdatapage3.h"

CImportDataDlg::CImportDataDlg(QWidget* parent, SerialFileOps* workingOps)
    : CDataWizardDlg(parent, workingOps, PLUGIN_CAN_IMPORT, QStringLiteral("Import Serial Data"))
{
}

CDataPage1* CImportDataDlg::CreatePage1()
{
    return new CImportDataPage1(this);
}

CDataPage3* CImportDataDlg::CreatePage3()
{
    return new CImportDataPage3(this);
}

bool CImportDataDlg::CopyRecords(SerialFileOps* file)
{
    m_importedLength = static_cast<CImportDataPage3*>(Page3())->ImportRecords(m_workingOps, file);
    return true;
}
