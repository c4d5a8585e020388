/*
 * Checks that every picture path named in resources.h resolves to a built-in SVG that draws, both
 * through QSvgRenderer and through QIcon, and that the button icons leave their corners
 * transparent. Render paints a path into a square ARGB image cleared to transparent, so any pixel
 * with nonzero alpha was drawn by the picture itself.
 */
#include "resources.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Only the paths listed here are checked; a picture added to resources.h is untested until it is
// added.
const char* const ALL_PICTURES[] = { ICON_PROGRAM, ICON_RECORD, ICON_STOP, ICON_PLAY, ICON_FAST_FORWARD,
    ICON_REWIND, PICTURE_ABOUT, MENU_PICTURE_NEW, MENU_PICTURE_OPEN, MENU_PICTURE_SAVE, MENU_PICTURE_EXIT,
    MENU_PICTURE_PLAY, MENU_PICTURE_STOP, MENU_PICTURE_RECORD, MENU_PICTURE_FAST_FORWARD, MENU_PICTURE_REWIND,
    MENU_PICTURE_SERIAL_DEVICE, MENU_PICTURE_HELP, MENU_PICTURE_WEBSITE, MENU_PICTURE_IMPORT,
    MENU_PICTURE_EXPORT, MENU_PICTURE_TIME_SPAN, MENU_PICTURE_EXTRACT };

QImage Render(const char* path, int size)
{
    QSvgRenderer renderer { QString(path) };
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

TEST(ResourcesTest, EveryPictureIsLinkedInAndDraws)
{
    for (const char* path : ALL_PICTURES) {
        EXPECT_TRUE(QFile::exists(path)) << path;
        EXPECT_TRUE(QSvgRenderer(QString(path)).isValid()) << path;
        // Through the icon engine too, as the main window uses them.
        EXPECT_FALSE(QIcon(path).pixmap(16, 16).isNull()) << path;
        const QImage image = Render(path, 16);
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                opaque += qAlpha(image.pixel(x, y)) > 0;
        // More than 10 of the 256 pixels must be drawn, so a file that parses but draws next to
        // nothing still fails.
        EXPECT_GT(opaque, 10) << path;
    }
}

TEST(ResourcesTest, ButtonIconsKeepATransparentGround)
{
    const struct {
        const char* path;
        QRgb centre;
    } cases[] = {
        { ICON_RECORD, 0 }, // red, checked below
        { ICON_PLAY, qRgb(0, 0, 0) },
        { ICON_STOP, qRgb(0, 0, 0) },
    };
    // A centre of 0 marks the red record icon, which is judged by its channels. The other icons
    // are compared after alpha is forced to 0xFF, so that only their colour counts.
    for (const auto& c : cases) {
        const QImage image = Render(c.path, 32);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << c.path;
        EXPECT_EQ(qAlpha(image.pixel(31, 31)), 0) << c.path;
        const QRgb centre = image.pixel(16, 16);
        if (c.centre)
            EXPECT_EQ(centre | 0xFF000000, c.centre) << c.path;
        else
            EXPECT_TRUE(qRed(centre) > 200 && qGreen(centre) < 60) << c.path;
    }
}

} // namespace
