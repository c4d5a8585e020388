#pragma once

#include "progressmeter.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class IClock;
class QLabel;

// The last page of both wizards: one line of text, the prompt to press Finish and, while records
// are copied, the progress text: a spinner, or the percentage done and the time left once the
// wizard has said how to measure the copy.
class CDataPage3 : public QWidget {
    Q_OBJECT
public:
    ~CDataPage3() override;

    QLabel* TextLabel() const { return m_text; }

    // The next copy is measured: `done` tells how many of `total` bytes it has read. Kept until
    // that copy ends; `clock` may be null for the steady clock.
    void MeasureNextCopy(int64_t total, std::function<int64_t()> done, IClock* clock = nullptr);

protected:
    CDataPage3(QWidget* parent, const QString& prompt, const char* objectName);

    // Shows `first` and starts counting records; the steps show `text` with the progress.
    void StartProgress(const QString& first, const QString& text);
    // Counts one record; every 1001 records lets waiting events through and shows the progress.
    void CountRecord();
    void EndProgress();

private:
    QLabel* m_text;
    std::unique_ptr<CCopyProgress> m_progress;
    int64_t m_total = 0;
    std::function<int64_t()> m_done;
    IClock* m_clock = nullptr;
};
