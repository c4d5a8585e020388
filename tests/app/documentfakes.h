#pragma once

#include "documents.h"
#include "transport.h"
#include "userprompts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <string>
#include <vector>

// Stand-ins for the main window around the document commands: a port that only counts
// requests, a view that records what it was told, and prompts that answer from a script.

class FakePort : public ITransportPort {
public:
    bool RequestOpen(const QString&, int, int, int, int) override
    {
        ++opens;
        return true;
    }
    void RequestClose() override { ++closes; }
    size_t Write(const unsigned char*, size_t length) override { return length; }
    bool Read(unsigned char*, size_t, size_t& got) override
    {
        got = 0;
        return false;
    }
    QString GetErrorText() override { return QString(); }

    int opens = 0;
    int closes = 0;
};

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

// A .ser record as the file stores it, built here byte by byte.
inline QByteArray SerRecord(unsigned hundredths, const std::string& data)
{
    QByteArray b;
    b.append('\x53').append('\x01');
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((hundredths >> (8 * i)) & 0xff));
    b.append(static_cast<char>(data.size()));
    b.append(data.data(), static_cast<int>(data.size()));
    b.append('\x0a');
    return b;
}
