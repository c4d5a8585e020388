#include "lcddisplay.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <climits>
#include <cmath>

const QColor CLcdDisplay::LCD_FACE_COLOUR(4, 0, 0);
const QColor CLcdDisplay::LCD_ON_COLOUR(0, 153, 0);
const QColor CLcdDisplay::LCD_OFF_COLOUR(51, 17, 17);
const QColor CLcdDisplay::LCD_TEXT_BACK_COLOUR(0, 0, 0);

namespace {

// The face's layout in client pixels.
const int LARGE_DIGIT_WIDTH = 22;
const int LARGE_DIGIT_HEIGHT = 36;
const int LARGE_DIGIT_STEP = 26;
const int SMALL_DIGIT_LEFT = 130;
const int SMALL_DIGIT_WIDTH = 14;
const int SMALL_DIGIT_HEIGHT = 18;
const int SMALL_DIGIT_STEP = 16;
const QRect BAR_BOX(QPoint(130, 22), QSize(31, 15));
const QPoint TEXT_ORIGIN(0, 38);
const int TEXT_PIXEL_HEIGHT = 14;
const int FACE_WIDTH = 162;
const int FACE_HEIGHT = 59;
// Between the text line and the note at its right end.
const int NOTE_GAP = 4;

// Truncates toward zero. A value no int can hold (a time of NaN, or so large that the scaled
// time overflows) gives INT_MIN, as the processor's own conversion does, instead of undefined
// behaviour; the rules then draw it like any other out-of-range digit.
int Trunc(double value)
{
    if (!(value > static_cast<double>(INT_MIN) - 1.0 && value < static_cast<double>(INT_MAX) + 1.0))
        return INT_MIN;
    return static_cast<int>(value);
}

int DigitOf(double value)
{
    return Trunc(std::fmod(value, 10.0));
}

void DrawSegment(QPainter* dc, const QPolygon& polygon, bool lit, const QColor& on, const QColor& off)
{
    const QColor& colour = lit ? on : off;
    dc->setPen(QPen(colour, 1));
    dc->setBrush(colour);
    dc->drawPolygon(polygon);
    // The raster engine may leave out a corner pixel of the outline; every vertex belongs to
    // the segment.
    dc->drawPoints(polygon);
}

} // namespace

CLcdDisplay::CLcdDisplay(QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    // Every paint covers the whole client area from the back buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);
    CreateBackBuffer();
}

CLcdDisplay::~CLcdDisplay() = default;

bool CLcdDisplay::SetTime(double seconds)
{
    if (seconds != m_time) {
        m_time = seconds;
        update();
    }
    return true;
}

bool CLcdDisplay::SetPercent(int percent)
{
    // Unsigned on purpose: a negative level shows a full bar.
    if (static_cast<unsigned>(percent) > 100u)
        percent = 100;
    if (percent != m_percent) {
        m_percent = percent;
        update();
    }
    return true;
}

bool CLcdDisplay::SetText(const QString& text)
{
    m_text = text;
    update();
    return true;
}

bool CLcdDisplay::SetNote(const QString& note)
{
    if (note != m_note) {
        m_note = note;
        update();
    }
    return true;
}

void CLcdDisplay::DrawDisplay(QPainter* dc)
{
    dc->fillRect(QRect(QPoint(0, 0), contentsRect().size()), LCD_FACE_COLOUR);

    // Digits are truncated, never rounded: 59.999 shows 00059.99.
    const int hundredths = DigitOf(m_time * 100.0);
    const int tenths = DigitOf(m_time * 10.0);
    int large[5];
    large[4] = DigitOf(m_time);
    double rest = m_time;
    for (int i = 3; i >= 0; --i) {
        rest /= 10.0;
        large[i] = DigitOf(rest);
    }

    for (int i = 0; i < 5; ++i) {
        const QRect cell(QPoint(i * LARGE_DIGIT_STEP, 0), QSize(LARGE_DIGIT_WIDTH, LARGE_DIGIT_HEIGHT));
        DrawDigit(dc, cell, LCD_ON_COLOUR, LCD_OFF_COLOUR, large[i]);
    }
    const int small[2] = { tenths, hundredths };
    for (int i = 0; i < 2; ++i) {
        const QRect cell(
            QPoint(SMALL_DIGIT_LEFT + i * SMALL_DIGIT_STEP, 0), QSize(SMALL_DIGIT_WIDTH, SMALL_DIGIT_HEIGHT));
        DrawDigit(dc, cell, LCD_ON_COLOUR, LCD_OFF_COLOUR, small[i]);
    }

    DrawBar(dc, BAR_BOX, LCD_ON_COLOUR, LCD_OFF_COLOUR, m_percent);

    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(TEXT_PIXEL_HEIGHT);
    font.setWeight(QFont::Normal);
    dc->save();
    dc->setFont(font);
    const QFontMetrics metrics(font, dc->device());
    dc->setPen(LCD_ON_COLOUR);
    int textRight = contentsRect().width();
    if (!m_note.isEmpty()) {
        const int noteWidth = metrics.horizontalAdvance(m_note);
        const QPoint noteOrigin(std::max(0, textRight - noteWidth), TEXT_ORIGIN.y());
        dc->fillRect(QRect(noteOrigin, QSize(noteWidth, metrics.height())), LCD_TEXT_BACK_COLOUR);
        dc->drawText(noteOrigin + QPoint(0, metrics.ascent()), m_note);
        textRight = noteOrigin.x() - NOTE_GAP;
    }
    // Opaque text: the text cell is black, unlike the face around it.
    dc->setClipRect(QRect(QPoint(0, TEXT_ORIGIN.y()), QPoint(textRight - 1, contentsRect().height())));
    dc->fillRect(
        QRect(TEXT_ORIGIN, QSize(metrics.horizontalAdvance(m_text), metrics.height())), LCD_TEXT_BACK_COLOUR);
    dc->drawText(TEXT_ORIGIN + QPoint(0, metrics.ascent()), m_text);
    dc->restore();
}

void CLcdDisplay::DrawDigit(QPainter* dc, const QRect& cell, const QColor& on, const QColor& off, int digit)
{
    const int l = cell.left();
    const int t = cell.top();
    const int r = cell.left() + cell.width();
    const int b = cell.top() + cell.height();
    const double h = b - t;
    const double thick = h / 12.0;
    const double mid = t + h / 2.0;
    const int t1 = Trunc(thick);
    const int t2 = Trunc(2.0 * thick);

    dc->save();
    dc->setRenderHint(QPainter::Antialiasing, false);

    DrawSegment(dc, QPolygon({ QPoint(l, t), QPoint(r, t), QPoint(r - t1, t + t1), QPoint(l + t1, t + t1) }),
        digit != 1 && digit != 4, on, off);
    DrawSegment(dc, QPolygon({ QPoint(l, b), QPoint(r, b), QPoint(r - t1, b - t1), QPoint(l + t1, b - t1) }),
        digit != 1 && digit != 4 && digit != 7 && digit != 9, on, off);
    DrawSegment(dc,
        QPolygon({ QPoint(l + t1, Trunc(mid)), QPoint(l + t2, Trunc(mid - thick / 2)),
            QPoint(r - t2, Trunc(mid - thick / 2)), QPoint(r - t1, Trunc(mid)),
            QPoint(r - t2, Trunc(mid + thick / 2)), QPoint(l + t2, Trunc(mid + thick / 2)) }),
        digit != 0 && digit != 1 && digit != 7, on, off);
    DrawSegment(dc,
        QPolygon({ QPoint(l, t + t1), QPoint(l + t1, t + t2), QPoint(l + t1, Trunc(mid - thick)),
            QPoint(l, Trunc(mid)) }),
        digit == 0 || (digit >= 4 && digit != 7), on, off);
    DrawSegment(dc,
        QPolygon({ QPoint(l, b - t1), QPoint(l + t1, b - t2), QPoint(l + t1, Trunc(mid + thick)),
            QPoint(l, Trunc(mid)) }),
        digit == 0 || digit == 2 || digit == 6 || digit == 8, on, off);
    DrawSegment(dc,
        QPolygon({ QPoint(r, t + t1), QPoint(r - t1, t + t2), QPoint(r - t1, Trunc(mid - thick)),
            QPoint(r, Trunc(mid)) }),
        digit != 5 && digit != 6, on, off);
    DrawSegment(dc,
        QPolygon({ QPoint(r, b - t1), QPoint(r - t1, b - t2), QPoint(r - t1, Trunc(mid + thick)),
            QPoint(r, Trunc(mid)) }),
        digit != 2, on, off);

    dc->restore();
}

void CLcdDisplay::DrawBar(QPainter* dc, const QRect& box, const QColor& on, const QColor& off, int percent)
{
    const int p = percent & 0xFF;
    int width = box.width() * p / 100;
    if (p > 0 && width == 0)
        width = 1;
    // Two lit columns, two dark ones, counted from the painter's origin.
    for (int x = box.left(); x < box.left() + width; ++x) {
        const bool lit = (x & 3) < 2;
        dc->fillRect(QRect(x, box.top(), 1, box.height()), lit ? on : off);
    }
}

void CLcdDisplay::CreateBackBuffer()
{
    // One buffer pixel per device pixel: on a screen that scales logical pixels the face keeps
    // its layout in logical pixels and is drawn at the screen's own resolution, never enlarged.
    const QSize size = contentsRect().size();
    const qreal ratio = devicePixelRatioF();
    if (size.isEmpty()) {
        m_bitmap = QImage();
        return;
    }
    m_bitmap = QImage(size * ratio, QImage::Format_RGB32);
    m_bitmap.setDevicePixelRatio(ratio);
}

QSize CLcdDisplay::sizeHint() const
{
    const int frame = 2 * frameWidth();
    return QSize(FACE_WIDTH + frame, FACE_HEIGHT + frame);
}

QSize CLcdDisplay::minimumSizeHint() const
{
    return sizeHint();
}

void CLcdDisplay::paintEvent(QPaintEvent* event)
{
    // The window moved to a screen of another density since the buffer was made.
    if (!m_bitmap.isNull() && m_bitmap.devicePixelRatio() != devicePixelRatioF())
        CreateBackBuffer();
    if (m_doubleBuffer && !m_bitmap.isNull()) {
        {
            QPainter memDC(&m_bitmap);
            DrawDisplay(&memDC);
        }
        QPainter painter(this);
        painter.drawImage(contentsRect().topLeft(), m_bitmap);
    }
    QFrame::paintEvent(event);
}

void CLcdDisplay::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    CreateBackBuffer();
}
