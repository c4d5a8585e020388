/*
 * Keeps a permanent text and shows temporary ones over it; a one-second timer, started in the
 * constructor, counts a temporary text down and restores the permanent text when the count reaches
 * zero.
 */
#include "dialogstatusbar.h"

#include <QSizePolicy>

CDialogStatusBar::CDialogStatusBar(QWidget* parent)
    : QLabel(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A long message is cut at the edge; it must never widen the main window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
    m_text = text();
    m_timer.setInterval(STATUS_TIMER_PERIOD_MS);
    connect(&m_timer, &QTimer::timeout, this, &CDialogStatusBar::OnTimer);
    m_timer.start();
}

CDialogStatusBar::~CDialogStatusBar() = default;

bool CDialogStatusBar::SetText(const QString& text)
{
    m_text = text;
    setText(m_text);
    return true;
}

bool CDialogStatusBar::SetTempText(const QString& text)
{
    setText(text.isEmpty() ? m_text : text);
    // Restarting the count gives each new temporary text its full time, even over an older one
    // still showing.
    m_countdown = TEMP_TEXT_TICKS;
    return true;
}

void CDialogStatusBar::OnTimer()
{
    if (m_countdown > 0) {
        --m_countdown;
        if (m_countdown == 0)
            setText(m_text);
    }
}
