#pragma once

#include "settings.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the main window goes for a stored "Window/Position". The stored left and top are taken
// in 64-bit arithmetic and clamped to what a window system can place, so that no edge overflows;
// a window that would then show less than a grip of itself on every screen (`screens`, their
// available areas) is centred on the primary screen's available area instead.
QPoint PlaceWindow(
    const WindowPosition& stored, const QSize& frameSize, const QList<QRect>& screens, const QRect& primary);
