#pragma once

#include "datapage1.h"

// The import wizard's first page: the filter is whatever entry the list shows selected.
class CImportDataPage1 : public CDataPage1 {
    Q_OBJECT
public:
    explicit CImportDataPage1(QWidget* parent = nullptr);

    SerialPlugin* GetSelectedPlugin() const override;

protected:
    QString BrowseForFile(CWizardPrompts* prompts, const QString& initial) override;
};
