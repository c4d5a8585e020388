#include "userprompts.h"

#include "extractsegmentdlg.h"
#include "stretchtimedlg.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>

namespace {

const char* const VELORIN_FILTER = "Velorin Recordings (*.velorin)";
const char* const SER_FILTER = "Serial Files (*.ser)";

// Opening takes either format (the content tells which); saving offers both, .velorin first.
QStringList OpenFileFilters()
{
    return { QStringLiteral("Recordings (*.velorin *.ser)"), QString::fromLatin1(VELORIN_FILTER),
        QString::fromLatin1(SER_FILTER), QStringLiteral("All Files (*)") };
}

QStringList SaveFileFilters()
{
    return { QString::fromLatin1(VELORIN_FILTER), QString::fromLatin1(SER_FILTER),
        QStringLiteral("All Files (*)") };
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

QString CUserPrompts::GetOpenFileName()
{
    QFileDialog dialog(m_parent.data(), QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(OpenFileFilters());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString CUserPrompts::GetSaveFileName(const QString& suggested)
{
    QFileDialog dialog(m_parent.data(), QStringLiteral("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(SaveFileFilters());
    // A name typed without an extension gets the one of the chosen type.
    dialog.setDefaultSuffix(QStringLiteral("velorin"));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(
            filter == QLatin1String(SER_FILTER) ? QStringLiteral("ser") : QStringLiteral("velorin"));
    });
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
