#pragma once

#include <QPointer>
#include <QString>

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

    // The file dialogs for .ser files; an empty result means the user cancelled.
    virtual QString GetOpenFileName() = 0;
    virtual QString GetSaveFileName(const QString& suggested) = 0;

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
};

// The real questions and file dialogs, as modal windows over `parent`.
class CUserPrompts : public IUserPrompts {
public:
    explicit CUserPrompts(QWidget* parent = nullptr);

    Answer Ask(const QString& text, bool withCancel = false) override;
    RecoveryAnswer AskRecovery(const QString& text) override;
    QString GetOpenFileName() override;
    QString GetSaveFileName(const QString& suggested) override;
    bool GetStretchFactor(double& factor) override;
    bool GetSegment(double length, double& start, double& end) override;

private:
    QPointer<QWidget> m_parent;
};
