#pragma once

#include <QWidget>

class QLabel;

// The last page of both wizards: one line of text, the prompt to press Finish and, while records
// are copied, the progress text with its spinner.
class CDataPage3 : public QWidget {
    Q_OBJECT
public:
    QLabel* TextLabel() const { return m_text; }

    // Records between two rounds of event processing and progress text.
    static constexpr int PROGRESS_INTERVAL = 1001;

protected:
    CDataPage3(QWidget* parent, const QString& prompt, const char* objectName);

    void StartProgress(const QString& text);
    // Counts one record; every PROGRESS_INTERVAL records lets waiting events through and turns
    // the spinner behind the given text.
    void CountRecord(const QString& text);

private:
    QLabel* m_text;
    int m_spinner = 0;
    int m_counter = 0;
};
