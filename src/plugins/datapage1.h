#pragma once

#include <velorin/serialplugin.h>

#include <QWidget>

#include <vector>

class CWizardPrompts;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The first page of both wizards: the filter list, the chosen filter's description and the file
// name with its Browse button. CImportDataPage1 and CExportDataPage1 add what differs.
class CDataPage1 : public QWidget {
    Q_OBJECT
public:
    void AddPlugin(SerialPlugin* plugin);
    virtual SerialPlugin* GetSelectedPlugin() const = 0;
    QString GetFileName() const;

    // Selects an entry without the selection-change handling, as the wizard does at start.
    void SelectEntry(int row);
    // The descriptors belong to libraries that are about to be released.
    virtual void ClearPlugins();
    void SetPrompts(CWizardPrompts* prompts) { m_prompts = prompts; }

    QListWidget* FilterList() const { return m_list; }
    QLabel* DescriptionLabel() const { return m_description; }
    QLineEdit* FileEdit() const { return m_edit; }
    QPushButton* BrowseButton() const { return m_browse; }

protected:
    CDataPage1(QWidget* parent, const QString& filterText, const QString& fileText, int height);

    SerialPlugin* PluginAt(int row) const;
    // The selection-change notification: the entry's description, nothing without a selection.
    virtual void OnSelChange();
    // Asks for a file name; an empty result leaves the edit as it is.
    virtual QString BrowseForFile(CWizardPrompts* prompts, const QString& initial) = 0;

    QListWidget* m_list;
    QLabel* m_description;
    QLineEdit* m_edit;
    QPushButton* m_browse;
    std::vector<SerialPlugin*> m_pluginList;
    CWizardPrompts* m_prompts = nullptr;

private:
    void OnBrowse();
};
