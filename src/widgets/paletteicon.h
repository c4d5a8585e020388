#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

// The program's pictures draw their lines and shapes in pure black. Painted as they are, they
// vanish on a dark theme; these functions paint that black in the theme's own text colour and
// keep every other colour (the red of Record, the yellow of a folder) as drawn.

// The picture at `path` rendered at `size`, its pure black in `ink` (alpha kept).
QImage InkImage(const QString& path, const QSize& size, const QColor& ink);

// An icon of the picture in `ink` at the sizes menus and buttons ask for.
QIcon InkIcon(const QString& path, const QColor& ink);
