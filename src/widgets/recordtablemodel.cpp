/*
 * Presents a record index as a table of time, gap to the previous record, length, hex bytes and
 * printable text. Rows are read from the index in blocks of CACHE_ROWS into a cache, so a view
 * asking for nearby rows reuses one read. Beyond display data, the model marks a current row,
 * marker rows and a match range (through MATCH_ROLE), and each setter signals only the rows it
 * changes. SetIndex starts a new index, and IndexGrew adds the rows it has gained.
 */
#include "recordtablemodel.h"

#include "recordindex.h"
#include "recordtext.h"

#include <QBrush>
#include <QFont>
#include <QPalette>

#include <algorithm>
#include <limits>

namespace {
constexpr int CACHE_ROWS = 256;
const char* const HEADERS[] = { "Time", "Gap", "Length", "Hex", "Text" };
constexpr int DUMP_WIDTH = 16;

// Copies list rows in table order and once each, however the selection gave them.
void SortUnique(std::vector<int>& rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}
} // namespace

CRecordTableModel::CRecordTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void CRecordTableModel::SetIndex(const CRecordIndex* index)
{
    beginResetModel();
    m_index = index;
    // The cache, the current row and the match all refer to the old index, so they are all dropped
    // inside the reset.
    m_cache.clear();
    m_cacheFirst = -1;
    m_currentRow = NO_CURRENT_ROW;
    m_matchFirstRow = m_matchLastRow = -1;
    // A view counts rows in int; a recording that long shows its first two thousand million.
    m_rows = index == nullptr
        ? 0
        : static_cast<int>(std::min<uint64_t>(index->RowCount(), std::numeric_limits<int>::max()));
    endResetModel();
}

void CRecordTableModel::IndexGrew()
{
    if (m_index == nullptr)
        return;
    const int rows
        = static_cast<int>(std::min<uint64_t>(m_index->RowCount(), std::numeric_limits<int>::max()));
    // Only growth is signalled; a row count that stays the same or falls leaves the model as it
    // is.
    if (rows <= m_rows)
        return;
    // The cached block may end where the old data ended.
    m_cacheFirst = -1;
    beginInsertRows(QModelIndex(), m_rows, rows - 1);
    m_rows = rows;
    endInsertRows();
}

void CRecordTableModel::SetCurrentRow(int row)
{
    if (row == m_currentRow)
        return;
    const int old = m_currentRow;
    m_currentRow = row;
    // Both the row losing the mark and the row gaining it are repainted; a row outside the table
    // is skipped by the range check.
    for (int changed : { old, row }) {
        if (changed >= 0 && changed < m_rows)
            emit dataChanged(index(changed, 0), index(changed, COLUMN_COUNT - 1));
    }
}

void CRecordTableModel::SetMatch(int firstRow, int firstByte, int lastRow, int lastByte)
{
    const int oldFirst = m_matchFirstRow;
    const int oldLast = m_matchLastRow;
    m_matchFirstRow = firstRow;
    m_matchFirstByte = firstByte;
    // A negative first row means no match, and the last row is reset along with it.
    m_matchLastRow = firstRow < 0 ? -1 : lastRow;
    m_matchLastByte = lastByte;
    // Repaints the hex and text columns of the old match rows and of the new ones, with the last
    // row clipped to the table.
    for (const auto& [first, last] : { std::pair { oldFirst, oldLast }, std::pair { firstRow, lastRow } }) {
        if (first >= 0 && first < m_rows)
            emit dataChanged(index(first, COLUMN_HEX), index(std::min(last, m_rows - 1), COLUMN_TEXT));
    }
}

int CRecordTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int CRecordTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

const SerialRecord* CRecordTableModel::CachedRecord(int row) const
{
    if (m_index == nullptr || row < 0 || row >= m_rows)
        return nullptr;
    // On a miss a new block is read; if the read fails, the cache is marked empty and the row
    // comes back as unreadable.
    if (m_cacheFirst < 0 || row < m_cacheFirst
        || row >= m_cacheFirst + static_cast<int64_t>(m_cache.size())) {
        // Start the block a little before the row, so scrolling up finds its rows too.
        const int first = std::max(0, row - CACHE_ROWS / 4);
        // A miss at row 1000 reads from row 936, caching rows 936 to 1191; a miss at row 10 reads
        // from row 0.
        if (!m_index->ReadRows(static_cast<uint64_t>(first), CACHE_ROWS, m_cache)) {
            m_cacheFirst = -1;
            return nullptr;
        }
        m_cacheFirst = first;
    }
    const size_t at = static_cast<size_t>(row - m_cacheFirst);
    // The check covers a block that holds fewer rows than CACHE_ROWS.
    return at < m_cache.size() ? &m_cache[at] : nullptr;
}

bool CRecordTableModel::Record(int row, SerialRecord& record) const
{
    const SerialRecord* cached = CachedRecord(row);
    if (cached == nullptr)
        return false;
    record = *cached;
    return true;
}

QVariant CRecordTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    // The current-row and alignment roles are answered before any record is read, so they cost no
    // read.
    if (role == Qt::FontRole && row == m_currentRow) {
        QFont font;
        font.setBold(true);
        return font;
    }
    if (role == Qt::BackgroundRole && row == m_currentRow)
        return QPalette().brush(QPalette::Active, QPalette::AlternateBase);
    if (role == Qt::TextAlignmentRole && index.column() <= COLUMN_LENGTH)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (const auto marker = m_markerRows.find(row); marker != m_markerRows.end()) {
        if (role == Qt::DecorationRole && index.column() == COLUMN_TIME)
            return QPalette().color(QPalette::Active, QPalette::Link);
        if (role == Qt::ToolTipRole)
            return QStringLiteral("Marker: ") + marker->second;
    }
    if (role == MATCH_ROLE) {
        if (m_matchFirstRow < 0 || row < m_matchFirstRow || row > m_matchLastRow)
            return QVariant();
        const SerialRecord* record = CachedRecord(row);
        // The first row starts at the match's first byte, the last row ends after its last byte,
        // and rows between cover their whole record: a match from byte 5 of row 3 to byte 2 of row
        // 4 gives (5, count) for row 3 and (0, 3) for row 4.
        const int first = row == m_matchFirstRow ? m_matchFirstByte : 0;
        const int end = row == m_matchLastRow ? m_matchLastByte + 1 : (record != nullptr ? record->count : 0);
        return QPoint(first, end);
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::ForegroundRole)
        return QVariant();
    const SerialRecord* record = CachedRecord(row);
    // A row that cannot be read shows a question mark in every column, with no colour and no tip.
    if (record == nullptr)
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("?")) : QVariant();
    if (role == Qt::ForegroundRole) {
        // An empty record marks the end of a recording, so its text is greyed.
        if (record->count == 0)
            return QPalette().brush(QPalette::Disabled, QPalette::Text);
        return QVariant();
    }
    if (role == Qt::ToolTipRole) {
        if (index.column() == COLUMN_GAP)
            return QStringLiteral("Time since the record before");
        if (record->count == 0)
            return QStringLiteral("No data: the end of a recording is marked so, stamped with its length");
        return QVariant();
    }
    switch (index.column()) {
    case COLUMN_TIME:
        return TimeText(record->time, m_index->TimeDecimals());
    case COLUMN_GAP: {
        // The first row has no record before it, so its gap is empty.
        if (row == 0)
            return QString();
        // The time is copied before the previous row is fetched, because that fetch may read a new
        // block into the cache and overwrite what record points to.
        const double time = record->time;
        const SerialRecord* previous = CachedRecord(row - 1);
        return previous != nullptr ? TimeText(time - previous->time, m_index->TimeDecimals()) : QString();
    }
    case COLUMN_LENGTH:
        return static_cast<int>(record->count);
    case COLUMN_HEX:
        return record->count == 0 ? QStringLiteral("(empty record)") : HexText(*record);
    case COLUMN_TEXT:
        return PrintableText(*record);
    default:
        return QVariant();
    }
}

QVariant CRecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    return section >= 0 && section < COLUMN_COUNT ? QString::fromLatin1(HEADERS[section]) : QVariant();
}

QString CRecordTableModel::CopyText(std::vector<int> rows) const
{
    SortUnique(rows);
    QString text;
    for (int row : rows) {
        const SerialRecord* record = CachedRecord(row);
        if (record == nullptr)
            continue;
        text += QString::fromStdString(RecordTextLine(record->time, record->data, record->count));
        text += QLatin1Char('\n');
    }
    return text;
}

QString CRecordTableModel::CopyHexDump(std::vector<int> rows) const
{
    SortUnique(rows);
    QString text;
    for (int row : rows) {
        const SerialRecord* record = CachedRecord(row);
        if (record == nullptr)
            continue;
        text += QStringLiteral("%1 s, %2 bytes\n")
                    .arg(TimeText(record->time, std::max(2, m_index->TimeDecimals())))
                    .arg(record->count);
        text += HexDump(*record);
        text += QLatin1Char('\n');
    }
    return text;
}

QString CRecordTableModel::HexDump(const SerialRecord& record)
{
    QString text;
    // Each line takes up to DUMP_WIDTH bytes, copied into a record of its own so HexText and
    // PrintableText can format it. A 20-byte record gives lines at offsets 0000 and 0010, and the
    // second line's 4 bytes of hex are padded to 47 characters.
    for (int line = 0; line < record.count; line += DUMP_WIDTH) {
        SerialRecord part {};
        part.count = static_cast<unsigned char>(std::min<int>(DUMP_WIDTH, record.count - line));
        std::copy(record.data + line, record.data + line + part.count, part.data);
        // The printable column starts at the same place on every line, the last one too.
        text += QStringLiteral("%1  %2  %3\n")
                    .arg(QString::number(line, 16).toUpper().rightJustified(4, QLatin1Char('0')))
                    .arg(HexText(part), -(DUMP_WIDTH * 3 - 1))
                    .arg(PrintableText(part));
    }
    return text;
}

QString CRecordTableModel::TimeText(double seconds, int decimals)
{
    // 'f' formatting of QString is the C locale's, whatever the user's language.
    return QString::number(seconds, 'f', decimals);
}

QString CRecordTableModel::HexText(const SerialRecord& record)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    QString text;
    text.reserve(record.count * 3);
    for (int i = 0; i < record.count; ++i) {
        // Bytes are joined by single spaces with none after the last, so n bytes give 3n - 1
        // characters, the length the match delegate computes.
        if (i > 0)
            text += QLatin1Char(' ');
        text += QLatin1Char(DIGITS[record.data[i] >> 4]);
        text += QLatin1Char(DIGITS[record.data[i] & 0x0F]);
    }
    return text;
}

QString CRecordTableModel::PrintableText(const SerialRecord& record)
{
    QString text;
    text.reserve(record.count);
    for (int i = 0; i < record.count; ++i) {
        const unsigned char c = record.data[i];
        // Only printable ASCII is shown; every other byte becomes a dot, keeping one character per
        // byte.
        text += QLatin1Char(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
    }
    return text;
}

void CRecordTableModel::SetMarkerRows(std::map<int, QString> rows)
{
    // An unchanged set signals nothing; any change repaints the whole table, since markers may
    // have moved to any row.
    if (rows == m_markerRows)
        return;
    m_markerRows = std::move(rows);
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, COLUMN_COUNT - 1));
}
