#pragma once

#include "activityhistogram.h"

#include <QWidget>

// A strip showing how many bytes fall in each time slice of the whole recording, as bars, with
// the position as a line across them and the recording's markers as notches along its top. A click or drag on
// it asks for that time when seeking is allowed. It only draws: the bytes come from the record index, built
// elsewhere.
class CActivityTimeline : public QWidget {
    Q_OBJECT

public:
    explicit CActivityTimeline(QWidget* parent = nullptr);

    // The recording's activity and its length; an empty histogram or a length of 0 draws none.
    void SetActivity(const CActivityHistogram& activity, double duration);
    void ClearActivity();
    void SetPosition(double seconds);
    double GetPosition() const { return m_position; }
    double GetDuration() const { return m_duration; }
    // The times of the recording's markers.
    void SetMarkers(std::vector<double> times);
    const std::vector<double>& GetMarkers() const { return m_markers; }
    // The pixel column of `seconds` on the strip.
    int XOf(double seconds) const;
    // Seeking is allowed only while the transport is stopped.
    void SetSeekEnabled(bool enabled) { m_seekEnabled = enabled; }

    // The time under a point of the strip.
    double TimeAt(int x) const;
    // The bytes of each slice as last drawn, one slice per pixel column.
    const std::vector<uint64_t>& Slices() const { return m_slices; }

    QSize sizeHint() const override;

signals:
    void SeekRequested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void Recompute();
    QRect PlotRect() const;

    CActivityHistogram m_activity;
    double m_duration = 0.0;
    double m_position = 0.0;
    bool m_seekEnabled = false;
    std::vector<uint64_t> m_slices;
    std::vector<double> m_markers;
};
