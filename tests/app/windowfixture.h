#pragma once

#include "userprompts.h"
#include "velorindlg.h"

#include <gtest/gtest.h>

#include <memory>

// Answers every question with a fixed answer and counts them; file dialogs are cancelled.
class CountingPrompts : public IUserPrompts {
public:
    explicit CountingPrompts(Answer fixed = Answer::No)
        : answer(fixed)
    {
    }
    Answer Ask(const QString&, bool) override
    {
        ++questions;
        return answer;
    }
    QString GetOpenFileName() override { return QString(); }
    QString GetSaveFileName(const QString&) override { return QString(); }
    void ShowError(const QString& text) override { errors.append(text); }

    Answer answer;
    int questions = 0;
    QStringList errors;
};

// The main window over a new, untitled document.
class WindowFixture : public ::testing::Test {
protected:
    explicit WindowFixture(IUserPrompts::Answer answer = IUserPrompts::Answer::No)
        : prompts(answer)
    {
    }
    void SetUp() override
    {
        window = std::make_unique<CVelorinDlg>(&prompts);
        window->Documents().NewDocument();
    }

    CountingPrompts prompts;
    std::unique_ptr<CVelorinDlg> window;
};
