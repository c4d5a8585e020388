/*
 * Tests CLcdDisplay by grabbing it and reading pixels of its client area. The face holds five
 * large and two small seven-segment digits that show a time, a striped percent bar below the small
 * digits, and a text line from row 38 with an optional note at its right end. The helpers decode
 * digits by probing segment midpoints for the lit and unlit colours, so the time is read back as
 * text rather than compared with a reference image. A paint-event filter checks that setters
 * repaint only when what is shown changes.
 */
#include "lcddisplay.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Face background, lit segment and unlit segment colours, the only three the digit area uses.
const QRgb FACE = qRgb(4, 0, 0);
const QRgb ON = qRgb(0, 153, 0);
const QRgb OFF = qRgb(51, 17, 17);

// The client area as the user sees it, without the sunken edge.
QImage Face(CLcdDisplay& lcd)
{
    // Converted to RGB32 so pixel() gives plain colour values, then cut to contentsRect to leave
    // out the sunken frame.
    const QImage whole = lcd.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return whole.copy(lcd.contentsRect());
}

// Forces alpha to opaque so comparisons with qRgb values depend on colour alone.
QRgb Pixel(const QImage& image, int x, int y)
{
    return (image.pixel(x, y) & 0xFFFFFF) | 0xFF000000;
}

// A digit cell in face coordinates, its top always at row 0. Large cells are 22 wide with a
// 4-pixel gap (left edges 0, 26, ... 104); small cells are 14 wide with a 2-pixel gap at 130 and
// 146.
struct Cell {
    int left, width, height;
};
const Cell LARGE_CELLS[5]
    = { { 0, 22, 36 }, { 26, 22, 36 }, { 52, 22, 36 }, { 78, 22, 36 }, { 104, 22, 36 } };
const Cell SMALL_CELLS[2] = { { 130, 14, 18 }, { 146, 14, 18 } };

// Segments top, bottom, middle, upper left, lower left, upper right, lower right as bits 0..6.
const int DIGIT_SEGMENTS[10] = {
    0b1111011,
    0b1100000,
    0b0110111,
    0b1100111,
    0b1101100,
    0b1001111,
    0b1011111,
    0b1100001,
    0b1111111,
    0b1101101,
};

// The lit segments, read at the middle of each segment; -1 when a probe is neither colour.
int ReadSegments(const QImage& face, const Cell& cell)
{
    // For a large cell (22 by 36) the probes are top (11,0), bottom (11,36), middle (11,18), upper
    // left (0,9), lower left (0,27), upper right (22,9) and lower right (22,27). The right probes
    // lie on column left+w, so the outline includes its right edge.
    const int w = cell.width, h = cell.height;
    const QPoint probes[7] = { { w / 2, 0 }, { w / 2, h }, { w / 2, h / 2 }, { 0, h / 4 }, { 0, 3 * h / 4 },
        { w, h / 4 }, { w, 3 * h / 4 } };
    int bits = 0;
    for (int i = 0; i < 7; ++i) {
        const QRgb colour = Pixel(face, cell.left + probes[i].x(), probes[i].y());
        // Any colour other than ON or OFF, such as the face between segments, makes the whole read
        // fail.
        if (colour == ON)
            bits |= 1 << i;
        else if (colour != OFF)
            return -1;
    }
    return bits;
}

int ReadDigit(const QImage& face, const Cell& cell)
{
    const int bits = ReadSegments(face, cell);
    // A failed read (-1) matches no pattern, so it also gives -1.
    for (int digit = 0; digit < 10; ++digit) {
        if (DIGIT_SEGMENTS[digit] == bits)
            return digit;
    }
    return -1;
}

// Builds five large digits, a point and two small digits, like "00012.34". An unreadable cell adds
// "-1", which makes the string mismatch.
QString ReadTime(const QImage& face)
{
    QString shown;
    for (const Cell& cell : LARGE_CELLS)
        shown += QString::number(ReadDigit(face, cell));
    shown += '.';
    for (const Cell& cell : SMALL_CELLS)
        shown += QString::number(ReadDigit(face, cell));
    return shown;
}

// Counts the paint events the widget receives. It returns false so the widget still paints.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class LcdDisplayTest : public ::testing::Test {
protected:
    // At its size hint the client area is exactly the face, 162 by 59.
    void SetUp() override { m_lcd.resize(m_lcd.sizeHint()); }
    CLcdDisplay m_lcd;
};

TEST_F(LcdDisplayTest, ClientAreaHoldsTheWholeFace)
{
    EXPECT_EQ(m_lcd.contentsRect().size(), QSize(162, 59));
}

TEST_F(LcdDisplayTest, FaceColoursAndZeroTime)
{
    const QImage face = Face(m_lcd);
    EXPECT_EQ(Pixel(face, 24, 10), FACE); // between two large digits
    EXPECT_EQ(Pixel(face, 11, 0), ON); // top of a zero
    EXPECT_EQ(Pixel(face, 11, 18), OFF); // middle of a zero
    EXPECT_EQ(Pixel(face, 140, 30), FACE); // empty bar
    EXPECT_EQ(ReadTime(face), "00000.00");
}

// Digits are cut, not rounded: 59.999 shows 59.99, and 8.1 shows 00008.10. Only the low five
// integer digits fit, so 123456.78 shows 23456.78.
TEST_F(LcdDisplayTest, TimeIsTruncatedNeverRounded)
{
    const struct {
        double time;
        const char* shown;
    } cases[] = {
        { 59.999, "00059.99" },
        { 12.34, "00012.34" },
        { 0.0, "00000.00" },
        { 98765.4321, "98765.43" },
        { 123456.78, "23456.78" }, // only the five low integer digits fit
        { 8.1, "00008.10" },
    };
    for (const auto& c : cases) {
        m_lcd.SetTime(c.time);
        EXPECT_EQ(ReadTime(Face(m_lcd)).toStdString(), c.shown) << c.time;
    }
}

TEST_F(LcdDisplayTest, TimesNoDigitCanHoldStillDraw)
{
    // NaN, infinities, huge values and a negative value have no digits to show. The test only
    // requires that painting completes and the gap between digits keeps the face colour.
    for (double time : { std::nan(""), std::numeric_limits<double>::infinity(), 1e308, -1e308, -12.5 }) {
        m_lcd.SetTime(time);
        const QImage face = Face(m_lcd);
        EXPECT_EQ(Pixel(face, 24, 10), FACE) << time;
    }
}

struct VertexCase {
    double time; // puts the digit below into the cell
    int digit;
    bool small;
    std::vector<QPoint> vertices;
    bool lit;
};

// Vertices of single segments, as device pixels: they take the segment's colour whether the
// segment is lit or not.
TEST_F(LcdDisplayTest, SegmentVerticesTakeTheSegmentColour)
{
    // Corners of single segments: a large top segment is 3 pixels thick with slanted ends, from
    // (0,0)-(22,0) out to (3,3)-(19,3). Small segments are 1 pixel thick, and their coordinates
    // include the cell's left edge at 130.
    const std::vector<QPoint> largeTop = { { 0, 0 }, { 22, 0 }, { 19, 3 }, { 3, 3 } };
    const std::vector<QPoint> largeMiddle
        = { { 3, 18 }, { 6, 16 }, { 16, 16 }, { 19, 18 }, { 16, 19 }, { 6, 19 } };
    const std::vector<QPoint> largeUpperLeft = { { 0, 3 }, { 3, 6 }, { 3, 15 }, { 0, 18 } };
    const std::vector<QPoint> largeLowerRight = { { 22, 33 }, { 19, 30 }, { 19, 21 }, { 22, 18 } };
    const std::vector<QPoint> smallTop = { { 130, 0 }, { 144, 0 }, { 143, 1 }, { 131, 1 } };
    const std::vector<QPoint> smallMiddle
        = { { 131, 9 }, { 133, 8 }, { 141, 8 }, { 143, 9 }, { 141, 9 }, { 133, 9 } };
    const std::vector<QPoint> smallLowerLeft = { { 130, 17 }, { 131, 15 }, { 131, 10 }, { 130, 9 } };

    // 80000 puts 8 in the first large cell, and 0.8 puts 8 in the first small one. A 1 lights only
    // the right-hand segments, so the large lower-right corners are lit while the top, middle and
    // upper-left corners stay unlit.
    const VertexCase cases[] = {
        { 80000, 8, false, largeTop, true },
        { 80000, 8, false, largeMiddle, true },
        { 80000, 8, false, largeUpperLeft, true },
        { 80000, 8, false, largeLowerRight, true },
        { 10000, 1, false, largeTop, false },
        { 10000, 1, false, largeMiddle, false },
        { 10000, 1, false, largeUpperLeft, false },
        { 10000, 1, false, largeLowerRight, true },
        { 0, 0, false, largeMiddle, false },
        { 0.8, 8, true, smallTop, true },
        { 0.8, 8, true, smallMiddle, true },
        { 0.8, 8, true, smallLowerLeft, true },
        { 0.1, 1, true, smallTop, false },
        { 0.1, 1, true, smallMiddle, false },
        { 0.1, 1, true, smallLowerLeft, false },
        { 0.0, 0, true, smallMiddle, false },
    };
    for (const VertexCase& c : cases) {
        m_lcd.SetTime(c.time);
        const QImage face = Face(m_lcd);
        for (const QPoint& vertex : c.vertices) {
            EXPECT_EQ(Pixel(face, vertex.x(), vertex.y()), c.lit ? ON : OFF)
                << "digit " << c.digit << (c.small ? " small" : " large") << " at " << vertex.x() << ","
                << vertex.y();
        }
    }
}

TEST_F(LcdDisplayTest, DigitOutsideZeroToNineFollowsTheRulesLiterally)
{
    // 10 lights every segment but the lower left one, which only lights for 0, 2, 6 and 8.
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(FACE);
    QPainter painter(&image);
    // DrawDigit is static and paints one digit into any painter, given the cell, the two colours
    // and the digit.
    CLcdDisplay::DrawDigit(&painter, QRect(0, 0, 22, 36), QColor(ON), QColor(OFF), 10);
    painter.end();
    // The cell passed matches the rect given to DrawDigit, so the probes fall on that digit.
    EXPECT_EQ(ReadSegments(image, { 0, 22, 36 }), 0b1101111);
}

TEST_F(LcdDisplayTest, BarWidthAndStripePhase)
{
    const struct {
        int percent;
        int stored;
        int filledColumns;
    } cases[] = {
        { 0, 0, 0 },
        { 1, 1, 1 },
        { 4, 4, 1 },
        { 50, 50, 15 },
        { 100, 100, 31 },
        { 150, 100, 31 },
        { -5, 100, 31 },
    };
    for (const auto& c : cases) {
        m_lcd.SetPercent(c.percent);
        EXPECT_EQ(m_lcd.GetPercent(), c.stored) << c.percent;
        const QImage face = Face(m_lcd);
        for (int x = 130; x < 161; ++x) {
            // Stripes follow the absolute column, two lit then two unlit, so the phase does not
            // move with the fill. Column 130 (130 % 4 = 2) is unlit, and 132 is lit.
            const QRgb expected = x >= 130 + c.filledColumns ? FACE : (x % 4 < 2 ? ON : OFF);
            for (int y : { 22, 29, 36 })
                EXPECT_EQ(Pixel(face, x, y), expected) << c.percent << "% at column " << x << " row " << y;
        }
        // Rows 21 and 37 stay face-coloured, so the bar spans at most rows 22 to 36.
        EXPECT_EQ(Pixel(face, 145, 21), FACE);
        EXPECT_EQ(Pixel(face, 145, 37), FACE);
    }
    m_lcd.SetPercent(100);
    const QImage face = Face(m_lcd);
    EXPECT_EQ(Pixel(face, 130, 30), OFF);
    EXPECT_EQ(Pixel(face, 131, 30), OFF);
    EXPECT_EQ(Pixel(face, 132, 30), ON);
    EXPECT_EQ(Pixel(face, 133, 30), ON);
}

// Letters are green on a black background, and no column of row 37 is black, so the text line
// starts at row 38.
TEST_F(LcdDisplayTest, TextLineIsGreenOnBlackFromRow38)
{
    m_lcd.SetText("COM1:9600,8,N,1");
    const QImage face = Face(m_lcd);
    int green = 0, black = 0;
    for (int y = 38; y < 55; ++y) {
        for (int x = 0; x < 60; ++x) {
            const QRgb c = Pixel(face, x, y);
            green += c == ON;
            black += c == qRgb(0, 0, 0);
        }
    }
    EXPECT_GT(green, 20);
    EXPECT_GT(black, 200);
    for (int x = 0; x < 162; ++x)
        EXPECT_NE(Pixel(face, x, 37), qRgb(0, 0, 0)) << x;
    // Far beyond the text the face shows.
    EXPECT_EQ(Pixel(face, 161, 45), FACE);
}

TEST_F(LcdDisplayTest, LongTextIsCutAtTheRightEdge)
{
    // 200 wide letters overrun the 162-pixel face, which is cut at its right edge and does not
    // wrap into the digit area.
    m_lcd.SetText(QString(200, 'W'));
    const QImage face = Face(m_lcd);
    EXPECT_EQ(face.width(), 162);
    EXPECT_NE(Pixel(face, 161, 45), FACE); // the text runs to the edge
    EXPECT_EQ(Pixel(face, 24, 10), FACE); // and does not wrap up over the digits
    EXPECT_EQ(ReadTime(face), "00000.00");
}

// The playback speed sits at the right end of the text line; the settings are cut before it.
TEST_F(LcdDisplayTest, NoteAtTheRightEndOfTheTextLine)
{
    // Counts the columns in [from, to) that have any greenish pixel in the text rows. Green above
    // 60 also catches anti-aliased letter edges.
    const auto litColumns = [](const QImage& face, int from, int to) {
        int lit = 0;
        for (int x = from; x < to; ++x) {
            for (int y = 38; y < 55; ++y) {
                // Letters are smoothed: any green counts.
                if (qGreen(Pixel(face, x, y)) > 60) {
                    ++lit;
                    break;
                }
            }
        }
        return lit;
    };
    m_lcd.SetText(QString(200, 'W'));
    m_lcd.SetNote("0.25x");
    QImage face = Face(m_lcd);
    EXPECT_GT(litColumns(face, 150, 162), 3) << "the note is drawn at the right edge";
    // A gap of the face colour between the cut text and the note.
    int gap = 0;
    // Counts the columns of the text rows that are entirely face-coloured between the cut text and
    // the note.
    for (int x = 60; x < 160; ++x) {
        bool empty = true;
        for (int y = 38; y < 55; ++y)
            empty = empty && Pixel(face, x, y) == FACE;
        gap += empty;
    }
    EXPECT_GE(gap, 3);
    EXPECT_EQ(ReadTime(face), "00000.00");

    // An empty note removes it, and the short text stays far from the right end.
    m_lcd.SetText("COM1:9600");
    m_lcd.SetNote(QString());
    face = Face(m_lcd);
    EXPECT_EQ(litColumns(face, 150, 162), 0) << "no note, nothing at the right end";
}

TEST_F(LcdDisplayTest, LargerControlShowsFaceInTopLeftCorner)
{
    // The frame takes 2 pixels on each side (300 minus 296). The face stays at the top left, and
    // the space beyond it shows the face colour.
    m_lcd.resize(300, 120);
    m_lcd.SetTime(88888.88);
    const QImage face = Face(m_lcd);
    EXPECT_EQ(face.size(), QSize(296, 116));
    EXPECT_EQ(ReadTime(face), "88888.88");
    EXPECT_EQ(Pixel(face, 250, 20), FACE);
    EXPECT_EQ(Pixel(face, 100, 100), FACE);
}

TEST_F(LcdDisplayTest, RepaintsOnlyWhenTheShownValueChanges)
{
    // Paint events arrive only for an exposed window, hence show and wait.
    m_lcd.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_lcd));
    PaintCounter counter;
    m_lcd.installEventFilter(&counter);
    // Pending events are processed first so earlier repaints do not count, then the change's own
    // repaints are counted.
    auto paintsAfter = [&](auto&& change) {
        QApplication::processEvents();
        counter.paints = 0;
        change();
        QApplication::processEvents();
        return counter.paints;
    };

    // SetTime, SetPercent and SetNote cause no repaint for an unchanged shown value; 200 and -1
    // both store 100. SetText is expected to repaint even with the same text.
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetTime(12.5); }), 1);
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetTime(12.5); }), 0);
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetPercent(30); }), 1);
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetPercent(30); }), 0);
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetPercent(200); }), 1);
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetPercent(-1); }), 0); // both mean a full bar
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetText("COM2"); }), 1);
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetText("COM2"); }), 1);
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetNote("2x"); }), 1);
    EXPECT_EQ(paintsAfter([&] { m_lcd.SetNote("2x"); }), 0);
    m_lcd.removeEventFilter(&counter);
}

} // namespace
