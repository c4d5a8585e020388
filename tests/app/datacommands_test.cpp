/*
 * Drives the window's Import and Export commands. A WindowFixture answers Yes to the first prompt,
 * and the replaceable import and export runners stand in for the wizards. The records go through
 * the working file's SerialFileOps callbacks, with MakeRecord building them and ReadAll reading
 * them back. FillRecording gives the window a modified recording with a position. Each runner
 * checks the window's state while it runs, and the test checks it again afterwards. The last test
 * uses the real wizards, answering them through a zero-delay timer that fires once their modal
 * loop is running.
 */
#include "datapage1.h"
#include "exportdatadlg.h"
#include "importdatadlg.h"
#include "rawdatapage.h"
#include "userprompts.h"
#include "velorindlg.h"
#include "velorintempfile.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One record as a time in seconds and its bytes held in a string.
struct Rec {
    double time;
    std::string data;
};

// Starts from a zeroed record, copies the bytes in, and sets count to their length.
SerialRecord MakeRecord(const Rec& rec)
{
    SerialRecord record {};
    record.time = rec.time;
    record.count = static_cast<unsigned char>(rec.data.size());
    std::memcpy(record.data, rec.data.data(), rec.data.size());
    return record;
}

// Rewinds first, so the file's current position does not matter, then reads until read returns 0;
// the file is left at its end.
std::vector<Rec> ReadAll(SerialFileOps* ops)
{
    std::vector<Rec> records;
    ops->rewind(ops);
    SerialRecord record {};
    while (ops->read(ops, &record) != 0)
        records.push_back(
            { record.time, std::string(reinterpret_cast<const char*>(record.data), record.count) });
    return records;
}

class DataCommandsTest : public WindowFixture {
protected:
    DataCommandsTest()
        : WindowFixture(IUserPrompts::Answer::Yes)
    {
    }

    // A modified, 30-second recording with a position in its middle.
    void FillRecording()
    {
        // Like the imported data below, the last record is empty and carries the recording's end
        // time, here 30 seconds.
        SerialFileOps* ops = Working();
        for (const Rec& rec : { Rec { 0.0, "old" }, Rec { 30.0, "" } }) {
            SerialRecord record = MakeRecord(rec);
            ops->write(ops, &record);
        }
        window->Transport().SetLength(30.0);
        window->Transport().SetPosition(12.0);
        window->Transport().UpdateSlider();
        window->SetModified(true);
        // Export's enabled state is checked right after this, so the command states must reflect
        // the new length.
        window->UpdateCommandStates();
    }

    SerialFileOps* Working() { return window->Transport().GetWorkingFile()->GetOps(); }

    // What the window lets through while a wizard is up: the commands that would touch the
    // working file, and the close box.
    void ExpectWindowHeldOff()
    {
        // While a wizard runs the transport is busy, which is what disables the commands listed
        // below.
        EXPECT_EQ(window->Transport().GetState(), STATE_BUSY);
        for (int id : { ID_RECORD, ID_PLAY, ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_IMPORT, ID_FILE_EXPORT,
                 ID_STRETCH_TIME, ID_SERIAL_DEVICE })
            EXPECT_FALSE(window->IsCommandEnabled(id)) << id;
        // Neither the Exit command nor the close box closes the window while it is busy.
        window->RunCommand(ID_APP_EXIT);
        EXPECT_FALSE(window->close());
    }
};

TEST_F(DataCommandsTest, ImportEmptiesTheDocumentThenTakesTheWizardsRecords)
{
    FillRecording();
    window->show();
    // Ends with an empty record at 61.25 s, the same time as the length that is reported.
    const std::vector<Rec> imported = { { 0.5, "AB" }, { 61.25, "C" }, { 61.25, "" } };
    int runs = 0;
    // The runner gets the window as parent, the working file's ops and an out-parameter for the
    // length; returning true means the wizard finished.
    window->DataCommands().SetImportRunner([&](QWidget* parent, SerialFileOps* ops, double& length) {
        ++runs;
        EXPECT_EQ(parent, window.get());
        EXPECT_EQ(ops, Working());
        // New ran first: an empty, unmodified, untitled recording.
        EXPECT_TRUE(ReadAll(ops).empty());
        EXPECT_EQ(window->Transport().GetLength(), 0.0);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Velorin - untitled.ser"));
        ExpectWindowHeldOff();
        for (const Rec& rec : imported) {
            SerialRecord record = MakeRecord(rec);
            ops->write(ops, &record);
        }
        length = 61.25;
        return true;
    });

    EXPECT_TRUE(window->RunCommand(ID_FILE_IMPORT));
    EXPECT_EQ(runs, 1);
    // The modified recording leads to a single question, the one about clearing the data.
    EXPECT_EQ(prompts.questions, 1);
    CTransport& transport = window->Transport();
    EXPECT_EQ(transport.GetState(), STATE_STOPPED);
    EXPECT_EQ(transport.GetPosition(), 0.0);
    EXPECT_EQ(transport.GetLength(), 61.25);
    // A length of 61.25 s gives a slider maximum of 61, and a page step of 61 / 10 = 6 in whole
    // numbers.
    EXPECT_EQ(window->Slider().maximum(), 61);
    EXPECT_EQ(window->Slider().value(), 0);
    EXPECT_EQ(window->Slider().pageStep(), 6); // a tenth of the recording
    // The imported data counts as a fresh, untitled recording with no file name and no unsaved
    // changes.
    EXPECT_FALSE(window->IsModified());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velorin - untitled.ser"));
    EXPECT_TRUE(window->Documents().GetFileName().isEmpty());
    const std::vector<Rec> stored = ReadAll(Working());
    ASSERT_EQ(stored.size(), imported.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].time, imported[i].time);
        EXPECT_EQ(stored[i].data, imported[i].data);
    }
    // With a length above zero, Play and Export become available.
    window->UpdateCommandStates();
    EXPECT_TRUE(window->Action(ID_PLAY)->isEnabled());
    EXPECT_TRUE(window->Action(ID_FILE_EXPORT)->isEnabled());
}

TEST_F(DataCommandsTest, DeclinedOrCancelledImport)
{
    int runs = 0;
    window->DataCommands().SetImportRunner([&](QWidget*, SerialFileOps*, double& length) {
        ++runs;
        length = 99.0; // ignored: the wizard was cancelled
        return false;
    });

    // No to the clear-data question: no wizard, the recording as it was.
    FillRecording();
    // After No, nothing changes: the same length, position, modified flag and two records.
    prompts.answer = IUserPrompts::Answer::No;
    EXPECT_TRUE(window->RunCommand(ID_FILE_IMPORT));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(window->Transport().GetLength(), 30.0);
    EXPECT_EQ(window->Transport().GetPosition(), 12.0);
    EXPECT_TRUE(window->IsModified());
    EXPECT_EQ(ReadAll(Working()).size(), 2u);

    // Yes, then Cancel in the wizard: an empty recording.
    prompts.answer = IUserPrompts::Answer::Yes;
    // After Yes the data is already cleared, so cancelling the wizard leaves an empty recording
    // rather than the old one.
    EXPECT_TRUE(window->RunCommand(ID_FILE_IMPORT));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(window->Transport().GetState(), STATE_STOPPED);
    EXPECT_EQ(window->Transport().GetLength(), 0.0);
    EXPECT_EQ(window->Transport().GetPosition(), 0.0);
    EXPECT_FALSE(window->IsModified());
    EXPECT_TRUE(ReadAll(Working()).empty());
    window->UpdateCommandStates();
    EXPECT_FALSE(window->Action(ID_FILE_EXPORT)->isEnabled());

    // A wizard that failed part way (a plugin that stopped) leaves no half-imported records.
    window->DataCommands().SetImportRunner([&](QWidget*, SerialFileOps* ops, double&) {
        ++runs;
        SerialRecord record {};
        record.time = 1.0;
        record.count = 1;
        ops->write(ops, &record);
        return false;
    });
    EXPECT_TRUE(window->RunCommand(ID_FILE_IMPORT));
    EXPECT_EQ(runs, 2);
    // The record written before the runner gave up is gone as well.
    EXPECT_EQ(window->Transport().GetLength(), 0.0);
    EXPECT_FALSE(window->IsModified());
    EXPECT_TRUE(ReadAll(Working()).empty());

    // Not while playing or recording.
    window->Transport().SetState(STATE_RECORDING);
    // A refused command returns false and never reaches the runner.
    EXPECT_FALSE(window->RunCommand(ID_FILE_IMPORT));
    EXPECT_EQ(runs, 2);
}

TEST_F(DataCommandsTest, ExportNeedsARecordingAndLeavesItAsItWas)
{
    int runs = 0;
    std::vector<Rec> handedOver;
    // The export runner gets the working temp file itself rather than its ops.
    window->DataCommands().SetExportRunner([&](QWidget* parent, CVelorinTempFile& working) {
        ++runs;
        EXPECT_EQ(parent, window.get());
        ExpectWindowHeldOff();
        handedOver = ReadAll(working.GetOps());
    });

    // Length 0 right after New.
    window->UpdateCommandStates();
    EXPECT_FALSE(window->Action(ID_FILE_EXPORT)->isEnabled());
    // With the command disabled, RunCommand refuses it.
    EXPECT_FALSE(window->RunCommand(ID_FILE_EXPORT));

    FillRecording();
    EXPECT_TRUE(window->Action(ID_FILE_EXPORT)->isEnabled());
    window->Transport().SetState(STATE_PLAYING);
    // Export is refused while playing, just as Import is while recording.
    EXPECT_FALSE(window->RunCommand(ID_FILE_EXPORT));
    window->Transport().SetState(STATE_STOPPED);
    EXPECT_EQ(runs, 0);

    // The title is kept so the test can show that Export does not touch the document's name or its
    // modified mark.
    const QString title = window->windowTitle();
    EXPECT_TRUE(window->RunCommand(ID_FILE_EXPORT));
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(handedOver.size(), 2u);
    // The wizard sees the working file's contents as they stand, including the first record
    // written by FillRecording.
    EXPECT_EQ(handedOver[0].data, "old");
    EXPECT_EQ(window->Transport().GetState(), STATE_STOPPED);
    EXPECT_EQ(window->Transport().GetLength(), 30.0);
    EXPECT_EQ(window->Transport().GetPosition(), 12.0);
    EXPECT_TRUE(window->IsModified());
    EXPECT_EQ(window->windowTitle(), title);
    // Unlike Import, Export asks no question.
    EXPECT_EQ(prompts.questions, 0);
}

// Runs `drive` on the wizard once it is up and modal.
template <typename Wizard, typename Drive> void WhenWizardOpens(Drive drive)
{
    // The zero-delay timer fires only once the event loop runs, which here means inside the
    // wizard's modal loop, so activeModalWidget is the wizard. The ASSERT returns only from this
    // lambda.
    QTimer::singleShot(0, [drive]() {
        auto* wizard = qobject_cast<Wizard*>(QApplication::activeModalWidget());
        ASSERT_NE(wizard, nullptr);
        drive(*wizard);
    });
}

// The real wizards from the menu: raw bytes in at 100 bytes a second, and the same bytes out.
TEST_F(DataCommandsTest, RealWizardsImportAndExportRawData)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    // The test expects these 25 bytes to come back as three data records holding them between
    // them, followed by an empty record, with a length of 0.2 s.
    const QByteArray bytes("0123456789abcdefghijklmno"); // 25 bytes
    {
        QFile file(in);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    window->show();

    // Scheduled before the trigger, because trigger blocks until the modal wizard closes.
    WhenWizardOpens<CImportDataDlg>([&](CImportDataDlg& wizard) {
        wizard.Page1()->FileEdit()->setText(in);
        wizard.NextButton()->click();
        auto* rates = qobject_cast<CRawDataPage*>(wizard.OptionsPage());
        ASSERT_NE(rates, nullptr);
        rates->RateEdit()->setText(QStringLiteral("100"));
        wizard.NextButton()->click();
        // The third Next press is Finish.
        wizard.NextButton()->click(); // Finish
    });
    window->Action(ID_FILE_IMPORT)->trigger();
    // No modal widget remains once the wizard is done.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_NEAR(window->Transport().GetLength(), 0.2, 1e-9);
    const std::vector<Rec> records = ReadAll(Working());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].data.size() + records[1].data.size() + records[2].data.size(), 25u);
    EXPECT_TRUE(records[3].data.empty());

    WhenWizardOpens<CExportDataDlg>([&](CExportDataDlg& wizard) {
        wizard.Page1()->FileEdit()->setText(out);
        wizard.NextButton()->click();
        // The export pages keep their defaults; the third press finishes.
        wizard.NextButton()->click();
        wizard.NextButton()->click();
    });
    window->Action(ID_FILE_EXPORT)->trigger();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes written out are exactly the bytes read in.
    EXPECT_EQ(file.readAll(), bytes);
    // Exporting leaves the recording's length as it was.
    EXPECT_NEAR(window->Transport().GetLength(), 0.2, 1e-9);
}

} // namespace
