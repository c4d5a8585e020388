/*
 * Reads the import filter from the list each time it is asked, so the entry shown selected is the
 * one used.
 */
#include "importdatapage1.h"

#include "wizardprompts.h"

#include <QListWidget>

CImportDataPage1::CImportDataPage1(QWidget* parent)
    : CDataPage1(parent, QStringLiteral("Import filter:"), QStringLiteral("File to load:"), 158)
{
}

SerialPlugin* CImportDataPage1::GetSelectedPlugin() const
{
    const QListWidgetItem* item = m_list->currentItem();
    // A current row that is not selected counts as no filter.
    if (item == nullptr || !item->isSelected())
        return nullptr;
    return PluginAt(m_list->currentRow());
}

QString CImportDataPage1::BrowseForFile(CWizardPrompts* prompts, const QString& initial)
{
    return prompts->GetOpenFileName(this, initial);
}
