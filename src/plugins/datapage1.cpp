/*
 * Builds the first wizard page in dialog units and keeps a list of plugin descriptors parallel to
 * the rows of the filter list, so a row number maps straight to its descriptor through PluginAt.
 * Making a row current, or clicking the row that is already current, shows that descriptor's
 * description. SelectEntry and ClearPlugins block the list's signals so neither starts that
 * handling. Browse hands the work to the subclass's BrowseForFile, using the prompts the wizard
 * set or the default ones.
 */
#include "datapage1.h"

#include "dialogunits.h"
#include "wizardprompts.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

CDataPage1::CDataPage1(QWidget* parent, const QString& filterText, const QString& fileText, int height)
    : QWidget(parent)
{
    const CDialogUnits du(this);
    // Sizes are in dialog units, which CDialogUnits turns into pixels for this widget; only the
    // height comes from the subclass constructor.
    resize(du.X(206), du.Y(height));

    (new QLabel(filterText, this))->setGeometry(du.Rect(7, 7, 192, 8));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("filterList"));
    m_list->setGeometry(du.Rect(7, 19, 192, 55));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);

    (new QLabel(QStringLiteral("Description:"), this))->setGeometry(du.Rect(7, 77, 192, 8));

    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setGeometry(du.Rect(7, 89, 192, 21));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    (new QLabel(fileText, this))->setGeometry(du.Rect(7, 112, 192, 8));

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("fileName"));
    m_edit->setGeometry(du.Rect(7, 122, 192, 14));

    m_browse = new QPushButton(QStringLiteral("Browse ..."), this);
    m_browse->setObjectName(QStringLiteral("browse"));
    m_browse->setGeometry(du.Rect(149, 140, 50, 14));
    m_browse->setAutoDefault(false);

    connect(m_list, &QListWidget::currentRowChanged, this, [this] { OnSelChange(); });
    // The first entry starts out selected with its description empty; clicking it must show the
    // description although the current row does not change.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Clicks that move the current row are already handled by currentRowChanged, so only a
        // click on the current, selected row calls OnSelChange here; the description is not set
        // twice.
        if (item != nullptr && item->isSelected() && m_list->row(item) == m_list->currentRow())
            OnSelChange();
    });
    connect(m_browse, &QPushButton::clicked, this, &CDataPage1::OnBrowse);
}

void CDataPage1::AddPlugin(SerialPlugin* plugin)
{
    // A descriptor without a name still gets a row, so rows and m_pluginList stay index-aligned
    // for PluginAt.
    m_list->addItem(QString::fromUtf8(plugin->name != nullptr ? plugin->name : ""));
    m_pluginList.push_back(plugin);
}

QString CDataPage1::GetFileName() const
{
    return m_edit->text();
}

void CDataPage1::SelectEntry(int row)
{
    // With signals blocked, currentRowChanged does not reach OnSelChange, so the description label
    // keeps its text.
    const QSignalBlocker blocker(m_list);
    m_list->setCurrentRow(row);
}

void CDataPage1::ClearPlugins()
{
    // Signals are off, so emptying the rows starts no selection handling on descriptors about to
    // be released.
    const QSignalBlocker blocker(m_list);
    m_pluginList.clear();
    m_list->clear();
}

SerialPlugin* CDataPage1::PluginAt(int row) const
{
    // Row -1, which QListWidget reports when no row is current, and any row past the end both give
    // null.
    if (row < 0 || static_cast<size_t>(row) >= m_pluginList.size())
        return nullptr;
    return m_pluginList[static_cast<size_t>(row)];
}

void CDataPage1::OnSelChange()
{
    const SerialPlugin* plugin = PluginAt(m_list->currentRow());
    if (plugin == nullptr)
        return;
    // A null description shows as an empty label rather than keeping the previous entry's text.
    m_description->setText(QString::fromUtf8(plugin->description != nullptr ? plugin->description : ""));
}

void CDataPage1::OnBrowse()
{
    // Prompts set by the wizard take precedence; otherwise the defaults are used.
    const QString name
        = BrowseForFile(m_prompts != nullptr ? m_prompts : CWizardPrompts::Default(), m_edit->text());
    if (!name.isEmpty())
        m_edit->setText(name);
}
