/*
 * Keeps windows where the user can reach them. `PlaceWindow` accepts a stored position only when
 * some screen still shows a grip's worth of the window; otherwise the window is centred on the
 * primary screen. `KeepOnScreen` shrinks and shifts a window into the screen that shows most of
 * it. `PlaceNear` sizes a window and centres it on another window's screen.
 */
#include "windowplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace {

// Enough of the window to take hold of it with the mouse.
const int GRIP_WIDTH = 48;
const int GRIP_HEIGHT = 16;

// Stored coordinates are 64-bit. Clamping them to the widget size limit keeps a position plus a
// size within `int`.
int Clamp(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// Picks the screen whose available area overlaps the frame most, keeping the first on a tie. When
// none overlaps, it uses `fallback`, then the primary screen, and last an empty rectangle. The
// area is computed in 64 bits.
QRect AvailableAround(const QRect& frame, const QScreen* fallback)
{
    const QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = screen->availableGeometry().intersected(frame);
        const qint64 area = qint64(seen.width()) * seen.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (best == nullptr)
        best = fallback != nullptr ? fallback : QGuiApplication::primaryScreen();
    return best != nullptr ? best->availableGeometry() : QRect();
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
    // A window smaller than the grip must show all of itself. Example: a screen spanning x 0–1920
    // and a window at x −1900, 1920 wide, overlap by only 20 pixels, fewer than 48, so the window
    // is centred instead.
    for (const QRect& screen : screens) {
        const QRect seen = screen.intersected(window);
        if (seen.width() >= gripWidth && seen.height() >= gripHeight)
            return topLeft;
    }
    // A 1920×1080 primary screen at 0,0 and an 800×600 window give 560,240. A window larger than
    // the screen lines up with its top-left corner.
    return QPoint(primary.x() + std::max(0, (primary.width() - size.width()) / 2),
        primary.y() + std::max(0, (primary.height() - size.height()) / 2));
}

QRect FitInside(const QRect& frame, const QRect& available)
{
    if (available.isEmpty())
        return frame;
    // Example: available x 0–1920, frame at x 1800, 400 wide: the left edge is clamped to 1520.
    const QSize size = frame.size().boundedTo(available.size());
    const int left
        = std::clamp(frame.left(), available.left(), available.left() + available.width() - size.width());
    const int top
        = std::clamp(frame.top(), available.top(), available.top() + available.height() - size.height());
    return QRect(QPoint(left, top), size);
}

void KeepOnScreen(QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect fitted = FitInside(frame, AvailableAround(frame, window.screen()));
    if (fitted == frame)
        return;
    // The title bar and borders stay as they are; the client area gives up what must go.
    window.resize(window.size() - (frame.size() - fitted.size()));
    window.move(fitted.topLeft());
}

void PlaceNear(QWidget& window, const QWidget& near, const QSize& size)
{
    const QRect available = AvailableAround(near.frameGeometry(), near.screen());
    // Room left for the frame the window system adds.
    const QSize fitted = size.boundedTo(available.size() * 0.9);
    window.resize(fitted);
    window.move(available.left() + (available.width() - fitted.width()) / 2,
        available.top() + (available.height() - fitted.height()) / 2);
}
