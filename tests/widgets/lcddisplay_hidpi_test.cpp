// The LCD on a screen that doubles logical pixels. A binary of its own: the scale factor must be
// set before the application starts.
#include "lcddisplay.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QRgb ON = qRgb(0, 153, 0);
const QRgb OFF = qRgb(51, 17, 17);
const QRgb FACE = qRgb(4, 0, 0);

constexpr int RATIO = 2;

QRgb Pixel(const QImage& image, int x, int y)
{
    return (image.pixel(x, y) & 0xFFFFFF) | 0xFF000000;
}

// The client area in device pixels.
QImage DeviceFace(CLcdDisplay& lcd)
{
    const QImage whole = lcd.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect client = lcd.contentsRect();
    return whole.copy(QRect(client.topLeft() * RATIO, client.size() * RATIO));
}

// Aligned 2x2 blocks inside `area` (logical pixels) whose four device pixels differ: a face
// painted at 1x and enlarged has none.
int MixedBlocks(const QImage& face, const QRect& area)
{
    int mixed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb first = Pixel(face, RATIO * x, RATIO * y);
            if (Pixel(face, RATIO * x + 1, RATIO * y) != first
                || Pixel(face, RATIO * x, RATIO * y + 1) != first
                || Pixel(face, RATIO * x + 1, RATIO * y + 1) != first)
                ++mixed;
        }
    }
    return mixed;
}

class LcdHiDpiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lcd.resize(m_lcd.sizeHint());
        m_lcd.SetText(QStringLiteral("COM1:9600,8,N,1"));
    }
    CLcdDisplay m_lcd;
};

TEST_F(LcdHiDpiTest, ScreenDoublesLogicalPixels)
{
    EXPECT_EQ(m_lcd.devicePixelRatioF(), RATIO);
    EXPECT_EQ(m_lcd.contentsRect().size(), QSize(162, 59)); // the layout stays in logical pixels
}

TEST_F(LcdHiDpiTest, FaceKeepsItsLayoutInLogicalPixels)
{
    const QImage face = DeviceFace(m_lcd);
    ASSERT_EQ(face.size(), QSize(162, 59) * RATIO);
    const struct {
        int x, y;
        QRgb colour;
    } probes[] = {
        { 24, 10, FACE }, // between two large digits
        { 11, 1, ON }, // top of a zero
        { 11, 18, OFF }, // middle of a zero
        { 137, 0, ON }, // top of the small zero
        { 140, 30, FACE }, // empty bar
    };
    for (const auto& p : probes) {
        EXPECT_EQ(Pixel(face, RATIO * p.x, RATIO * p.y), p.colour) << p.x << "," << p.y;
        EXPECT_EQ(Pixel(face, RATIO * p.x + 1, RATIO * p.y + 1), p.colour) << p.x << "," << p.y;
    }
}

TEST_F(LcdHiDpiTest, DrawnAtDeviceResolutionNotEnlarged)
{
    const QImage face = DeviceFace(m_lcd);
    // The slanted ends of the segments and the letters of the text line have edges finer than
    // a logical pixel.
    EXPECT_GT(MixedBlocks(face, QRect(0, 0, 127, 37)), 20) << "digits";
    EXPECT_GT(MixedBlocks(face, QRect(0, 38, 150, 20)), 20) << "text";
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "2", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
