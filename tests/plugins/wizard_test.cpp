/*
 * Tests drive the import and export wizards the way a user would, by clicking their buttons, and
 * check what ends up in the working recording, in the chosen file and in the messages shown. Each
 * test gets a working file opened fresh in SetUp. Start points a wizard at a plugin folder and at
 * a FakePrompts, then shows it. Choose picks a filter and file name, and Finish clicks Next
 * through to the end. WorkingRecords then reads the recording back from its start. Tests that
 * matter for both directions loop over the WIZARDS table, sharing one working file and one prompts
 * object across both runs.
 */
#include "datapage1.h"
#include "exportdatadlg.h"
#include "importdatadlg.h"
#include "importdatapage3.h"
#include "plugintestdir.h"
#include "rawdatapage.h"
#include "scratchfs.h"
#include "velorintempfile.h"
#include "wizardprompts.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

// Replaces the wizard's message boxes and file dialogs so tests need no user. Every error text is
// kept, both dialog kinds are counted, and both return the same preset answer.
class FakePrompts : public CWizardPrompts {
public:
    // Appending instead of showing lets a test compare the exact messages, their order and their
    // count. The list grows across wizards until a test clears it.
    void ShowError(QWidget*, const QString& text) override { errors << text; }
    // An empty answer acts as a cancelled dialog: FilterDescriptionAndBrowse expects the file edit
    // to keep its previous name when the answer is empty.
    QString GetOpenFileName(QWidget*, const QString&) override
    {
        ++openDialogs;
        return answer;
    }
    QString GetSaveFileName(QWidget*, const QString&) override
    {
        ++saveDialogs;
        return answer;
    }

    QStringList errors;
    QString answer;
    // The browse test expects two open dialogs and two save dialogs after both wizards have
    // clicked Browse twice each.
    int openDialogs = 0;
    int saveDialogs = 0;
};

// Reads the filter labels in display order, so comparisons also check the order: the built-in
// entry first, then the plugins.
QStringList Filters(const CDataWizardDlg& dlg)
{
    QStringList names;
    for (int i = 0; i < dlg.Page1()->FilterList()->count(); ++i)
        names << dlg.Page1()->FilterList()->item(i)->text();
    return names;
}

// findChild searches nested children too and returns the first QLabel it finds. A null page or a
// page with no label gives an empty string, so option pages can be checked without knowing their
// class.
QString LabelText(QWidget* page)
{
    const QLabel* label = page != nullptr ? page->findChild<QLabel*>() : nullptr;
    return label != nullptr ? label->text() : QString();
}

// The name serves both SCOPED_TRACE and the strcmp branches that tell the two directions apart.
// The factory builds a dialog over the working file's ops, and finishText is the prompt expected
// on the last page.
struct WizardKind {
    const char* name;
    std::function<std::unique_ptr<CDataWizardDlg>(SerialFileOps*)> make;
    const char* finishText;
};

// Import is listed first. PluginsThatCrashOrHangAreNamedOnceAndSkipped relies on that order,
// because it expects the skipped plugins to be named only by the wizard that runs first.
const WizardKind WIZARDS[] = {
    { "import", [](SerialFileOps* ops) { return std::make_unique<CImportDataDlg>(nullptr, ops); },
        "Press Finish to import the file" },
    { "export", [](SerialFileOps* ops) { return std::make_unique<CExportDataDlg>(nullptr, ops); },
        "Press Finish to export the file" },
};

}

// Builds on PluginTestDir, which provides Path, Dir, Install, TextPlugin and the byte and text
// file helpers used below.
class WizardTest : public PluginTestDir {
protected:
    void SetUp() override
    {
        PluginTestDir::SetUp();
        // A fatal assertion in SetUp stops the test before any wizard runs over a working file
        // that failed to open.
        ASSERT_TRUE(m_working.Open(Path("working.dat")));
    }

    // Nothing installs into the default folder, so only the built-in raw filter is listed. Folders
    // and prompts are set before show(), and tests check the plugin-skipped messages right after
    // Start returns.
    void Start(CDataWizardDlg& dlg, const std::string& folder = "no plugins")
    {
        dlg.SetPluginFolders({ Path(folder) });
        dlg.SetPrompts(&m_prompts);
        dlg.show();
    }

    // The exact-match lookup must find exactly one entry, so a missing or duplicated plugin fails
    // with the filter name attached. Under gtest, a failed ASSERT here only leaves this helper;
    // the calling test carries on.
    static void Choose(CDataWizardDlg& dlg, const QString& filter, const std::string& file)
    {
        const QList<QListWidgetItem*> items = dlg.Page1()->FilterList()->findItems(filter, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << filter.toStdString();
        dlg.Page1()->FilterList()->setCurrentItem(items.front());
        dlg.Page1()->FileEdit()->setText(QString::fromStdString(file));
    }

    // Next through to Finish; the options page may be set up on the way.
    static void Finish(CDataWizardDlg& dlg, const std::function<void(QWidget*)>& options = {})
    {
        // The first click moves from page 0 to the options page. The callback sees that page
        // before the second click moves to the last page, and the third click, now labelled
        // Finish, runs the copy.
        dlg.NextButton()->click();
        if (options)
            options(dlg.OptionsPage());
        dlg.NextButton()->click();
        dlg.NextButton()->click();
    }

    // Each write passes the ops table as its own self pointer, the C-style convention the
    // SerialFileOps functions use throughout. Records are added at the file's current position.
    void Fill(const std::vector<SerialRecord>& records)
    {
        SerialFileOps* ops = m_working.GetOps();
        for (const SerialRecord& record : records)
            ops->write(ops, &record);
    }

    // Rewinding first makes the result cover the whole file, whatever was read before. The read
    // loop ends when read returns 0, which leaves the position at the end of the file.
    std::vector<SerialRecord> WorkingRecords()
    {
        SerialFileOps* ops = m_working.GetOps();
        ops->rewind(ops);
        std::vector<SerialRecord> records;
        SerialRecord record;
        while (ops->read(ops, &record) != 0)
            records.push_back(record);
        return records;
    }

    // copy_file with default options fails if the target exists, so each test installs the text
    // plugin at a given path only once.
    void InstallTextPlugin(const std::string& relative) const
    {
        std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
        std::filesystem::copy_file(TextPlugin(), Path(relative));
    }

    // Tests reopen this at a new path, such as fresh.dat, to start the next wizard on an empty
    // recording.
    CVelorinTempFile m_working;
    FakePrompts m_prompts;
};

TEST_F(WizardTest, StepsThroughTheThreePagesWithNoPluginsFolder)
{
    // Both wizards run against the same prompts, so the check at the end of each pass also proves
    // that the earlier pass raised no error.
    for (const WizardKind& kind : WIZARDS) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<CDataWizardDlg> dlg = kind.make(m_working.GetOps());
        Start(*dlg);

        // With no plugin folder the built-in raw filter is the only entry. It starts selected, but
        // its description stays empty until the entry is activated.
        EXPECT_EQ(Filters(*dlg), QStringList { "Raw Data File" });
        EXPECT_TRUE(dlg->Page1()->FilterList()->item(0)->isSelected());
        EXPECT_TRUE(dlg->Page1()->DescriptionLabel()->text().isEmpty());
        // A click on the entry already selected still shows its description.
        QListWidget* list = dlg->Page1()->FilterList();
        QTest::mouseClick(
            list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
        EXPECT_EQ(dlg->Page1()->DescriptionLabel()->text(), "Raw binary data file import/export");
        EXPECT_TRUE(list->item(0)->isSelected());
        EXPECT_EQ(dlg->CurrentPage(), 0);
        EXPECT_TRUE(dlg->Page1()->isVisible());
        EXPECT_FALSE(dlg->PreviousButton()->isEnabled());
        EXPECT_EQ(dlg->NextButton()->text(), "Next");

        // With the built-in raw filter, import shows a rate page starting at "1", and export shows
        // the placeholder page.
        dlg->NextButton()->click();
        EXPECT_EQ(dlg->CurrentPage(), 1);
        ASSERT_NE(dlg->OptionsPage(), nullptr);
        EXPECT_TRUE(dlg->OptionsPage()->isVisible());
        EXPECT_FALSE(dlg->Page1()->isVisible());
        EXPECT_TRUE(dlg->PreviousButton()->isEnabled());
        EXPECT_STREQ(dlg->SelectedPlugin()->name, "Raw Data File");
        if (std::strcmp(kind.name, "import") == 0) {
            auto* ratePage = qobject_cast<CRawDataPage*>(dlg->OptionsPage());
            ASSERT_NE(ratePage, nullptr);
            EXPECT_EQ(ratePage->RateEdit()->text(), "1");
        } else {
            EXPECT_EQ(LabelText(dlg->OptionsPage()), CDataWizardDlg::PLACEHOLDER_TEXT);
        }

        // On the last page Next is relabelled Finish. Previous then restores "Next" and the
        // options page.
        dlg->NextButton()->click();
        EXPECT_EQ(dlg->CurrentPage(), 2);
        EXPECT_EQ(dlg->NextButton()->text(), "Finish");
        EXPECT_TRUE(dlg->Page3()->isVisible());
        EXPECT_EQ(LabelText(dlg->Page3()), kind.finishText);

        dlg->PreviousButton()->click();
        EXPECT_EQ(dlg->CurrentPage(), 1);
        EXPECT_EQ(dlg->NextButton()->text(), "Next");
        EXPECT_FALSE(dlg->Page3()->isVisible());
        ASSERT_NE(dlg->OptionsPage(), nullptr);
        EXPECT_TRUE(dlg->OptionsPage()->isVisible());

        dlg->PreviousButton()->click();
        EXPECT_EQ(dlg->CurrentPage(), 0);
        EXPECT_FALSE(dlg->PreviousButton()->isEnabled());
        EXPECT_TRUE(dlg->Page1()->isVisible());

        // Cancel gives Rejected and leaves the dialog's plugin entry list empty.
        dlg->CancelButton()->click();
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
        EXPECT_TRUE(dlg->Plugins().Entries().empty());
        EXPECT_TRUE(m_prompts.errors.isEmpty());
    }
    // Cancelling an import after New leaves the recording empty; an export never writes to it.
    EXPECT_TRUE(WorkingRecords().empty());
}

TEST_F(WizardTest, FilterDescriptionAndBrowse)
{
    // A plugin built from fixture_both is listed under its file name, as nodescription.so is here
    // and good.so and fx.so are in later tests.
    Install("fixture_both", "plugins/nodescription.so");
    InstallTextPlugin("plugins/text.so");
    for (const WizardKind& kind : WIZARDS) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<CDataWizardDlg> dlg = kind.make(m_working.GetOps());
        Start(*dlg, "plugins");
        EXPECT_EQ(Filters(*dlg), (QStringList { "Raw Data File", "nodescription.so", "Text File" }));

        QListWidget* list = dlg->Page1()->FilterList();
        // Changing the current row alone updates the description: the text plugin's starts with
        // "Recording as text", the nameless plugin has none, and the built-in entry has its fixed
        // text.
        list->setCurrentRow(2);
        EXPECT_TRUE(dlg->Page1()->DescriptionLabel()->text().startsWith("Recording as text"));
        list->setCurrentRow(1);
        EXPECT_TRUE(dlg->Page1()->DescriptionLabel()->text().isEmpty());
        list->setCurrentRow(0);
        EXPECT_EQ(dlg->Page1()->DescriptionLabel()->text(), "Raw binary data file import/export");

        // A chosen path fills the file edit. The second click returns an empty answer and leaves
        // that path in place.
        m_prompts.answer = QString::fromStdString(Path("picked.bin"));
        dlg->Page1()->BrowseButton()->click();
        EXPECT_EQ(dlg->Page1()->GetFileName(), QString::fromStdString(Path("picked.bin")));
        m_prompts.answer.clear();
        dlg->Page1()->BrowseButton()->click();
        EXPECT_EQ(dlg->Page1()->GetFileName(), QString::fromStdString(Path("picked.bin")));

        // Picking one entry, then another, uses the one picked last.
        list->setCurrentRow(2);
        // Row 2 and then row 1 are picked, and Next must act on nodescription.so, the row picked
        // last.
        list->setCurrentRow(1);
        dlg->NextButton()->click();
        EXPECT_STREQ(dlg->SelectedPlugin()->name, "nodescription.so");
        EXPECT_EQ(LabelText(dlg->OptionsPage()), CDataWizardDlg::PLACEHOLDER_TEXT);
        // reject() closes this pass's dialog before the next wizard kind is built over the same
        // prompts.
        dlg->reject();
    }
    EXPECT_EQ(m_prompts.openDialogs, 2);
    EXPECT_EQ(m_prompts.saveDialogs, 2);
}

TEST_F(WizardTest, EachWizardListsOnlyLibrariesForItsDirection)
{
    // importonly.so appears only in the import wizard and exportonly.so only in the export wizard.
    // noentry.so appears in neither.
    Install("fixture_import", "plugins/importonly.so");
    Install("fixture_export", "plugins/exportonly.so");
    Install("fixture_noentry", "plugins/noentry.so");
    CImportDataDlg import(nullptr, m_working.GetOps());
    Start(import, "plugins");
    EXPECT_EQ(Filters(import), (QStringList { "Raw Data File", "importonly.so" }));
    CExportDataDlg exporter(nullptr, m_working.GetOps());
    Start(exporter, "plugins");
    EXPECT_EQ(Filters(exporter), (QStringList { "Raw Data File", "exportonly.so" }));
}

TEST_F(WizardTest, RawImportCutsTheFileAtTheTypedRate)
{
    // The bytes 0 to 24, so the value of each copied byte also tells where it came from.
    std::vector<unsigned char> bytes(25);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    WriteBytes(Path("raw.bin"), bytes);

    CImportDataDlg dlg(nullptr, m_working.GetOps());
    Start(dlg);
    dlg.Page1()->FileEdit()->setText(QString::fromStdString(Path("raw.bin")));
    Finish(dlg, [&](QWidget* page) {
        auto* ratePage = qobject_cast<CRawDataPage*>(page);
        ASSERT_NE(ratePage, nullptr);
        QLineEdit* edit = ratePage->RateEdit();
        // A rate of 0 would never deliver a byte: Next is held until the rate is at least 1.
        edit->setText("0");
        EXPECT_FALSE(dlg.NextButton()->isEnabled());
        edit->setText("");
        EXPECT_EQ(ratePage->GetByteRate(), 1);
        EXPECT_TRUE(dlg.NextButton()->isEnabled());
        edit->clear();
        // Typing "1x0-0" leaves "100": only the digits are accepted by the edit.
        QTest::keyClicks(edit, "1x0-0");
        EXPECT_EQ(edit->text(), "100");
        EXPECT_TRUE(dlg.NextButton()->isEnabled());
    });

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(m_prompts.errors.isEmpty());
    // At 100 bytes per second each record holds 10 bytes and starts 0.1 s after the last one. The
    // 25 bytes become 10 at 0.0, 10 at 0.1 and 5 at 0.2, followed by a closing empty record at the
    // last time, 0.2. The imported length is therefore 0.2.
    EXPECT_DOUBLE_EQ(dlg.GetImportedLength(), 0.2);
    const std::vector<SerialRecord> records = WorkingRecords();
    ASSERT_EQ(records.size(), 4u);
    const int counts[] = { 10, 10, 5, 0 };
    const double times[] = { 0.0, 0.1, 0.2, 0.2 };
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].count, counts[i]);
        EXPECT_DOUBLE_EQ(records[i].time, times[i]);
    }
    // The third record holds bytes 20 to 24, so its fifth byte is the file's last byte, 24.
    EXPECT_EQ(records[2].data[4], 24);
}

TEST_F(WizardTest, FinishErrorsEndTheWizardWithAMessage)
{
    Install("fixture_nullfile", "plugins/nofile.so");
    InstallTextPlugin("plugins/text.so");
    WriteText(Path("bad.txt"), "0.0 41\nnonsense\n");
    // The error for an empty file name carries no path, while a missing file is named before its
    // system error. A plugin whose fixture gives no file object fails earlier, with a message of
    // its own.
    const struct {
        const char* filter;
        std::string file;
        std::string message;
    } cases[] = {
        { "Raw Data File", "", "Error opening file!\n\nNo such file or directory" },
        { "Raw Data File", Path("missing.bin"),
            "Error opening file!\n\n" + Path("missing.bin") + ": No such file or directory" },
        { "nofile.so", Path("anything"), "Error getting plugin file type!" },
    };
    for (const WizardKind& kind : WIZARDS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + " " + c.filter + " '" + c.file + "'");
            m_prompts.errors.clear();
            std::unique_ptr<CDataWizardDlg> dlg = kind.make(m_working.GetOps());
            Start(*dlg, "plugins");
            // The wizard is still built and shown for the skipped case, so only its Finish is left
            // out.
            if (std::strcmp(kind.name, "export") == 0 && c.file == Path("missing.bin"))
                continue; // an export creates the file
            Choose(*dlg, c.filter, c.file);
            Finish(*dlg);
            // Each failure ends the wizard: the result is Rejected, the dialog is hidden, and
            // exactly one message is shown.
            EXPECT_EQ(dlg->result(), QDialog::Rejected);
            EXPECT_EQ(m_prompts.errors, QStringList { QString::fromStdString(c.message) });
            EXPECT_TRUE(dlg->isHidden());
        }
    }
    // No failing case in either direction added anything to the recording.
    EXPECT_TRUE(WorkingRecords().empty());

    // A plugin that can say why it refused the file has its reason shown under the message.
    m_prompts.errors.clear();
    CImportDataDlg dlg(nullptr, m_working.GetOps());
    Start(dlg, "plugins");
    Choose(dlg, "Text File", Path("bad.txt"));
    Finish(dlg);
    ASSERT_EQ(m_prompts.errors.size(), 1);
    EXPECT_TRUE(m_prompts.errors[0].startsWith("Error opening file!\n\n"))
        << m_prompts.errors[0].toStdString();
    EXPECT_TRUE(m_prompts.errors[0].contains("line 2")) << m_prompts.errors[0].toStdString();
    EXPECT_TRUE(WorkingRecords().empty());
}

TEST_F(WizardTest, NoPluginPageOutlivesTheWizard)
{
    // Each fixture runs once cancelled and once finished. Each run has its own folder and its own
    // copy of the library, so its page counters start from that copy.
    for (const char* fixture : { "fixture_page", "fixture_page_nodestroy" }) {
        for (const bool finish : { false, true }) {
            SCOPED_TRACE(std::string(fixture) + (finish ? " finished" : " cancelled"));
            const std::string folder = std::string(fixture) + (finish ? "-finish" : "-cancel");
            Install(fixture, folder + "/page.so");
            // The test's own reference keeps the library mapped, so its page count can be read
            // after the wizard has let go of it.
            void* library = ::dlopen(Path(folder + "/page.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library, nullptr);
            auto livePages = reinterpret_cast<int (*)()>(::dlsym(library, "FixtureLivePages"));
            auto destroyedPages = reinterpret_cast<int (*)()>(::dlsym(library, "FixtureDestroyedPages"));
            ASSERT_NE(livePages, nullptr);
            // A baseline is taken so that only pages destroyed during this wizard run are counted.
            const int destroyedBefore = destroyedPages();

            m_prompts.errors.clear();
            {
                CImportDataDlg dlg(nullptr, m_working.GetOps());
                Start(dlg, folder);
                // The file "x" is not read before Finish. Finishing with this fixture ends on the
                // file type error, so both outcomes close the wizard after the options page has
                // been made.
                Choose(dlg, "Page Fixture", Path("x"));
                dlg.NextButton()->click();
                EXPECT_EQ(dlg.OptionsPage()->objectName(), "fixturePage");
                EXPECT_TRUE(dlg.OptionsPage()->isVisible());
                EXPECT_EQ(livePages(), 1);
                // Going back to page 0 and forward again, then to the last page and back, must
                // never leave fewer than one live page while the options page can still be shown.
                dlg.PreviousButton()->click();
                dlg.NextButton()->click();
                dlg.NextButton()->click();
                dlg.PreviousButton()->click();
                EXPECT_GE(livePages(), 1);
                if (finish) {
                    dlg.NextButton()->click();
                    dlg.NextButton()->click();
                    EXPECT_EQ(m_prompts.errors, QStringList { "Error getting plugin file type!" });
                } else {
                    dlg.CancelButton()->click();
                }
                // Once the wizard has ended, no page from the library may still be alive. For
                // fixture_page the library also counts three destroyed pages over the run; the
                // nodestroy fixture is held only to the live count.
                EXPECT_EQ(livePages(), 0);
                if (std::strcmp(fixture, "fixture_page") == 0) {
                    EXPECT_EQ(destroyedPages() - destroyedBefore, 3);
                }
            }
            ::dlclose(library);
        }
    }
}

TEST_F(WizardTest, ButtonsAreHeldWhileRecordsAreCopied)
{
    // At a rate of 10 each record holds one byte and starts 0.1 s after the last. The 2500 bytes
    // give 2500 records, the last at 249.9 s, plus the closing record: 2501 records and an
    // imported length of 249.9.
    WriteBytes(Path("long.bin"), std::vector<unsigned char>(2500, 0x55));
    CImportDataDlg dlg(nullptr, m_working.GetOps());
    Start(dlg);
    dlg.Page1()->FileEdit()->setText(QString::fromStdString(Path("long.bin")));
    dlg.NextButton()->click();
    qobject_cast<CRawDataPage*>(dlg.OptionsPage())->RateEdit()->setText("10");
    dlg.NextButton()->click();

    bool sawCopy = false;
    // A zero-delay timer fires at the first event pass the copy lets through. Cancel, Next, reject
    // and close must all be ignored while copying, and the dialog must stay visible.
    QTimer::singleShot(0, &dlg, [&] {
        sawCopy = dlg.IsCopying();
        EXPECT_FALSE(dlg.NextButton()->isEnabled());
        EXPECT_FALSE(dlg.PreviousButton()->isEnabled());
        EXPECT_FALSE(dlg.CancelButton()->isEnabled());
        // The first round of events comes before the first spinner step.
        EXPECT_EQ(LabelText(dlg.Page3()).toStdString(), "Loading file ...");
        dlg.CancelButton()->click();
        dlg.NextButton()->click();
        dlg.reject();
        dlg.close();
        EXPECT_TRUE(dlg.isVisible());
    });
    // The click returns only after the copy has finished and the dialog has been accepted, so the
    // checks below see the final state.
    dlg.NextButton()->click();

    EXPECT_TRUE(sawCopy);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.isHidden());
    EXPECT_EQ(WorkingRecords().size(), 2501u);
    EXPECT_NEAR(dlg.GetImportedLength(), 249.9, 1e-6);
}

namespace {

// A plugin file object made in the test: delivers a number of records and notes every progress
// text the page shows while it is being read.
struct CountingSource {
    // Read casts the ops pointer back to the whole object, which relies on ops being the first
    // member.
    SerialFileOps ops;
    int left;
    QLabel* label;
    QStringList texts;

    // Notes the label text before each call unless it is unchanged, so the list shows each
    // progress step once.
    static int Read(SerialFileOps* self, SerialRecord* record)
    {
        auto* source = reinterpret_cast<CountingSource*>(self);
        if (source->texts.isEmpty() || source->texts.back() != source->label->text())
            source->texts << source->label->text();
        if (source->left == 0)
            return 0;
        // Times follow 10 - left % 7 and so stay between 4 and 10. For left = 2499, 2499 % 7 is 0
        // and the time is 10, the largest value.
        record->time = 10.0 - source->left % 7;
        record->count = 1;
        record->data[0] = static_cast<unsigned char>(source->left--);
        return 1;
    }
};

}

TEST_F(WizardTest, ImportShowsProgressEvery1001RecordsAndClosesWithAnEmptyRecord)
{
    CImportDataPage3 page;
    EXPECT_EQ(page.TextLabel()->text(), "Press Finish to import the file");
    CountingSource source { { nullptr, nullptr, &CountingSource::Read, nullptr, nullptr }, 2500,
        page.TextLabel(), {} };
    const double largest = page.ImportRecords(m_working.GetOps(), &source.ops);
    // Of 2500 records, the progress text changes after 1001 and after 2002, giving the plain
    // starting text and two spinner steps.
    EXPECT_EQ(source.texts, (QStringList { "Loading file ...", "Loading file.../", "Loading file...-" }));
    EXPECT_EQ(largest, 10.0);
    const std::vector<SerialRecord> records = WorkingRecords();
    ASSERT_EQ(records.size(), 2501u);
    // The closing empty record takes the largest time seen, 10.0, and not the time of the last
    // record read.
    EXPECT_EQ(records.back().count, 0);
    EXPECT_EQ(records.back().time, 10.0);

    // Nothing delivered still leaves the closing empty record, at 0.
    CVelorinTempFile other;
    ASSERT_TRUE(other.Open(Path("other.dat")));
    CountingSource none { { nullptr, nullptr, &CountingSource::Read, nullptr, nullptr }, 0, page.TextLabel(),
        {} };
    // With no records read the returned length is 0, and the file holds only the closing record at
    // 0.
    EXPECT_EQ(page.ImportRecords(other.GetOps(), &none.ops), 0.0);
    CSerialRecord record;
    other.Rewind();
    ASSERT_TRUE(other.Read(&record));
    EXPECT_EQ(record.record.count, 0);
    EXPECT_EQ(record.record.time, 0.0);
    EXPECT_FALSE(other.Read(&record));
}

namespace {

// Every text the last page shows while the wizard copies, noted from the events it lets through.
QStringList CopyTexts(CDataWizardDlg& dlg, const std::function<void()>& run)
{
    QStringList texts;
    QTimer watch;
    // Fires at every event pass the wizard lets through during the copy. It notes each new text
    // while IsCopying is true, and skips the prompt shown before the copy starts.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = dlg.Page3()->TextLabel()->text();
        // While a plugin's child opens the file the page still shows its prompt.
        if (text.startsWith(QStringLiteral("Press Finish")))
            return;
        if (dlg.IsCopying() && (texts.isEmpty() || texts.back() != text))
            texts << text;
    });
    // A zero interval means the check runs whenever events are processed, not on a clock.
    watch.start(0);
    run();
    return texts;
}

// The percentages in texts like "Loading file... 42%"; -1 for a text without one.
std::vector<int> Percentages(const QStringList& texts)
{
    std::vector<int> found;
    for (const QString& text : texts) {
        // For "Loading file... 42%", sign is at the '%', space is the last space before it, and
        // mid gives "42". A text with no '%' fails the sign test and gives -1.
        const int sign = text.indexOf(QLatin1Char('%'));
        const int space = text.lastIndexOf(QLatin1Char(' '), sign);
        found.push_back(sign > 0 && space >= 0 ? text.mid(space + 1, sign - space - 1).toInt() : -1);
    }
    return found;
}

}

TEST_F(WizardTest, ImportAndExportThroughAPluginShowTheirPercentage)
{
    InstallTextPlugin("plugins/text.so");
    std::vector<SerialRecord> recording;
    // 5000 records of 255 bytes each, large enough that the progress steps at 1001 records each
    // fall near a fifth of the total.
    for (int i = 0; i < 5000; ++i)
        recording.push_back(Record(i * 0.01, std::vector<unsigned char>(255, static_cast<unsigned char>(i))));
    Fill(recording);

    // Export measures its read of the working file.
    CExportDataDlg exporter(nullptr, m_working);
    Start(exporter, "plugins");
    Choose(exporter, "Text File", Path("recording.txt"));
    const QStringList saving = CopyTexts(exporter, [&] { Finish(exporter); });
    ASSERT_EQ(exporter.result(), QDialog::Accepted);

    // Import measures the plugin's own read of the file, through the descriptor it opened.
    ASSERT_TRUE(m_working.Open(Path("fresh.dat")));
    CImportDataDlg importer(nullptr, m_working.GetOps());
    Start(importer, "plugins");
    Choose(importer, "Text File", Path("recording.txt"));
    const QStringList loading = CopyTexts(importer, [&] { Finish(importer); });
    ASSERT_EQ(importer.result(), QDialog::Accepted);
    EXPECT_EQ(WorkingRecords().size(), recording.size() + 1);

    for (const auto& [texts, prefix] : { std::pair { saving, QStringLiteral("Saving file... ") },
             std::pair { loading, QStringLiteral("Loading file... ") } }) {
        SCOPED_TRACE(texts.join(QStringLiteral(" | ")).toStdString());
        // The first text is seen at the first step's events, each step's text at the next one's:
        // the steps at 1001, 2002, 3003 and 4004 records show the first text and three more. The
        // last step's text is seen too when the window waits for the plugin's child to close.
        ASSERT_GE(texts.size(), 4);
        ASSERT_LE(texts.size(), 5);
        // The first text is skipped because it is shown before any progress has been measured.
        const std::vector<int> percent = Percentages(texts.mid(1));
        for (size_t i = 0; i < percent.size(); ++i) {
            EXPECT_TRUE(texts[static_cast<int>(i) + 1].startsWith(prefix));
            // Each step is a fifth of the records; a read buffer may run a little ahead.
            EXPECT_GE(percent[i], static_cast<int>(20 * (i + 1)) - 1);
            EXPECT_LE(percent[i], static_cast<int>(20 * (i + 1)) + 5);
        }
    }
}

TEST_F(WizardTest, RawExportWritesTheDataBytesAndLeavesTheRecordingAlone)
{
    Fill({ Record(0.5, { 'a', 'b', 'c' }), Record(1.0, {}), Record(2.0, { 'd', 'e' }), Record(2.0, {}) });
    // The old file is 100 bytes, longer than the export, so the exact result below also shows that
    // the file was truncated.
    WriteText(Path("out.bin"), std::string(100, 'x'));
    // The working file has been read before; the wizard starts the export from its beginning.
    WorkingRecords();

    CExportDataDlg dlg(nullptr, m_working.GetOps());
    Start(dlg);
    dlg.Page1()->FileEdit()->setText(QString::fromStdString(Path("out.bin")));
    Finish(dlg);

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Only the data bytes are written, in order. Times are dropped and empty records add nothing.
    EXPECT_EQ(ReadBytes(Path("out.bin")), (std::vector<unsigned char> { 'a', 'b', 'c', 'd', 'e' }));
    // Export reads the recording without changing it: all four records are still there.
    EXPECT_EQ(WorkingRecords().size(), 4u);
}

TEST_F(WizardTest, FailedExportWriteEndsTheWizardWithTheReason)
{
    Fill({ Record(0.5, { 'a', 'b', 'c' }), Record(2.0, {}) });
    CExportDataDlg dlg(nullptr, m_working.GetOps());
    Start(dlg);
    // Every write to /dev/full fails with "No space left on device", and the message carries the
    // path and that reason.
    dlg.Page1()->FileEdit()->setText(QStringLiteral("/dev/full"));
    Finish(dlg);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(m_prompts.errors, QStringList { "Error writing file: /dev/full: No space left on device" });
}

TEST_F(WizardTest, PluginsThatCrashOrHangAreNamedOnceAndSkipped)
{
    Install("fixture_crash", "plugins/crash.so");
    Install("fixture_hang", "plugins/hang.so");
    Install("fixture_both", "plugins/good.so");
    const QStringList named = {
        QString::fromStdString("Plugin " + Path("plugins/crash.so") + " failed to load and was skipped."),
        QString::fromStdString("Plugin " + Path("plugins/hang.so") + " failed to load and was skipped."),
    };
    for (const WizardKind& kind : WIZARDS) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<CDataWizardDlg> dlg = kind.make(m_working.GetOps());
        Start(*dlg, "plugins");
        EXPECT_EQ(Filters(*dlg), QStringList({ "Raw Data File", "good.so" }));
        // Only the first wizard reports the crash and hang plugins, in that order. The second
        // lists good.so without naming them again.
        EXPECT_EQ(m_prompts.errors, std::strcmp(kind.name, "import") == 0 ? named : QStringList())
            << "named by the first wizard only";
        m_prompts.errors.clear();
    }
}

TEST_F(WizardTest, TextPluginRoundTripThroughBothWizards)
{
    InstallTextPlugin("plugins/text.so");
    // Holds the 255 byte values 0 to 254 in one record, to show that every one of them survives
    // the round trip.
    std::vector<unsigned char> every(255);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<unsigned char>(i);
    const std::vector<SerialRecord> recording = { Record(0.0, { 0x01, 0x02 }), Record(0.05, every),
        Record(1.25, {}), Record(3.000001, { 0xFF }), Record(3.5, {}) };
    Fill(recording);

    CExportDataDlg exporter(nullptr, m_working.GetOps());
    Start(exporter, "plugins");
    Choose(exporter, "Text File", Path("recording.txt"));
    Finish(exporter, [](QWidget* page) { EXPECT_EQ(LabelText(page), CDataWizardDlg::PLACEHOLDER_TEXT); });
    ASSERT_EQ(exporter.result(), QDialog::Accepted);

    // Import runs after New: an empty working file.
    ASSERT_TRUE(m_working.Open(Path("fresh.dat")));
    CImportDataDlg importer(nullptr, m_working.GetOps());
    Start(importer, "plugins");
    Choose(importer, "Text File", Path("recording.txt"));
    Finish(importer);
    ASSERT_EQ(importer.result(), QDialog::Accepted);
    EXPECT_TRUE(m_prompts.errors.isEmpty());
    // The imported length is the last record's time, 3.5, which the closing record repeats.
    EXPECT_DOUBLE_EQ(importer.GetImportedLength(), 3.5);

    std::vector<SerialRecord> back = WorkingRecords();
    ASSERT_EQ(back.size(), recording.size() + 1);
    for (size_t i = 0; i < recording.size(); ++i) {
        EXPECT_NEAR(back[i].time, recording[i].time, 1e-7) << "record " << i;
        ASSERT_EQ(back[i].count, recording[i].count) << "record " << i;
        EXPECT_EQ(std::memcmp(back[i].data, recording[i].data, back[i].count), 0) << "record " << i;
    }
    EXPECT_EQ(back.back().count, 0);
    EXPECT_EQ(back.back().time, 3.5);
}

// The wizards use a plugin's richer interface where it has one: of a text recording with
// channels, events and long records, the data of every channel comes in (long records in pieces a
// record of the working data holds), with times finer than a microsecond. Through the five
// functions the plugin would refuse this file for its long line.
TEST_F(WizardTest, ImportThroughTheRicherInterfaceBringsTheDataOfEveryChannel)
{
    InstallTextPlugin("plugins/text.so");
    std::string long300;
    for (int i = 0; i < 300; ++i)
        long300 += " 5A";
    // The 300-byte line must arrive as two records at 1.0: 255 bytes, the most one record holds,
    // then 45. The first line checks a time of 1e-9.
    WriteText(Path("rich.txt"),
        "0.000000001 @1 41\n0.500000 break\n1.000000" + long300 + "\n1.500000 @2 marker 68 69\n2.000000\n");
    CImportDataDlg importer(nullptr, m_working.GetOps());
    Start(importer, "plugins");
    Choose(importer, "Text File", Path("rich.txt"));
    Finish(importer);
    ASSERT_EQ(importer.result(), QDialog::Accepted);
    EXPECT_TRUE(m_prompts.errors.isEmpty());
    const std::vector<SerialRecord> back = WorkingRecords();
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[0].time, 1e-9);
    EXPECT_EQ(back[0].data[0], 0x41);
    EXPECT_EQ(back[1].count, 255);
    EXPECT_EQ(back[2].count, 45);
    EXPECT_EQ(back[2].time, 1.0);
    // The last text line, at 2.0 with no bytes, arrives as an empty record.
    EXPECT_EQ(back[3].count, 0);
    EXPECT_EQ(back[3].time, 2.0);
}

namespace {

// The names in the scratch folder that an export's temporaries would have.
std::vector<std::string> Leftovers(const std::string& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Only names containing this marker count, so the scratch folder's other files are
        // ignored.
        if (name.find(".velorin-") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

}

// A plugin that crashes, hangs or fails in its child is named, the wizard ends, and neither the
// recording nor a file the export would have replaced is touched.
TEST_F(WizardTest, APluginThatFailsInItsChildIsNamedAndNothingIsLost)
{
    Install("fixture_both", "plugins/fx.so");
    // A one-second limit lets the hang cases end quickly; their expected message names that limit.
    ASSERT_EQ(::setenv("VELORIN_PLUGIN_TIMEOUT", "1", 1), 0);
    Fill({ Record(0.5, { 'a', 'b', 'c' }), Record(1.0, { 'd' }), Record(2.0, { 'e' }), Record(2.0, {}) });
    // Each case's file name goes to the fixture, and each name is paired with the failure its
    // message reports.
    const std::string killed = "The plugin fx.so stopped: it was killed by signal 11";
    const std::string hung = "The plugin fx.so stopped: it did not answer within 1 s.";
    const struct {
        const char* kind;
        const char* file;
        std::string message; // the start of it
    } cases[] = {
        { "export", "crash-open.bin", killed },
        { "export", "crash-write.bin", killed },
        { "export", "crash-close.bin", killed },
        { "export", "hang-write.bin", hung },
        { "export", "hang-close.bin", hung },
        { "export", "overflow-write.bin", "The plugin fx.so stopped: it " },
        { "export", "refuse-write.bin", "Error writing file: fixture refused record 2" },
        { "export", "fail-close.bin", "Error writing file: fixture could not close the file" },
        { "import", "crash-read.bin", killed },
        { "import", "hang-open.bin", hung },
        { "import", "crash-close.bin", killed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.file);
        const bool exporting = std::strcmp(c.kind, "export") == 0;
        // The old content is rewritten before every case, so each case starts with a file the
        // export must leave whole.
        WriteText(Path(c.file), "the old file");
        m_prompts.errors.clear();
        std::unique_ptr<CDataWizardDlg> dlg = exporting
            ? std::unique_ptr<CDataWizardDlg>(std::make_unique<CExportDataDlg>(nullptr, m_working.GetOps()))
            : std::unique_ptr<CDataWizardDlg>(std::make_unique<CImportDataDlg>(nullptr, m_working.GetOps()));
        Start(*dlg, "plugins");
        Choose(*dlg, "fx.so", Path(c.file));
        Finish(*dlg);
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
        ASSERT_EQ(m_prompts.errors.size(), 1);
        EXPECT_TRUE(m_prompts.errors[0].startsWith(QString::fromStdString(c.message)))
            << m_prompts.errors[0].toStdString();
        // The file still has the old length, whatever the failure.
        EXPECT_EQ(ReadBytes(Path(c.file)).size(), std::string("the old file").size());
        // No temporary files are left in the test folder after a failure.
        EXPECT_TRUE(Leftovers(Dir()).empty());
        if (exporting) {
            EXPECT_EQ(WorkingRecords().size(), 4u) << "the recording is as it was";
        }
    }
    ::unsetenv("VELORIN_PLUGIN_TIMEOUT");
}

TEST_F(WizardTest, AFileObjectWithoutAFunctionTheCopyNeedsIsRefusedByName)
{
    Install("fixture_both", "plugins/fx.so");
    WriteText(Path("data.bin"), "abc");
    // Tells the fixture to give a file object without a read function, which the import needs.
    ASSERT_EQ(::setenv("VELORIN_FIXTURE_MISSING", "read", 1), 0);
    CImportDataDlg dlg(nullptr, m_working.GetOps());
    Start(dlg, "plugins");
    Choose(dlg, "fx.so", Path("data.bin"));
    Finish(dlg);
    ::unsetenv("VELORIN_FIXTURE_MISSING");
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(m_prompts.errors,
        QStringList { "The plugin fx.so cannot be used: its file object has no read function." });
    EXPECT_TRUE(WorkingRecords().empty());
}

TEST_F(WizardTest, ADescriptorWithoutItsCreateFileFunctionIsNamedAndNotListed)
{
    Install("fixture_nocreatefile", "plugins/incomplete.so");
    CExportDataDlg dlg(nullptr, m_working.GetOps());
    Start(dlg, "plugins");
    // A plugin that offers export but has no createExportFile is not listed, and it is named with
    // both its file name and its path.
    EXPECT_EQ(Filters(dlg), QStringList { "Raw Data File" });
    EXPECT_EQ(m_prompts.errors,
        QStringList { QString::fromStdString("The plugin incomplete.so (" + Path("plugins/incomplete.so")
            + ") was skipped: it offers export but has no createExportFile function.") });
}

// Export > Text over an existing file on a full disk: the old file stays whole and the user is
// told; once there is room, the export replaces it.
TEST_F(WizardTest, AnExportThatDoesNotFitLeavesTheOldFileWhole)
{
    ASSERT_EQ(::mkdir(Path("disk").c_str(), 0700), 0);
    // A 256 KiB file system. The export below needs more room: 400 lines, each holding 255 bytes
    // as " XX", take about 306 KB.
    ScratchFileSystem disk(Path("disk"), "size=256k,mode=0700");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here (needs root with the right to mount)";
    InstallTextPlugin("plugins/text.so");
    std::vector<SerialRecord> recording;
    for (int i = 0; i < 400; ++i)
        recording.push_back(Record(i * 0.01, std::vector<unsigned char>(255, static_cast<unsigned char>(i))));
    Fill(recording);
    const std::string old = "# the old export\n0.000000 41\n";
    WriteText(Path("disk/out.txt"), old);

    CExportDataDlg dlg(nullptr, m_working.GetOps());
    Start(dlg, "plugins");
    Choose(dlg, "Text File", Path("disk/out.txt"));
    Finish(dlg);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    ASSERT_EQ(m_prompts.errors.size(), 1);
    EXPECT_EQ(m_prompts.errors[0].toStdString(),
        "Error writing file: " + Path("disk/out.txt")
            + ": not every record could be written: No space left on device");
    const std::vector<unsigned char> kept = ReadBytes(Path("disk/out.txt"));
    // The old file keeps its exact content after the failed export.
    EXPECT_EQ(std::string(kept.begin(), kept.end()), old);
    EXPECT_TRUE(Leftovers(Path("disk")).empty());

    // A recording that fits replaces it.
    ASSERT_TRUE(m_working.Open(Path("small.dat")));
    Fill({ Record(0.25, { 0x42 }), Record(1.0, {}) });
    m_prompts.errors.clear();
    CExportDataDlg again(nullptr, m_working.GetOps());
    Start(again, "plugins");
    Choose(again, "Text File", Path("disk/out.txt"));
    Finish(again);
    EXPECT_EQ(again.result(), QDialog::Accepted) << m_prompts.errors.join(' ').toStdString();
    const std::vector<unsigned char> replaced = ReadBytes(Path("disk/out.txt"));
    // An empty record's line has only its time, and the data bytes are written in hex after the
    // header line.
    EXPECT_EQ(std::string(replaced.begin(), replaced.end()),
        "# Velorin text recording: time in seconds, then the data bytes in hex\n0.250000 42\n1.000000\n");
}

// The options page lives in the window and the plugin's file functions in a child process: what
// was typed on the page reaches the file through the object the plugin made from it.
TEST_F(WizardTest, OptionsTypedOnAPluginsPageReachItsFileFunctions)
{
    Install("fixture_page_file", "plugins/page.so");
    // An empty input file, so the only data in the recording can come from what was typed on the
    // page.
    WriteText(Path("in.bin"), "");
    auto type = [](const QString& text) {
        return [text](QWidget* page) {
            auto* edit
                = page != nullptr ? page->findChild<QLineEdit*>(QStringLiteral("fixtureText")) : nullptr;
            ASSERT_NE(edit, nullptr);
            edit->setText(text);
        };
    };

    CImportDataDlg importer(nullptr, m_working.GetOps());
    Start(importer, "plugins");
    Choose(importer, "Page Fixture", Path("in.bin"));
    Finish(importer, type(QStringLiteral("from the page")));
    ASSERT_EQ(importer.result(), QDialog::Accepted) << m_prompts.errors.join(' ').toStdString();
    const std::vector<SerialRecord> records = WorkingRecords();
    // The typed text arrives as one record at 1.5, followed by the closing record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].data), records[0].count), "from the page");
    EXPECT_EQ(records[0].time, 1.5);

    CExportDataDlg exporter(nullptr, m_working.GetOps());
    Start(exporter, "plugins");
    Choose(exporter, "Page Fixture", Path("out.bin"));
    Finish(exporter, type(QStringLiteral("header:")));
    ASSERT_EQ(exporter.result(), QDialog::Accepted) << m_prompts.errors.join(' ').toStdString();
    const std::vector<unsigned char> written = ReadBytes(Path("out.bin"));
    // Export writes what was typed on its page, followed by the recording's text. The closing
    // empty record adds nothing to the file.
    EXPECT_EQ(std::string(written.begin(), written.end()), "header:from the page");
}
