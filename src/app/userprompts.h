#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

class QFileDialog;
class QWidget;

// Every question and file dialog of the main window goes through this interface, so that the
// commands can be driven by tests that answer without a modal window. CUserPrompts is the real
// one (message boxes and file dialogs); tests give their own.
class IUserPrompts {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~IUserPrompts() = default;

    // A question with the caption "Velorin" and the warning icon: Yes/No, or Yes/No/Cancel.
    virtual Answer Ask(const QString& text, bool withCancel = false) = 0;

    // The question about a recording recovered at start-up: open it now, keep it for later (it
    // is offered again at the next start), or discard it. Closing the question keeps it; a
    // prompter without this question keeps it.
    enum class RecoveryAnswer { Open, Keep, Discard };
    virtual RecoveryAnswer AskRecovery(const QString& text)
    {
        (void)text;
        return RecoveryAnswer::Keep;
    }
    // An error that stopped what the user asked for, in full, with the caption "Velorin" and OK.
    // It does not wait for the answer, so whatever reported it carries on. A prompter without
    // a screen of its own shows nothing.
    virtual void ShowError(const QString& text) { (void)text; }

    // The file dialogs for .ser files; an empty result means the user cancelled.
    virtual QString GetOpenFileName() = 0;
    virtual QString GetSaveFileName(const QString& suggested) = 0;
    // The folder the file dialogs start in: the one last chosen in them, kept between runs.
    virtual QString GetLastFolder() const { return QString(); }
    virtual void SetLastFolder(const QString& folder) { (void)folder; }

    // The timing tools' dialogs ("Stretch/Compress time", "Extract Segment"); false when the
    // user cancelled. A prompter without them cancels.
    virtual bool GetStretchFactor(double& factor)
    {
        (void)factor;
        return false;
    }
    virtual bool GetSegment(double length, double& start, double& end)
    {
        (void)length, (void)start, (void)end;
        return false;
    }
    // The text of a new marker at `seconds`; false when the user cancelled. A prompter without
    // it cancels.
    virtual bool GetMarkerText(double seconds, QString& text)
    {
        (void)seconds, (void)text;
        return false;
    }
};

// The real questions and file dialogs, as modal windows over `parent`.
class CUserPrompts : public IUserPrompts {
public:
    explicit CUserPrompts(QWidget* parent = nullptr);

    Answer Ask(const QString& text, bool withCancel = false) override;
    RecoveryAnswer AskRecovery(const QString& text) override;
    void ShowError(const QString& text) override;
    QString GetOpenFileName() override;
    QString GetSaveFileName(const QString& suggested) override;
    QString GetLastFolder() const override { return m_lastFolder; }
    void SetLastFolder(const QString& folder) override { m_lastFolder = folder; }
    bool GetStretchFactor(double& factor) override;
    bool GetSegment(double length, double& start, double& end) override;
    bool GetMarkerText(double seconds, QString& text) override;

    // The error message still shown, or null.
    QMessageBox* ErrorBox() const { return m_errorBox.data(); }

private:
    // The chosen file; its folder is where the next dialog starts.
    QString Chosen(const QFileDialog& dialog);

    QPointer<QWidget> m_parent;
    QPointer<QMessageBox> m_errorBox;
    QString m_lastFolder;
};
