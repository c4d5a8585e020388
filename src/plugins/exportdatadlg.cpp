#include "exportdatadlg.h"

#include "exportdatapage1.h"
#include "exportdatapage3.h"

CExportDataDlg::CExportDataDlg(QWidget* parent, SerialFileOps* workingOps)
    : CDataWizardDlg(parent, workingOps, PLUGIN_CAN_EXPORT, QStringLiteral("Export Serial Data"))
{
}

CDataPage1* CExportDataDlg::CreatePage1()
{
    return new CExportDataPage1(this);
}

CDataPage3* CExportDataDlg::CreatePage3()
{
    return new CExportDataPage3(this);
}

bool CExportDataDlg::CopyRecords(SerialFileOps* file)
{
    m_workingOps->rewind(m_workingOps);
    return static_cast<CExportDataPage3*>(Page3())->ExportRecords(file, m_workingOps);
}
