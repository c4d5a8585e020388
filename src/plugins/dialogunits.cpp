/*
 * Measures the widget's font once; X, Y and Rect then scale by the two bases with round-to-nearest
 * integer division.
 */
#include "dialogunits.h"

#include <QFontMetrics>
#include <QWidget>

CDialogUnits::CDialogUnits(const QWidget* widget)
{
    const QFontMetrics metrics(widget->font());
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // An alphabet advance of 364 gives (14+1)/2 = 7, so X(4) = (28+2)/4 = 7.
    m_baseX = qMax(1, (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2);
    m_baseY = qMax(1, metrics.height());
}

int CDialogUnits::X(int units) const
{
    return (units * m_baseX + 2) / 4;
}

int CDialogUnits::Y(int units) const
{
    return (units * m_baseY + 4) / 8;
}

QRect CDialogUnits::Rect(int x, int y, int width, int height) const
{
    return QRect(X(x), Y(y), X(width), Y(height));
}
