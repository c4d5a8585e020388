#include "datacommands.h"

#include "documents.h"
#include "exportdatadlg.h"
#include "importdatadlg.h"
#include "transport.h"
#include "velorintempfile.h"

CDataCommands::CDataCommands(CTransport& transport, CDocuments& documents, QWidget* parent)
    : m_transport(transport)
    , m_documents(documents)
    , m_parent(parent)
    , m_runImport([](QWidget* owner, SerialFileOps* workingOps, double& importedLength) {
        CImportDataDlg dlg(owner, workingOps);
        if (dlg.DoModal() != CDataWizardDlg::IDOK)
            return false;
        importedLength = dlg.GetImportedLength();
        return true;
    })
    , m_runExport([](QWidget* owner, CVelorinTempFile& working) {
        CExportDataDlg dlg(owner, working);
        dlg.DoModal();
    })
{
}

bool CDataCommands::CanImport() const
{
    return m_transport.GetState() == STATE_STOPPED;
}

bool CDataCommands::CanExport() const
{
    return m_transport.GetState() == STATE_STOPPED && m_transport.GetLength() > 0.0;
}

void CDataCommands::OnImport()
{
    if (!CanImport() || !m_documents.OnFileNew())
        return;
    // Without a working file New has already said why there is none.
    CVelorinTempFile* working = m_transport.GetWorkingFile();
    if (working == nullptr)
        return;

    // While the wizard is up the tray menu still reaches the window's commands: busy keeps
    // Record, Open and Exit away from the working file the wizard is filling.
    double importedLength = 0.0;
    bool imported;
    {
        CBusyGuard busy(m_transport);
        imported = m_runImport(m_parent, working->GetOps(), importedLength);
    }
    if (!imported) {
        // A copy that failed part way (a plugin that stopped) left records behind: start afresh,
        // so that nothing half-imported is played, saved or recorded after.
        m_documents.OnFileNew();
        return;
    }
    // Records the working file could not keep (a full disk) would make a cut-short document.
    if (!working->Commit()) {
        m_documents.FailOpen(working->GetWriteError());
        return;
    }
    // The document stays untitled and unmodified, as New left it.
    m_transport.ReplaceData(importedLength);
}

void CDataCommands::OnExport()
{
    CVelorinTempFile* working = m_transport.GetWorkingFile();
    if (!CanExport() || working == nullptr)
        return;
    CBusyGuard busy(m_transport);
    m_runExport(m_parent, *working);
}
