#pragma once

#include <QAbstractTableModel>

#include <velorin/serialplugin.h>

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class CRecordIndex;

// The records of a working data file as a table: time, the time since the record before, length,
// hex bytes and the printable characters. Rows are read from the file through the index only when the view
// asks for them, a block at a time, so a recording of any size costs no more memory than its index.
class CRecordTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { COLUMN_TIME, COLUMN_GAP, COLUMN_LENGTH, COLUMN_HEX, COLUMN_TEXT, COLUMN_COUNT };
    // The bytes of a row that a found match covers, as QPoint(first, end) with end one past the
    // last; invalid for rows outside the match.
    static constexpr int MATCH_ROLE = Qt::UserRole + 1;
    // A row the model marks as the one playing (or last recorded).
    static constexpr int NO_CURRENT_ROW = -1;

    explicit CRecordTableModel(QObject* parent = nullptr);

    // The index to show, or null for none. It must stay alive while it is shown.
    void SetIndex(const CRecordIndex* index);
    // The index has more rows than the model has reported: tells the views.
    void IndexGrew();
    void SetCurrentRow(int row);
    int GetCurrentRow() const { return m_currentRow; }
    // The match to mark: from byte `firstByte` of `firstRow` to byte `lastByte` of `lastRow`,
    // both included. A negative first row marks none.
    void SetMatch(int firstRow, int firstByte, int lastRow, int lastByte);
    void ClearMatch() { SetMatch(-1, 0, -1, 0); }
    // The rows that carry a marker (the last record at or before the marker's time) with the
    // marker's text; such a row shows a swatch before its time and the text as its tip.
    void SetMarkerRows(std::map<int, QString> rows);
    const std::map<int, QString>& GetMarkerRows() const { return m_markerRows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The record of a row; false when it cannot be read.
    bool Record(int row, SerialRecord& record) const;
    // The rows as the text plugin's lines, one per row, in row order, each ending with "\n".
    QString CopyText(std::vector<int> rows) const;
    // The rows as a hex dump: per record a line with its time and length, then its bytes in
    // lines of 16 with their offset, the hex and the printable characters; a blank line after
    // each record.
    QString CopyHexDump(std::vector<int> rows) const;

    static QString TimeText(double seconds, int decimals);
    static QString HexText(const SerialRecord& record);
    // Printable ASCII as it is, anything else as ".".
    static QString PrintableText(const SerialRecord& record);
    // Every byte of a record in lines of 16: "0010  41 42 ...  AB..", each ending with "\n".
    static QString HexDump(const SerialRecord& record);

private:
    const SerialRecord* CachedRecord(int row) const;

    const CRecordIndex* m_index = nullptr;
    int m_rows = 0;
    int m_currentRow = NO_CURRENT_ROW;
    int m_matchFirstRow = -1;
    int m_matchFirstByte = 0;
    int m_matchLastRow = -1;
    int m_matchLastByte = 0;
    // One block of rows around the last one asked for: a view asks row by row, cell by cell.
    mutable std::vector<SerialRecord> m_cache;
    mutable int64_t m_cacheFirst = -1;
    std::map<int, QString> m_markerRows;
};
