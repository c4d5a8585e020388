#include "userprompts.h"

#include "extractsegmentdlg.h"
#include "stretchtimedlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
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

// A folder that is gone (an unplugged stick) leaves the dialog where it would start anyway.
void StartIn(QFileDialog& dialog, const QString& folder)
{
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        dialog.setDirectory(folder);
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

void CUserPrompts::ShowError(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Errors that come while one is still shown join it, so none hides another.
    if (m_errorBox != nullptr) {
        m_errorBox->setText(m_errorBox->text() + QStringLiteral("\n\n") + shown);
        return;
    }
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Velorin"), shown, QMessageBox::Ok, m_parent.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // A path or a reason is worth copying into a report.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorBox = box;
    // A file named on the command line fails before the window is shown: the message waits
    // for it, so that it does not end up behind it.
    if (m_parent != nullptr && !m_parent->isVisible())
        QTimer::singleShot(0, box, [box]() { box->show(); });
    else
        box->show();
}

QString CUserPrompts::GetOpenFileName()
{
    QFileDialog dialog(m_parent.data(), QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(OpenFileFilters());
    StartIn(dialog, m_lastFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return Chosen(dialog);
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
    StartIn(dialog, m_lastFolder);
    // A suggestion with a folder of its own (the document's file) starts there instead.
    if (!suggested.isEmpty())
        dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return Chosen(dialog);
}

QString CUserPrompts::Chosen(const QFileDialog& dialog)
{
    QString file = dialog.selectedFiles().constFirst();
    m_lastFolder = QFileInfo(file).absolutePath();
    return file;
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

bool CUserPrompts::GetMarkerText(double seconds, QString& text)
{
    bool ok = false;
    const QString label = QStringLiteral("Marker at %1 s:").arg(seconds, 0, 'f', 3);
    text = QInputDialog::getText(
        m_parent.data(), QStringLiteral("Velorin"), label, QLineEdit::Normal, QString(), &ok);
    return ok;
}
