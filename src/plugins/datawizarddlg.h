#pragma once

#include "pluginlist.h"

#include <velorin/serialplugin.h>

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class CDataPage1;
class CDataPage3;
class CPluginChildFile;
class CRawDataPlugin;
class CWizardPrompts;
class QGroupBox;
class QPushButton;

// The frame both wizards share: three steps (filter and file, the filter's options page, confirm),
// the plugin list and its libraries, and the Finish sequence. CImportDataDlg and CExportDataDlg
// supply their pages, their direction and the copy itself.
//
// The plugin list is built when the wizard is first shown and released when it closes, after
// every page a plugin made is gone. While records are copied the buttons are held off and the
// wizard cannot be closed.
//
// A plugin library's file functions run in a child process (CPluginChildFile): the options page
// stays here, the plugin makes its file object here from it, and the child, forked from this
// process, inherits that object with the page's settings and opens, reads or writes and closes
// the file. The child runs no Qt code. A plugin that crashes or hangs there is named in a message
// and the recording stays as it was; meanwhile the window keeps painting. An export goes to a
// temporary beside the target and replaces it only once complete.
class CDataWizardDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDOK = 1, IDCANCEL = 2 };

    ~CDataWizardDlg() override;

    // Runs the wizard modally: IDOK after a successful copy, IDCANCEL otherwise.
    int DoModal();

    // Where plugins are looked for; CPluginList::DefaultFolders() unless set before the wizard
    // is shown.
    void SetPluginFolders(const std::vector<std::string>& folders);
    // Error messages and file dialogs; the real ones unless set.
    void SetPrompts(CWizardPrompts* prompts);

    void done(int result) override;

    // Views for tests and callers.
    int CurrentPage() const { return m_currentPage; }
    SerialPlugin* SelectedPlugin() const { return m_selectedPlugin; }
    QWidget* OptionsPage() const { return static_cast<QWidget*>(m_optionsPage); }
    bool IsCopying() const { return m_copying; }
    const CPluginList& Plugins() const { return m_plugins; }
    CDataPage1* Page1() const { return m_page1; }
    CDataPage3* Page3() const { return m_page3; }
    QPushButton* PreviousButton() const { return m_previous; }
    QPushButton* NextButton() const { return m_next; }
    QPushButton* CancelButton() const { return m_cancel; }

    static const char* const PLACEHOLDER_TEXT;

protected:
    CDataWizardDlg(QWidget* parent, SerialFileOps* workingOps, unsigned direction, const QString& caption);

    virtual CDataPage1* CreatePage1() = 0;
    virtual CDataPage3* CreatePage3() = 0;
    // Copies between the opened plugin file and the working file; false when the plugin
    // refused a record (its write returned 0), which ends the copy.
    virtual bool CopyRecords(SerialFileOps* file) = 0;
    // Called with the file's name just before the plugin opens it.
    virtual void BeforeOpen(const std::string& /*path*/) { }
    // While a library's file functions run in a child process: that child, for the copy's
    // percentage. Null for the built-in plugin, which runs here.
    CPluginChildFile* ChildFile() const { return m_child; }

    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;

    void OnInitDialog();
    void ShowPage(int page);
    void OnNext();
    void OnPrevious();
    void OnDestroy();

    SerialFileOps* m_workingOps;

private:
    using CreatePageFunc = PluginWindow (*)(PluginWindow);
    using DestroyPageFunc = void (*)(PluginWindow);

    CreatePageFunc CreatePageOf(const SerialPlugin* plugin) const;
    DestroyPageFunc DestroyPageOf(const SerialPlugin* plugin) const;

    void Finish();
    // Opens `path` through `ops`, copies and closes: an empty text, or the message to show.
    std::string CopyThrough(const SerialPlugin* plugin, SerialFileOps* ops, const std::string& path);
    void ObtainOptionsPage();
    void DisposeOptionsPage();
    QString OpenErrorText(const SerialPlugin* plugin, SerialFileOps* file) const;
    // Why the plugin's file failed: the built-in plugin's own reason, or the text a library
    // gives through GetSerialPluginError; empty when there is none.
    QString FailureReason(const SerialPlugin* plugin, SerialFileOps* file) const;
    void SetButtonsHeld(bool held);
    void UpdateNextForPage();

    unsigned m_direction;
    CPluginList m_plugins;
    std::unique_ptr<CRawDataPlugin> m_rawPlugin;
    CDataPage1* m_page1 = nullptr;
    CDataPage3* m_page3 = nullptr;
    QPushButton* m_previous;
    QPushButton* m_next;
    QPushButton* m_cancel;
    QGroupBox* m_pageArea;
    SerialPlugin* m_selectedPlugin = nullptr;
    int m_currentPage = 0;
    PluginWindow m_optionsPage = nullptr;
    // The plugin whose page m_optionsPage is; null while it is the wizard's placeholder.
    SerialPlugin* m_optionsPageOwner = nullptr;
    // Every page a plugin handed over, so that none outlives its library.
    std::vector<QPointer<QWidget>> m_pluginPages;
    std::vector<std::string> m_pluginFolders;
    bool m_foldersSet = false;
    CWizardPrompts* m_prompts;
    bool m_initialised = false;
    bool m_destroyed = false;
    bool m_copying = false;
    CPluginChildFile* m_child = nullptr;
};
