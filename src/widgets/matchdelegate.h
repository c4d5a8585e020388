#pragma once

#include <QStyledItemDelegate>

// Draws the record table's hex and text cells with the bytes of a found match marked, as the
// model's MATCH_ROLE gives them; every other cell as usual. The cells are in a fixed-width font,
// one byte being "XX " in the hex column and one character in the text column.
class CMatchDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the match lies in a cell's text: characters [first, end).
    static QPair<int, int> MatchedCharacters(int column, const QPoint& bytes);
};
