/*
 * Fits the data wizard to import and chooses how page three measures progress. When the plugin
 * runs in a child process, the child's offsets are used; otherwise a probe made just before the
 * open is used, when it finds the file.
 */
#include "importdatadlg.h"

#include "importdatapage1.h"
#include "importdatapage3.h"
#include "openedfileprobe.h"
#include "pluginchildfile.h"

CImportDataDlg::CImportDataDlg(QWidget* parent, SerialFileOps* workingOps)
    : CDataWizardDlg(parent, workingOps, PLUGIN_CAN_IMPORT, QStringLiteral("Import Serial Data"))
{
}

CImportDataDlg::~CImportDataDlg() = default;

CDataPage1* CImportDataDlg::CreatePage1()
{
    return new CImportDataPage1(this);
}

CDataPage3* CImportDataDlg::CreatePage3()
{
    return new CImportDataPage3(this);
}

void CImportDataDlg::BeforeOpen(const std::string& path)
{
    // Made before the plugin opens the path, so that Find can later locate the descriptor the
    // plugin opened.
    m_probe = std::make_unique<COpenedFileProbe>(path);
}

bool CImportDataDlg::CopyRecords(SerialFileOps* file)
{
    if (const CPluginChildFile* child = ChildFile()) {
        // The plugin reads in its child process; how far, its descriptor there tells.
        if (child->GetPosition() >= 0)
            Page3()->MeasureNextCopy(child->GetLength(), [child] { return child->GetPosition(); });
    } else if (m_probe != nullptr && m_probe->Find()) {
        const COpenedFileProbe* probe = m_probe.get();
        Page3()->MeasureNextCopy(probe->GetLength(), [probe] { return probe->GetPosition(); });
    }
    m_importedLength = static_cast<CImportDataPage3*>(Page3())->ImportRecords(m_workingOps, file);
    // Always reports success; the largest record time is kept for GetImportedLength.
    return true;
}
