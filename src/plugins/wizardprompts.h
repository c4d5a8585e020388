#pragma once

#include <QString>

class QWidget;

// The import and export wizards show their errors and file dialogs through this class, so that
// tests can answer them without a modal window. The base class is the real thing.
class CWizardPrompts {
public:
    virtual ~CWizardPrompts() = default;

    // A plain message box: the program's name as caption, an OK button, no icon.
    virtual void ShowError(QWidget* parent, const QString& text);
    // File dialogs over all files; an empty result means the user cancelled. The open dialog takes
    // existing files only; the save dialog asks before replacing a file.
    virtual QString GetOpenFileName(QWidget* parent, const QString& initial);
    virtual QString GetSaveFileName(QWidget* parent, const QString& initial);

    static CWizardPrompts* Default();
};
