/*
 * Draws a recording's byte activity as bars, one slice per pixel column, with marker notches and a
 * position line, and turns left clicks or drags into seek requests. SetActivity and resizeEvent
 * rebuild the slices through Recompute; paintEvent only reads them. XOf and TimeAt convert between
 * seconds and columns inside the plot rectangle, which is the widget minus a one-pixel frame.
 */
#include "activitytimeline.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr int STRIP_HEIGHT = 22;
constexpr int FRAME = 1;
}

CActivityTimeline::CActivityTimeline(QWidget* parent)
    : QWidget(parent)
{
    setToolTip(QStringLiteral("Activity over the recording; click to move the position there when stopped"));
    setMinimumHeight(STRIP_HEIGHT);
}

QSize CActivityTimeline::sizeHint() const
{
    return QSize(200, STRIP_HEIGHT);
}

QRect CActivityTimeline::PlotRect() const
{
    return rect().adjusted(FRAME, FRAME, -FRAME, -FRAME);
}

void CActivityTimeline::SetActivity(const CActivityHistogram& activity, double duration)
{
    m_activity = activity;
    // A NaN, infinite or negative length becomes 0, which draws no bars, markers or position line
    // and blocks seeking.
    m_duration = std::isfinite(duration) ? std::max(duration, 0.0) : 0.0;
    Recompute();
    update();
}

void CActivityTimeline::ClearActivity()
{
    SetActivity(CActivityHistogram(), 0.0);
}

void CActivityTimeline::SetPosition(double seconds)
{
    // Skips the repaint when the position is unchanged.
    if (seconds == m_position)
        return;
    m_position = seconds;
    update();
}

void CActivityTimeline::Recompute()
{
    const int width = std::max(PlotRect().width(), 0);
    // Without a length the slices are all zero, still one per column, so Slices() keeps the plot's
    // width.
    m_slices = m_duration > 0.0 ? m_activity.Slices(static_cast<size_t>(width), m_duration)
                                : std::vector<uint64_t>(static_cast<size_t>(width), 0);
}

double CActivityTimeline::TimeAt(int x) const
{
    const QRect plot = PlotRect();
    if (plot.width() <= 0)
        return 0.0;
    // Clamped so that a drag past either end seeks to 0 or to the full length. For example, with
    // the plot at left 1 and width 198, x = 100 gives half the duration.
    const double fraction = std::clamp(static_cast<double>(x - plot.left()) / plot.width(), 0.0, 1.0);
    return fraction * m_duration;
}

void CActivityTimeline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Base));
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const QRect plot = PlotRect();
    const uint64_t peak = m_slices.empty() ? 0 : *std::max_element(m_slices.begin(), m_slices.end());
    if (peak > 0) {
        // Square root, so a quiet stretch stays visible beside a burst.
        const double scale = plot.height() / std::sqrt(static_cast<double>(peak));
        const QColor bar = pal.color(QPalette::Highlight);
        for (size_t i = 0; i < m_slices.size(); ++i) {
            if (m_slices[i] == 0)
                continue;
            // At least one pixel, so every slice with bytes shows.
            const int height = std::max(
                1, static_cast<int>(std::lround(std::sqrt(static_cast<double>(m_slices[i])) * scale)));
            painter.fillRect(plot.left() + static_cast<int>(i), plot.bottom() + 1 - height, 1, height, bar);
        }
    }
    if (m_duration > 0.0) {
        // A marker is a notch hanging from the top edge, in the colour of links, so that it
        // stands apart from the bars and from the position line.
        const QColor notch = pal.color(QPalette::Link);
        for (const double time : m_markers) {
            const int x = XOf(time);
            painter.fillRect(x - 1, plot.top(), 3, std::max(3, plot.height() / 3), notch);
        }
        painter.setPen(pal.color(QPalette::Text));
        const int x = XOf(m_position);
        painter.drawLine(x, plot.top(), x, plot.bottom());
    }
}

void CActivityTimeline::SetMarkers(std::vector<double> times)
{
    if (times == m_markers)
        return;
    m_markers = std::move(times);
    update();
}

int CActivityTimeline::XOf(double seconds) const
{
    const QRect plot = PlotRect();
    const double fraction = m_duration > 0.0 ? std::clamp(seconds / m_duration, 0.0, 1.0) : 0.0;
    // Uses width - 1 so that the full length lands on the plot's last column rather than just past
    // it.
    return plot.left() + static_cast<int>(std::lround(fraction * (plot.width() - 1)));
}

void CActivityTimeline::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Slices are per pixel column, so a new width needs new slices.
    Recompute();
}

void CActivityTimeline::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_seekEnabled && m_duration > 0.0)
        emit SeekRequested(TimeAt(event->position().toPoint().x()));
}

void CActivityTimeline::mouseMoveEvent(QMouseEvent* event)
{
    // buttons() rather than button(): a move event carries no button of its own, only the ones
    // held.
    if ((event->buttons() & Qt::LeftButton) && m_seekEnabled && m_duration > 0.0)
        emit SeekRequested(TimeAt(event->position().toPoint().x()));
}
