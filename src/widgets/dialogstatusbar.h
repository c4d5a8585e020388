#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>

// The one-line status strip of the main window. A permanent text stays until replaced; a
// temporary text (menu help, completion and error messages) covers it for two to three
// seconds, then the permanent text comes back by itself.
class CDialogStatusBar : public QLabel {
    Q_OBJECT

public:
    static constexpr int STATUS_TIMER_ID = 102;
    static constexpr int STATUS_TIMER_PERIOD_MS = 1000;
    // Ticks a temporary text stays up: it goes on the third tick after it was set.
    static constexpr int TEMP_TEXT_TICKS = 3;

    explicit CDialogStatusBar(QWidget* parent = nullptr);
    ~CDialogStatusBar() override;

    bool SetText(const QString& text);
    // An empty text shows the permanent text, and still restarts the countdown.
    bool SetTempText(const QString& text);

    const QString& GetPermanentText() const { return m_text; }
    int GetCountdown() const { return m_countdown; }

    // One tick of the 1000 ms timer; public so a test can move time by hand.
    void OnTimer();
    QTimer& Timer() { return m_timer; }

private:
    QString m_text;
    int m_countdown = 0;
    QTimer m_timer;
};
