#include "userprompts.h"

#include "extractsegmentdlg.h"
#include "stretchtimedlg.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace {

QStringList SerialFileFilters()
{
    return { QStringLiteral("Serial Files (*.ser)"), QStringLiteral("All Files (*)") };
}

} // namespace

CUserPrompts::CUserPrompts(QWidget* parent)
    : m_parent(parent)
{
}

IUserPrompts::Answer CUserPrompts::Ask(const QString& text, bool withCancel)
{
    // The program's questions are written with CR LF line breaks; a label wants plain LF.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel)
        buttons |= QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velorin"), shown, buttons, m_parent.data());
    box.setDefaultButton(QMessageBox::Yes);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        // Escape or the close box: a cancel where there is one, otherwise a no.
        return withCancel ? Answer::Cancel : Answer::No;
    }
}

IUserPrompts::RecoveryAnswer CUserPrompts::AskRecovery(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Velorin"), shown, QMessageBox::NoButton, m_parent.data());
    QPushButton* open = box.addButton(QStringLiteral("Open it"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep it for later"), QMessageBox::RejectRole);
    QPushButton* discard = box.addButton(QStringLiteral("Discard it"), QMessageBox::DestructiveRole);
    box.setDefaultButton(open);
    // Escape, the close box and a signal that ends the question keep the recording.
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() == open)
        return RecoveryAnswer::Open;
    if (box.clickedButton() == discard)
        return RecoveryAnswer::Discard;
    return RecoveryAnswer::Keep;
}

QString CUserPrompts::GetOpenFileName()
{
    QFileDialog dialog(m_parent.data(), QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(SerialFileFilters());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString CUserPrompts::GetSaveFileName(const QString& suggested)
{
    QFileDialog dialog(m_parent.data(), QStringLiteral("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(SerialFileFilters());
    dialog.setDefaultSuffix(QStringLiteral("ser"));
    if (!suggested.isEmpty())
        dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

bool CUserPrompts::GetStretchFactor(double& factor)
{
    CStretchTimeDlg dialog(m_parent.data());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    factor = dialog.GetScale();
    return true;
}

bool CUserPrompts::GetSegment(double length, double& start, double& end)
{
    CExtractSegmentDlg dialog(m_parent.data());
    dialog.SetLength(length);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    start = dialog.GetStart();
    end = dialog.GetEnd();
    return true;
}
