/*
 * Paints each cell as usual, then lays a translucent highlight over the matched characters of hex
 * and text cells for which the model gives a match range. MatchedCharacters turns the byte range
 * into a character range, and paint measures that range in the cell's font from the start of the
 * style's text rectangle.
 */
#include "matchdelegate.h"

#include "recordtablemodel.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

QPair<int, int> CMatchDelegate::MatchedCharacters(int column, const QPoint& bytes)
{
    // Byte n starts at character 3n in the hex column, and the end drops the last byte's trailing
    // space, which the cell text does not have: bytes [2, 4) give characters [6, 11). The max
    // keeps an empty range from ending before its start, so [2, 2) gives [6, 6).
    if (column == CRecordTableModel::COLUMN_HEX)
        return { bytes.x() * 3, std::max(bytes.x() * 3, bytes.y() * 3 - 1) };
    return { bytes.x(), bytes.y() };
}

void CMatchDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const int column = index.column();
    const QVariant match = index.data(CRecordTableModel::MATCH_ROLE);
    if (!match.isValid()
        || (column != CRecordTableModel::COLUMN_HEX && column != CRecordTableModel::COLUMN_TEXT))
        return;
    const QString text = index.data(Qt::DisplayRole).toString();
    const auto [first, end] = MatchedCharacters(column, match.toPoint());
    if (end <= first || first >= text.size())
        return;

    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The margin the style leaves before the text.
    textRect.adjust(style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1, 0, 0, 0);
    const QFontMetrics metrics(opt.font);
    const int left = textRect.left() + metrics.horizontalAdvance(text.left(first));
    const int right = textRect.left() + metrics.horizontalAdvance(text.left(std::min<int>(end, text.size())));
    QColor mark = opt.palette.color(QPalette::Active, QPalette::Highlight);
    mark.setAlpha(120);
    painter->save();
    painter->setClipRect(option.rect);
    painter->fillRect(
        QRect(QPoint(left, option.rect.top() + 1), QPoint(right - 1, option.rect.bottom() - 1)), mark);
    painter->restore();
}
