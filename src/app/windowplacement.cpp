#include "windowplacement.h"

#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace {

// Enough of the window to take hold of it with the mouse.
const int GRIP_WIDTH = 48;
const int GRIP_HEIGHT = 16;

int Clamp(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

} // namespace

QPoint PlaceWindow(
    const WindowPosition& stored, const QSize& frameSize, const QList<QRect>& screens, const QRect& primary)
{
    const QPoint topLeft(Clamp(stored.left), Clamp(stored.top));
    const QSize size(std::clamp(frameSize.width(), 1, QWIDGETSIZE_MAX),
        std::clamp(frameSize.height(), 1, QWIDGETSIZE_MAX));
    const QRect window(topLeft, size);
    const int gripWidth = std::min(GRIP_WIDTH, size.width());
    const int gripHeight = std::min(GRIP_HEIGHT, size.height());
    for (const QRect& screen : screens) {
        const QRect seen = screen.intersected(window);
        if (seen.width() >= gripWidth && seen.height() >= gripHeight)
            return topLeft;
    }
    return QPoint(primary.x() + std::max(0, (primary.width() - size.width()) / 2),
        primary.y() + std::max(0, (primary.height() - size.height()) / 2));
}
