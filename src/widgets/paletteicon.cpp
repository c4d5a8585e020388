#include "paletteicon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// Sizes rendered ahead, so that QIcon never scales a recoloured bitmap.
const int ICON_SIZES[] = { 14, 16, 20, 22, 24, 32, 48 };

// Antialiased edges of a black shape are black with less alpha; anything lighter is a colour
// of its own.
constexpr int BLACK_LIMIT = 8;

} // namespace

QImage InkImage(const QString& path, const QSize& size, const QColor& ink)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return image;
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    const QRgb inkRgb = ink.rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            if (qAlpha(pixel) == 0)
                continue;
            if (qRed(pixel) <= BLACK_LIMIT && qGreen(pixel) <= BLACK_LIMIT && qBlue(pixel) <= BLACK_LIMIT)
                line[x] = qRgba(qRed(inkRgb), qGreen(inkRgb), qBlue(inkRgb), qAlpha(pixel));
        }
    }
    return image;
}

QIcon InkIcon(const QString& path, const QColor& ink)
{
    QIcon icon;
    for (int size : ICON_SIZES)
        icon.addPixmap(QPixmap::fromImage(InkImage(path, QSize(size, size), ink)));
    return icon;
}
