#include "userprompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// Runs `act` on the modal window once it is up.
template <class Modal> void WhenModalShows(std::function<void(Modal*)> act)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act]() {
        if (auto* modal = qobject_cast<Modal*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start(10);
}

TEST(UserPrompts, QuestionsAreWarningsCaptionedVelorin)
{
    CUserPrompts prompts;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    WhenModalShows<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(prompts.Ask("First line.\r\nSecond line?"), IUserPrompts::Answer::No);
    EXPECT_EQ(caption, "Velorin");
    EXPECT_EQ(text, "First line.\nSecond line?");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);

    WhenModalShows<QMessageBox>([&](QMessageBox* box) {
        buttons = box->standardButtons();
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
    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->setDirectory(dir.path());
        dialog->selectFile(dir.path() + "/take two");
        static_cast<QDialog*>(dialog)->accept(); // as the Save button does
    });
    EXPECT_EQ(prompts.GetSaveFileName(QString()), dir.path() + "/take two.velorin");
    EXPECT_EQ(
        filters, QStringList({ "Velorin Recordings (*.velorin)", "Serial Files (*.ser)", "All Files (*)" }));

    // The older format chosen from the list of types.
    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        dialog->setDirectory(dir.path());
        dialog->selectNameFilter("Serial Files (*.ser)");
        emit dialog->filterSelected("Serial Files (*.ser)");
        dialog->selectFile(dir.path() + "/take three");
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(prompts.GetSaveFileName(QString()), dir.path() + "/take three.ser");

    WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->reject();
    });
    EXPECT_TRUE(prompts.GetOpenFileName().isEmpty());
    EXPECT_EQ(filters,
        QStringList({ "Recordings (*.velorin *.ser)", "Velorin Recordings (*.velorin)",
            "Serial Files (*.ser)", "All Files (*)" }));
}

} // namespace
