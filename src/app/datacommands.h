#pragma once

#include <functional>

class CDocuments;
class CTransport;
class CVelorinTempFile;
class QWidget;
struct SerialFileOps;

// The Import and Export commands of the main window: each runs its plugin wizard over the
// working data file. Import replaces the recording (New first), Export only reads it.
class CDataCommands {
public:
    // Runs the import wizard modally over the emptied working file; true after a successful
    // import, with the recording's length in `importedLength`.
    using ImportRunner
        = std::function<bool(QWidget* parent, SerialFileOps* workingOps, double& importedLength)>;
    // Runs the export wizard modally over the working file.
    using ExportRunner = std::function<void(QWidget* parent, CVelorinTempFile& working)>;

    // `parent` owns the wizards while they run. Without runners set, the real wizards run.
    CDataCommands(CTransport& transport, CDocuments& documents, QWidget* parent);

    bool CanImport() const;
    bool CanExport() const;
    void OnImport();
    void OnExport();

    // Tests replace the modal wizards.
    void SetImportRunner(ImportRunner runner) { m_runImport = std::move(runner); }
    void SetExportRunner(ExportRunner runner) { m_runExport = std::move(runner); }

private:
    CTransport& m_transport;
    CDocuments& m_documents;
    QWidget* m_parent;
    ImportRunner m_runImport;
    ExportRunner m_runExport;
};
