/*
 * Carries out the real prompts with modal Qt dialogs, each filtered to all files. Default hands
 * out a single function-local static instance, made on first use, for callers that have no test
 * double to pass in its place.
 */
#include "wizardprompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {
const char* const ALL_FILES = "All Files (*)";
}

void CWizardPrompts::ShowError(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Velorin"), text, QMessageBox::Ok, parent);
    box.exec();
}

QString CWizardPrompts::GetOpenFileName(QWidget* parent, const QString& initial)
{
    return QFileDialog::getOpenFileName(parent, QString(), initial, QString::fromLatin1(ALL_FILES));
}

QString CWizardPrompts::GetSaveFileName(QWidget* parent, const QString& initial)
{
    return QFileDialog::getSaveFileName(parent, QString(), initial, QString::fromLatin1(ALL_FILES));
}

CWizardPrompts* CWizardPrompts::Default()
{
    static CWizardPrompts prompts;
    return &prompts;
}
