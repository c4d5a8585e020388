#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QString>

class QPainter;

// The LCD-style panel of the main window: the position as five large and two small
// seven-segment digits, a striped activity bar and one line of green text.
// The face has a fixed layout in pixels of the client area (inside the sunken edge); on a
// screen that scales logical pixels the layout stays in logical pixels and is drawn at the
// screen's own resolution.
class CLcdDisplay : public QFrame {
    Q_OBJECT

public:
    static const QColor LCD_FACE_COLOUR;
    static const QColor LCD_ON_COLOUR;
    static const QColor LCD_OFF_COLOUR;
    static const QColor LCD_TEXT_BACK_COLOUR;

    explicit CLcdDisplay(QWidget* parent = nullptr);
    ~CLcdDisplay() override;

    // Each setter repaints only when the shown value changes, so a 50 ms timer that passes
    // the same values costs nothing; SetText always repaints.
    bool SetTime(double seconds);
    bool SetPercent(int percent);
    bool SetText(const QString& text);
    // A short note at the right end of the text line (the playback speed when it is not 1x);
    // the text is cut before it. Repaints only when it changes.
    bool SetNote(const QString& note);

    double GetTime() const { return m_time; }
    int GetPercent() const { return m_percent; }
    const QString& GetText() const { return m_text; }
    const QString& GetNote() const { return m_note; }

    // Draws the whole face with (0, 0) at the top left of the client area.
    void DrawDisplay(QPainter* dc);

    // One digit in the cell from cell.left() to cell.left() + cell.width() and from cell.top()
    // to cell.top() + cell.height(); both far edges are drawn on.
    static void DrawDigit(QPainter* dc, const QRect& cell, const QColor& on, const QColor& off, int digit);

    // The striped bar in box, filled from the left for percent (low 8 bits); the stripes are
    // aligned to the painter's origin, not to the box.
    static void DrawBar(QPainter* dc, const QRect& box, const QColor& on, const QColor& off, int percent);

    void CreateBackBuffer();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double m_time = 0.0;
    int m_percent = 0;
    QImage m_bitmap;
    bool m_doubleBuffer = true;
    QString m_text;
    QString m_note;
};
