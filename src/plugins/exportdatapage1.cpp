/*
 * Keeps the last export filter picked instead of reading the list each time, and forgets it when
 * the list's plugins are cleared.
 */
#include "exportdatapage1.h"

#include "wizardprompts.h"

#include <QListWidget>

CExportDataPage1::CExportDataPage1(QWidget* parent)
    : CDataPage1(parent, QStringLiteral("Export filter:"), QStringLiteral("File to save:"), 162)
{
}

void CExportDataPage1::OnSelChange()
{
    SerialPlugin* plugin = PluginAt(m_list->currentRow());
    // A row with no plugin keeps the earlier choice and skips the base handling.
    if (plugin == nullptr)
        return;
    CDataPage1::OnSelChange();
    m_selectedPlugin = plugin;
}

void CExportDataPage1::ClearPlugins()
{
    CDataPage1::ClearPlugins();
    m_selectedPlugin = nullptr;
}

QString CExportDataPage1::BrowseForFile(CWizardPrompts* prompts, const QString& initial)
{
    return prompts->GetSaveFileName(this, initial);
}
