/*
 * Gives the document command tests a view and a prompt object to hand to CTransport and
 * CDocuments. FakeView keeps the last LCD and status text, appends every temporary status and
 * progress text, and counts pumps, recent-list changes and end requests, so a test can read
 * afterwards what the commands showed. ScriptedPrompts answers each question and file dialog from
 * queues the test fills beforehand, front first. It also logs every question, and for Ask whether
 * Cancel was offered.
 */
#pragma once

#include "documents.h"
#include "fakeport.h"
#include "serbytes.h"
#include "transport.h"
#include "userprompts.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

// Stand-ins for the main window around the document commands: a port that only counts
// requests, a view that records what it was told, and prompts that answer from a script.

class FakeView : public ITransportView, public IDocumentView {
public:
    void SetLcdTime(double) override { }
    void SetLcdPercent(unsigned) override { }
    void SetLcdText(const QString& text) override { lcdText = text; }
    void SetStatusText(const QString& text) override { statusText = text; }
    void SetStatusTempText(const QString& text) override { tempTexts.append(text); }
    void ShowStatusProgress(const QString& text) override { progress.append(text); }
    void SetSliderRange(int) override { }
    void SetSliderPosition(int) override { }
    void SetSliderScale(int, int, int) override { }
    bool IsModified() const override { return modified; }
    void SetModified(bool flag) override { modified = flag; }
    void EndProgram() override { ++endProgram; }
    // Keeps both the current state and every call in order, so a test can check that the window
    // was disabled and then enabled again.
    void EnableMainWindow(bool enable) override
    {
        enabled = enable;
        enableCalls.push_back(enable);
    }
    void PumpEvents() override { ++pumps; }
    void RecentFilesChanged() override { ++recentChanges; }

    QString LastTempText() const { return tempTexts.isEmpty() ? QString() : tempTexts.last(); }

    bool modified = false;
    bool enabled = true;
    std::vector<bool> enableCalls;
    QString statusText;
    QString lcdText;
    QStringList tempTexts;
    QStringList progress;
    int pumps = 0;
    int recentChanges = 0;
    int endProgram = 0;
};

class ScriptedPrompts : public IUserPrompts {
public:
    // Once the queued answers run out, every further question is answered No.
    Answer Ask(const QString& text, bool withCancel) override
    {
        questions.append(text);
        cancelOffered.push_back(withCancel);
        if (answers.empty())
            return Answer::No;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    // Recovery questions go into the same questions list, but nothing is added to cancelOffered
    // for them, so that list can be shorter than questions.
    RecoveryAnswer AskRecovery(const QString& text) override
    {
        questions.append(text);
        if (recoveryAnswers.empty())
            return RecoveryAnswer::Keep;
        const RecoveryAnswer a = recoveryAnswers.front();
        recoveryAnswers.pop_front();
        return a;
    }
    QString GetOpenFileName() override
    {
        ++openDialogs;
        return Next(openPaths);
    }
    QString GetSaveFileName(const QString&) override
    {
        ++saveDialogs;
        return Next(savePaths);
    }

    std::deque<Answer> answers;
    std::deque<RecoveryAnswer> recoveryAnswers; // none left: Keep
    std::deque<QString> openPaths; // an empty entry, or none left, is a cancelled dialog
    std::deque<QString> savePaths;
    QStringList questions;
    std::vector<bool> cancelOffered;
    int openDialogs = 0;
    int saveDialogs = 0;

private:
    static QString Next(std::deque<QString>& paths)
    {
        if (paths.empty())
            return QString();
        QString p = paths.front();
        paths.pop_front();
        return p;
    }
};
