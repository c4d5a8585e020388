#pragma once

#include "settings.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where the main window goes for a stored "Window/Position". The stored left and top are taken
// in 64-bit arithmetic and clamped to what a window system can place, so that no edge overflows;
// a window that would then show less than a grip of itself on every screen (`screens`, their
// available areas) is centred on the primary screen's available area instead.
QPoint PlaceWindow(
    const WindowPosition& stored, const QSize& frameSize, const QList<QRect>& screens, const QRect& primary);

// `frame` made to fit `available`: no larger than it, then moved in as little as it takes.
QRect FitInside(const QRect& frame, const QRect& available);

// Shrinks and moves a top-level window so that it lies, frame and all, inside the available
// area of the screen that shows most of it (the primary screen when none does).
void KeepOnScreen(QWidget& window);

// A window that comes up for the first time: `size` (made to fit) centred on the available area
// of the screen `near` is on.
void PlaceNear(QWidget& window, const QWidget& near, const QSize& size);
