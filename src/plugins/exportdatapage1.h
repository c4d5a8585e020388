#pragma once

#include "datapage1.h"

// The export wizard's first page: the filter is the entry the user picked last, null until the
// user picks one.
class CExportDataPage1 : public CDataPage1 {
    Q_OBJECT
public:
    explicit CExportDataPage1(QWidget* parent = nullptr);

    SerialPlugin* GetSelectedPlugin() const override { return m_selectedPlugin; }
    void ClearPlugins() override;

protected:
    void OnSelChange() override;
    QString BrowseForFile(CWizardPrompts* prompts, const QString& initial) override;

private:
    SerialPlugin* m_selectedPlugin = nullptr;
};
