/*
 * Fits the shared data wizard to export by supplying the export pages. CopyRecords rewinds the
 * working ops and streams them through page three into the plugin's file.
 */
#include "exportdatadlg.h"

#include "exportdatapage1.h"
#include "exportdatapage3.h"
#include "velorintempfile.h"

CExportDataDlg::CExportDataDlg(QWidget* parent, SerialFileOps* workingOps)
    : CDataWizardDlg(parent, workingOps, PLUGIN_CAN_EXPORT, QStringLiteral("Export Serial Data"))
{
}

CExportDataDlg::CExportDataDlg(QWidget* parent, CVelorinTempFile& working)
    : CExportDataDlg(parent, working.GetOps())
{
    m_measured = &working;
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
    // Only the temp-file constructor sets m_measured; progress is then the working file's position
    // against its length.
    if (const CVelorinTempFile* working = m_measured)
        Page3()->MeasureNextCopy(working->GetFileLength(), [working] { return working->GetFilePosition(); });
    return static_cast<CExportDataPage3*>(Page3())->ExportRecords(file, m_workingOps);
}
