#pragma once

#include <QRect>

class QWidget;

// The wizards' layouts are given in dialog units: a quarter of the font's average character width
// across, an eighth of its height down. Placing controls by them keeps the proportions of the
// layouts whatever the font.
class CDialogUnits {
public:
    explicit CDialogUnits(const QWidget* widget);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};
