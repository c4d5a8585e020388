/*
 * Drives the three-step wizard. The plugin list loads on first show, page 1 picks a descriptor,
 * step 1 holds that plugin's options page or a placeholder, and Finish on the last step builds the
 * plugin's file object and runs the copy. m_optionsPageOwner and m_pluginPages track who owns each
 * options page, so every plugin-made widget is gone before OnDestroy releases the libraries.
 * m_copying blocks navigation, closing and done() during a copy, and m_destroyed stops the button
 * handlers after teardown. Failures become text in CopyThrough and the error helpers and are shown
 * through the prompts before the dialog is rejected.
 */
#include "datawizarddlg.h"

#include "datapage1.h"
#include "datapage3.h"
#include "dialogunits.h"
#include "exporttarget.h"
#include "filenames.h"
#include "pluginchildfile.h"
#include "pluginfileobject.h"
#include "rawdatafile.h"
#include "rawdatapage.h"
#include "rawdataplugin.h"
#include "wizardprompts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <dlfcn.h>
#include <memory>

const char* const CDataWizardDlg::PLACEHOLDER_TEXT
    = "This plugin has no configurable options to set - press Next to load.";

CDataWizardDlg::CDataWizardDlg(
    QWidget* parent, SerialFileOps* workingOps, unsigned direction, const QString& caption)
    : QDialog(parent)
    , m_workingOps(workingOps)
    , m_direction(direction)
    , m_plugins(direction)
    , m_prompts(CWizardPrompts::Default())
{
    setWindowTitle(caption);
    const CDialogUnits du(this);
    setFixedSize(du.X(224), du.Y(189));

    m_next = new QPushButton(QStringLiteral("Next"), this);
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setGeometry(du.Rect(167, 168, 50, 14));
    m_next->setDefault(true);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setGeometry(du.Rect(59, 168, 50, 14));
    // Only Next is the default button, so Enter advances the wizard and never cancels or goes
    // back.
    m_cancel->setAutoDefault(false);

    m_previous = new QPushButton(QStringLiteral("Previous"), this);
    m_previous->setObjectName(QStringLiteral("previous"));
    m_previous->setGeometry(du.Rect(113, 168, 50, 14));
    m_previous->setAutoDefault(false);

    // Only marks where the pages go.
    m_pageArea = new QGroupBox(this);
    m_pageArea->setGeometry(du.Rect(7, 3, 210, 160));
    // ShowPage copies this hidden box's geometry onto whichever page it shows.
    m_pageArea->hide();

    connect(m_next, &QPushButton::clicked, this, &CDataWizardDlg::OnNext);
    connect(m_previous, &QPushButton::clicked, this, &CDataWizardDlg::OnPrevious);
    connect(m_cancel, &QPushButton::clicked, this, &CDataWizardDlg::reject);
}

CDataWizardDlg::~CDataWizardDlg()
{
    // OnDestroy checks m_destroyed, so calling it here after done() has already run it does
    // nothing.
    OnDestroy();
}

int CDataWizardDlg::DoModal()
{
    // Any result other than Accepted, including Cancel or a close, maps to IDCANCEL.
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDataWizardDlg::SetPluginFolders(const std::vector<std::string>& folders)
{
    m_pluginFolders = folders;
    // The flag decides, not the vector, so a deliberately empty folder list is kept instead of
    // being replaced by the defaults.
    m_foldersSet = true;
}

void CDataWizardDlg::SetPrompts(CWizardPrompts* prompts)
{
    // A null argument restores the defaults. Page 1 exists only after the first show, so it is
    // updated only if already built.
    m_prompts = prompts != nullptr ? prompts : CWizardPrompts::Default();
    if (m_page1 != nullptr)
        m_page1->SetPrompts(m_prompts);
}

void CDataWizardDlg::setVisible(bool visible)
{
    // The wizard is built on first show, so folders and prompts set before then take effect; later
    // shows reuse it.
    if (visible && !m_initialised)
        OnInitDialog();
    QDialog::setVisible(visible);
}

void CDataWizardDlg::done(int result)
{
    // The copy in progress uses the plugin's file object and its library.
    if (m_copying)
        return;
    QDialog::done(result);
    // Tearing down right after closing releases plugin pages and libraries as soon as the dialog
    // finishes, not when it is destroyed.
    OnDestroy();
}

void CDataWizardDlg::closeEvent(QCloseEvent* event)
{
    if (m_copying) {
        // Ignoring the event keeps the window open until the copy ends.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CDataWizardDlg::OnInitDialog()
{
    m_initialised = true;
    // The built-in plugin is made first, so its descriptor can be listed and used as the fallback
    // selection.
    m_rawPlugin = std::make_unique<CRawDataPlugin>();

    m_page1 = CreatePage1();
    m_page1->hide();
    m_page1->SetPrompts(m_prompts);
    m_page3 = CreatePage3();
    m_page3->hide();

    m_selectedPlugin = m_rawPlugin->Descriptor();
    m_plugins.FindPlugins(m_foldersSet ? m_pluginFolders : CPluginList::DefaultFolders());
    m_plugins.AddBuiltIn(m_rawPlugin->Descriptor());
    for (const PluginEntry& entry : m_plugins.Entries())
        m_page1->AddPlugin(entry.plugin);
    // Makes the first row current without filling in its description; page 1's click handler
    // covers a click on that row.
    m_page1->SelectEntry(0);

    // m_currentPage starts at 0, so this first call also takes the leaving-page-1 branch, which
    // only hides page 1 and reads its selection before showing it again.
    ShowPage(0);
    // Load failures are reported only once the first page is up; the wizard still runs with the
    // plugins that loaded.
    for (const std::string& path : m_plugins.FailedPlugins())
        m_prompts->ShowError(this,
            QStringLiteral("Plugin %1 failed to load and was skipped.")
                .arg(QString::fromStdU16String(DecodeFileName(path))));
    for (const std::string& refusal : m_plugins.RefusedPlugins())
        m_prompts->ShowError(this, QString::fromStdString(refusal));
}

void CDataWizardDlg::ShowPage(int page)
{
    // Leaving page 1 fixes the plugin used by the options page and Finish; with no selection it
    // falls back to the built-in plugin.
    if (m_currentPage == 0) {
        m_page1->hide();
        m_selectedPlugin = m_page1->GetSelectedPlugin();
        if (m_selectedPlugin == nullptr)
            m_selectedPlugin = m_rawPlugin->Descriptor();
    }
    if (m_currentPage == 2)
        m_page3->hide();
    if (m_currentPage == 1 && m_optionsPage != nullptr)
        OptionsPage()->hide();

    // Page 0 keeps this default; any page other than 0 and 1 counts as the last step.
    QWidget* target = m_page1;
    if (page == 0) {
        m_previous->setEnabled(false);
    } else if (page == 1) {
        // Each visit to step 1 builds a fresh options page, so a plugin chosen differently on page
        // 1 gets its own page.
        ObtainOptionsPage();
        target = OptionsPage();
        m_previous->setEnabled(true);
        // Coming back from the last step resets the caption, which that step set to Finish.
        m_next->setText(QStringLiteral("Next"));
    } else {
        target = m_page3;
        m_next->setText(QStringLiteral("Finish"));
    }
    target->setGeometry(m_pageArea->geometry());
    target->show();
    m_currentPage = page;
    // Whether Next is enabled depends on the new page, such as a CRawDataPage's completeness.
    UpdateNextForPage();
}

void CDataWizardDlg::OnPrevious()
{
    // After OnDestroy the pages and plugins are gone, so button clicks do nothing.
    if (m_copying || m_destroyed)
        return;
    if (m_currentPage > 0)
        ShowPage(m_currentPage - 1);
}

void CDataWizardDlg::OnNext()
{
    if (m_copying || m_destroyed)
        return;
    if (m_currentPage < 2) {
        ShowPage(m_currentPage + 1);
        return;
    }
    Finish();
}

void CDataWizardDlg::Finish()
{
    SerialPlugin* plugin = m_selectedPlugin;
    // A null handle means the built-in plugin, which is copied in this process without a child.
    void* library = m_plugins.InstanceOf(plugin);
    // Through the plugin's richer interface when its library has one.
    CPluginFileObject file(plugin, library, m_direction, m_optionsPage);

    // The plugin has copied its settings out of the page; it may destroy it now. The placeholder
    // is handed over as well, but stays the wizard's.
    const QPointer<QWidget> page = OptionsPage();
    // The file object above is built before the page is destroyed, since it is made from the page.
    const DestroyPageFunc destroyPage = DestroyPageOf(plugin);
    if (destroyPage != nullptr)
        destroyPage(m_optionsPage);
    // The same ownership rule as DisposeOptionsPage applies. The placeholder is deleted here,
    // while a plugin's page is only hidden and goes at teardown if its destroy function left it.
    // The QPointer reads null if that function deleted it.
    if (m_optionsPageOwner == nullptr)
        delete page.data();
    else if (page != nullptr)
        page->hide();
    m_optionsPage = nullptr;
    m_optionsPageOwner = nullptr;

    // The options page is already disposed, so a failure here leaves nothing of it behind.
    if (file.IsNull()) {
        m_prompts->ShowError(this, QStringLiteral("Error getting plugin file type!"));
        done(QDialog::Rejected);
        return;
    }
    // The name typed on page 1 is encoded for the file system and resolved through FindFileName
    // before any open.
    const std::string path = FindFileName(EncodeFileName(m_page1->GetFileName().toStdU16String()));

    // A library's file functions run in a child process; the built-in plugin's here.
    std::unique_ptr<CPluginChildFile> child;
    SerialFileOps* ops = file.Ops();
    if (library != nullptr) {
        child = std::make_unique<CPluginChildFile>(plugin, library, file);
        // The hook keeps the event loop running while this process waits on the child.
        child->SetWaitHook([] { QCoreApplication::processEvents(); });
        ops = child->GetOps();
    }
    // Holding the buttons sets m_copying, which blocks Cancel, closing and done() during the copy.
    // They must be released before the done() calls below, which would otherwise be ignored.
    SetButtonsHeld(true);
    std::string failure;
    if (m_direction == PLUGIN_CAN_EXPORT) {
        const ExportOutcome outcome = ExportToTarget(
            path, [&](const std::string& target) { return CopyThrough(plugin, ops, target); });
        failure = outcome.failure;
        // A copy that reported no failure can still fail in ExportToTarget. Its error code becomes
        // a message worded by whether anything was written, such as "Error writing file: <path>:
        // <error text>".
        if (failure.empty() && outcome.error != 0) {
            const std::string reason = path + ": " + CPosixFile::ErrorText(outcome.error);
            failure = (outcome.wrote ? "Error writing file: " : "Error opening file!\n\n") + reason;
        }
    } else {
        failure = CopyThrough(plugin, ops, path);
    }
    // The child is gone before the plugin's own copy of the object, never opened, goes back.
    child.reset();
    SetButtonsHeld(false);
    // The file object goes back to the plugin only after the child is gone and the buttons are
    // released.
    file.Destroy();
    if (!failure.empty()) {
        m_prompts->ShowError(this, QString::fromStdString(failure));
        done(QDialog::Rejected);
        return;
    }
    done(QDialog::Accepted);
}

std::string CDataWizardDlg::CopyThrough(
    const SerialPlugin* plugin, SerialFileOps* ops, const std::string& path)
{
    // A library's file object is always driven through its child.
    CPluginChildFile* child
        = m_plugins.InstanceOf(plugin) != nullptr ? CPluginChildFile::FromOps(ops) : nullptr;
    // BeforeOpen runs even when the plugin has no open function.
    BeforeOpen(path);
    // A missing open function counts the same as open returning 0.
    if (ops->open == nullptr || ops->open(ops, path.c_str()) == 0) {
        if (child != nullptr) {
            // When NamesThePlugin is true, the child's message is shown as is, without the opening
            // prefix.
            if (child->NamesThePlugin())
                return child->GetError();
            return child->GetError().empty() ? std::string("Error opening file!")
                                             : "Error opening file!\n\n" + child->GetError();
        }
        return OpenErrorText(plugin, ops).toStdString();
    }

    // m_child is set only around CopyRecords, so ChildFile() is non-null only while records are
    // copied.
    m_child = child;
    const bool copied = CopyRecords(ops);
    m_child = nullptr;
    // Close runs even after a failed copy, so the plugin's file is closed in every case where open
    // succeeded.
    if (ops->close != nullptr)
        ops->close(ops);
    const bool exporting = m_direction == PLUGIN_CAN_EXPORT;
    bool failed = !copied;
    // For a library, the child's error text covers the close as well; a built-in export also
    // checks ErrorOf after closing.
    if (child != nullptr)
        failed = failed || !child->GetError().empty();
    else if (exporting) // the built-in plugin's last bytes reach the disk only as it closes
        failed = failed || CRawDataFile::ErrorOf(ops) != 0;
    if (!failed)
        return std::string();
    if (child != nullptr && child->NamesThePlugin())
        return child->GetError();
    std::string reason = child != nullptr ? child->GetError() : FailureReason(plugin, ops).toStdString();
    // The message never ends in an empty reason, for example "Error reading file: the plugin gave
    // no reason".
    if (reason.empty())
        reason = "the plugin gave no reason";
    return (exporting ? "Error writing file: " : "Error reading file: ") + reason;
}

void CDataWizardDlg::ObtainOptionsPage()
{
    // A page from an earlier visit of this step goes before the plugin is asked for a new one.
    DisposeOptionsPage();

    const CreatePageFunc createPage = CreatePageOf(m_selectedPlugin);
    // A plugin without a create function, or one that returns null, gets the placeholder below.
    m_optionsPage = createPage != nullptr ? createPage(static_cast<QWidget*>(this)) : nullptr;
    if (m_optionsPage != nullptr) {
        m_optionsPageOwner = m_selectedPlugin;
        QWidget* widget = OptionsPage();
        // Recorded so OnDestroy can delete it if the plugin never does; the QPointer reads null
        // once the widget is gone.
        m_pluginPages.emplace_back(widget);
        // Reparenting puts the page inside the wizard, where ShowPage positions it over the page
        // area.
        if (widget->parentWidget() != this)
            widget->setParent(this);
        // Only a CRawDataPage can hold back Next, by reporting completeChanged.
        if (auto* ratePage = qobject_cast<CRawDataPage*>(widget))
            connect(ratePage, &CRawDataPage::completeChanged, this, &CDataWizardDlg::UpdateNextForPage);
        return;
    }

    const CDialogUnits du(this);
    auto* placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("placeholderPage"));
    placeholder->resize(du.X(186), du.Y(174));
    auto* text = new QLabel(QString::fromLatin1(PLACEHOLDER_TEXT), placeholder);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setGeometry(du.Rect(7, 7, 172, 47));
    m_optionsPage = static_cast<QWidget*>(placeholder);
    // A null owner marks the page as the wizard's own, so disposal deletes it outright.
    m_optionsPageOwner = nullptr;
}

void CDataWizardDlg::DisposeOptionsPage()
{
    if (m_optionsPage == nullptr)
        return;
    const QPointer<QWidget> page = OptionsPage();
    if (m_optionsPageOwner == nullptr) {
        delete page.data();
    } else {
        // Pages without a destroy function, or that their plugin keeps, go at teardown.
        const DestroyPageFunc destroyPage = DestroyPageOf(m_optionsPageOwner);
        if (destroyPage != nullptr)
            destroyPage(m_optionsPage);
        // The QPointer is null if the destroy function deleted the widget, so only a surviving
        // page is hidden.
        if (page != nullptr)
            page->hide();
    }
    m_optionsPage = nullptr;
    m_optionsPageOwner = nullptr;
}

void CDataWizardDlg::OnDestroy()
{
    // Runs once, and only after OnInitDialog has built the pages and list it tears down.
    if (m_destroyed || !m_initialised)
        return;
    m_destroyed = true;
    // No page may outlive the library its code lives in.
    DisposeOptionsPage();
    // Entries whose plugins already deleted them read null, and deleting null does nothing.
    for (const QPointer<QWidget>& page : m_pluginPages)
        delete page.data();
    m_pluginPages.clear();
    // Page 1's descriptors point into the libraries, so it drops them before m_plugins.Release
    // unloads those.
    m_page1->ClearPlugins();
    m_selectedPlugin = nullptr;
    m_rawPlugin.reset();
    m_plugins.Release();
}

QString CDataWizardDlg::OpenErrorText(const SerialPlugin* plugin, SerialFileOps* file) const
{
    QString text = QStringLiteral("Error opening file!");
    const QString reason = FailureReason(plugin, file);
    if (!reason.isEmpty())
        text += QStringLiteral("\n\n") + reason;
    return text;
}

QString CDataWizardDlg::FailureReason(const SerialPlugin* plugin, SerialFileOps* file) const
{
    const QString name = m_page1->GetFileName();
    // For the built-in plugin the reason is its error code as text, prefixed by the file name when
    // one was typed: "name: reason", or just the reason.
    if (plugin == m_rawPlugin->Descriptor()) {
        const int error = CRawDataFile::ErrorOf(file);
        if (error == 0)
            return QString();
        const QString reason = QString::fromStdString(CPosixFile::ErrorText(error));
        return name.isEmpty() ? reason : name + QStringLiteral(": ") + reason;
    }
    void* library = m_plugins.InstanceOf(plugin);
    if (library == nullptr)
        return QString();
    // The library is searched on each call. A missing symbol, a null result or empty text all give
    // an empty reason.
    const auto getError
        = reinterpret_cast<GetSerialPluginErrorFunc>(::dlsym(library, "GetSerialPluginError"));
    const char* reason = getError != nullptr ? getError() : nullptr;
    if (reason == nullptr || *reason == '\0')
        return QString();
    return QString::fromUtf8(reason);
}

void CDataWizardDlg::SetButtonsHeld(bool held)
{
    m_copying = held;
    // Previous stays off on page 0, matching ShowPage.
    m_previous->setEnabled(!held && m_currentPage > 0);
    m_cancel->setEnabled(!held);
    UpdateNextForPage();
}

void CDataWizardDlg::UpdateNextForPage()
{
    // Next is always off during a copy. On step 1 a CRawDataPage must also report itself complete;
    // any other page allows it.
    bool enable = !m_copying;
    if (m_currentPage == 1) {
        if (const auto* ratePage = qobject_cast<CRawDataPage*>(OptionsPage()))
            enable = enable && ratePage->IsComplete();
    }
    m_next->setEnabled(enable);
}

CDataWizardDlg::CreatePageFunc CDataWizardDlg::CreatePageOf(const SerialPlugin* plugin) const
{
    // Any direction other than PLUGIN_CAN_IMPORT uses the export functions.
    return m_direction == PLUGIN_CAN_IMPORT ? plugin->createImportPage : plugin->createExportPage;
}

CDataWizardDlg::DestroyPageFunc CDataWizardDlg::DestroyPageOf(const SerialPlugin* plugin) const
{
    return m_direction == PLUGIN_CAN_IMPORT ? plugin->destroyImportPage : plugin->destroyExportPage;
}
