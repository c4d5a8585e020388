/*
 * Checks CUserPrompts, which puts up the program's questions, file dialogs and error boxes. Each
 * blocking call is answered from code: a polling timer finds the modal window the call opened and
 * acts on it. Every check arms WhenModalShows before making the call, because the dialog's own
 * event loop is what fires that timer. The values captured inside the handler are read only after
 * the call returns. Error boxes differ from the rest: they do not block, so they are inspected
 * straight after ShowError.
 */
#include "userprompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// Runs `act` on the modal window once it is up.
template <class Modal> void WhenModalShows(std::function<void(Modal*)> act)
{
    // The timer has no parent and lives until a modal of the wanted type appears, so it must be
    // armed before the blocking call whose loop will run it.
    auto* poll = new QTimer;
    // Using the timer as context object ties the connection to its lifetime, so the lambda never
    // runs after the timer is deleted.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act]() {
        if (auto* modal = qobject_cast<Modal*>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs, so a later tick cannot find the same window again while
            // `act` is still closing it.
            poll->stop();
            // Deleted later rather than at once, because this code is running inside the timer's
            // own timeout signal.
            poll->deleteLater();
            act(modal);
        }
    });
    // qobject_cast gives null for a modal of another type, so the timer keeps waiting instead of
    // acting on the wrong window.
    poll->start(10);
}

TEST(UserPrompts, QuestionsAreWarningsCaptionedVelorin)
{
    CUserPrompts prompts;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Ask returns only after this click ends the box's loop, so every captured value is set before
    // the expectations below read it.
    WhenModalShows<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::No)->click();
    });
    // The question is passed with CR LF and expected back with a single LF in the box.
    EXPECT_EQ(prompts.Ask("First line.\r\nSecond line?"), IUserPrompts::Answer::No);
    EXPECT_EQ(caption, "Velorin");
    EXPECT_EQ(text, "First line.\nSecond line?");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);

    WhenModalShows<QMessageBox>([&](QMessageBox* box) {
        buttons = box->standardButtons();
        // With the Cancel button requested, dismissing the box is expected to give Cancel rather
        // than No.
        box->reject(); // Escape
    });
    EXPECT_EQ(prompts.Ask("Save?", true), IUserPrompts::Answer::Cancel);
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);

    WhenModalShows<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(prompts.Ask("Save?", true), IUserPrompts::Answer::Yes);
}

TEST(UserPrompts, FileDialogsOfferBothFormatsAndSaveAddsTheChosenExtension)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CUserPrompts prompts;
    QStringList filters;
    // No filter is chosen here, so the first entry of the list decides the extension added to the
    // name.
    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->setDirectory(dir.path());
        dialog->selectFile(dir.path() + "/take two");
        // QFileDialog declares accept() protected; calling it through QDialog still reaches the
        // file dialog's override by virtual dispatch.
        static_cast<QDialog*>(dialog)->accept(); // as the Save button does
    });
    // The name had no extension, so the first filter's one is expected after the name with its
    // space kept.
    EXPECT_EQ(prompts.GetSaveFileName(QString()), dir.path() + "/take two.velorin");
    EXPECT_EQ(
        filters, QStringList({ "Velorin Recordings (*.velorin)", "Serial Files (*.ser)", "All Files (*)" }));

    // The older format chosen from the list of types.
    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        dialog->setDirectory(dir.path());
        dialog->selectNameFilter("Serial Files (*.ser)");
        // Emitting filterSelected besides selecting the filter delivers the choice the way a
        // user's pick does, so code listening to the signal learns the type.
        emit dialog->filterSelected("Serial Files (*.ser)");
        dialog->selectFile(dir.path() + "/take three");
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(prompts.GetSaveFileName(QString()), dir.path() + "/take three.ser");

    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->reject();
    });
    // A cancelled dialog yields an empty name. The open dialog's list starts with one entry
    // covering both extensions.
    EXPECT_TRUE(prompts.GetOpenFileName().isEmpty());
    EXPECT_EQ(filters,
        QStringList({ "Recordings (*.velorin *.ser)", "Velorin Recordings (*.velorin)",
            "Serial Files (*.ser)", "All Files (*)" }));
}

// The file dialogs start in the folder last chosen in them, not in the working directory.
TEST(UserPrompts, FileDialogsStartInTheLastFolder)
{
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    CUserPrompts prompts;
    prompts.SetLastFolder(first.path());
    QString startedIn;
    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        startedIn = dialog->directory().absolutePath();
        dialog->reject();
    });
    EXPECT_TRUE(prompts.GetOpenFileName().isEmpty());
    EXPECT_EQ(startedIn, QDir(first.path()).absolutePath());
    // Cancelling keeps the stored text exactly as given, not even turned absolute.
    EXPECT_EQ(prompts.GetLastFolder(), first.path()) << "a cancelled dialog changes nothing";

    // A file saved in another folder: the next dialog starts there.
    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        dialog->setDirectory(second.path());
        dialog->selectFile(second.path() + "/take.ser");
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(prompts.GetSaveFileName(QString()), second.path() + "/take.ser");
    // After a save the stored folder is that of the chosen file, in absolute form.
    EXPECT_EQ(prompts.GetLastFolder(), QDir(second.path()).absolutePath());
    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        startedIn = dialog->directory().absolutePath();
        dialog->reject();
    });
    prompts.GetOpenFileName();
    EXPECT_EQ(startedIn, QDir(second.path()).absolutePath());

    // A folder that is gone is no place to start.
    prompts.SetLastFolder(first.path() + "/gone");
    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        startedIn = dialog->directory().absolutePath();
        dialog->reject();
    });
    prompts.GetOpenFileName();
    // Only the vanished folder is ruled out; where the dialog starts instead is left open.
    EXPECT_NE(startedIn, QDir(first.path() + "/gone").absolutePath());
}

// An error shows in full without waiting for OK; one that comes while it shows joins it.
TEST(UserPrompts, ErrorsShowInFullWithoutWaiting)
{
    QWidget owner;
    owner.show();
    CUserPrompts prompts(&owner);
    const QString text
        = "Cannot open file: /a/rather/long/path/to/a/folder/with/the/secret.ser: Permission denied";
    prompts.ShowError(text); // returns at once
    // ErrorBox gives the box that is still open, or null when none shows.
    QMessageBox* box = prompts.ErrorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "Velorin");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), text);
    // A second error while the box is open reuses it: same pointer, text joined after a blank
    // line.
    prompts.ShowError("Port lost");
    EXPECT_EQ(prompts.ErrorBox(), box);
    EXPECT_EQ(box->text(), text + "\n\nPort lost");
    box->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
    // The box was queued with deleteLater; processEvents at this loop level does not destroy it,
    // so the deferred deletes are sent explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(prompts.ErrorBox(), nullptr);
    // With the old box gone, the next error opens a new one holding only its own text.
    prompts.ShowError("Again");
    ASSERT_NE(prompts.ErrorBox(), nullptr);
    EXPECT_EQ(prompts.ErrorBox()->text(), "Again");
    prompts.ErrorBox()->close();
}

} // namespace
