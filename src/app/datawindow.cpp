/*
 * Shows the recording's records in a table fed by the indexer's index, with statistics, a progress
 * bar while the index builds, a find row and a detail pane for one record. The indexer's signals
 * drive it: Replaced empties the model, Ready and Grew load and refresh it, and Tick runs Follow,
 * which moves the current row with the transport and scrolls to it while playing or recording
 * unless the user has scrolled away or found something. Choosing a row and the marker keys are not
 * acted on here but passed out as signals for the owner to carry out.
 */
#include "datawindow.h"

#include "dataindexer.h"
#include "matchdelegate.h"
#include "recordindex.h"
#include "recordtablemodel.h"
#include "transport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Seconds(double seconds)
{
    // Two decimals: 1.5 becomes "1.50 s".
    return QStringLiteral("%1 s").arg(seconds, 0, 'f', 2);
}

QString Rate(double bytesPerSecond)
{
    // Rounded to whole bytes: 960.4 becomes "960 B/s".
    return QStringLiteral("%1 B/s").arg(bytesPerSecond, 0, 'f', 0);
}

QString StatisticsText(const RecordStatistics& s)
{
    // The first four values fill %1 to %4 one call at a time; the last five go in one
    // multi-argument call that fills %5 to %9 in order.
    return QStringLiteral("Duration %1   Records %2 (%3 empty)   Bytes %4   Mean %5   Peak %6 (at %7)   "
                          "Longest gap %8 (from %9)")
        .arg(Seconds(s.duration))
        .arg(s.records)
        .arg(s.emptyRecords)
        .arg(s.bytes)
        .arg(Rate(s.meanRate), Rate(static_cast<double>(s.peakRate)), Seconds(s.peakSecond),
            Seconds(s.longestGap), Seconds(s.longestGapStart));
}

} // namespace

// Qt::Window makes it a separate top-level window while the parent still owns it.
CDataWindow::CDataWindow(CDataIndexer& indexer, CTransport& transport, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_indexer(indexer)
    , m_transport(transport)
{
    setWindowTitle(QStringLiteral("Velorin - Data"));
    setObjectName(QStringLiteral("dataWindow"));

    m_statistics = new QLabel(this);
    m_statistics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setFormat(QStringLiteral("Reading the recording... %p%"));
    m_progress->hide();

    m_findMode = new QComboBox(this);
    m_findMode->addItems({ QStringLiteral("Hex bytes"), QStringLiteral("Text") });
    m_findText = new QLineEdit(this);
    m_findText->setPlaceholderText(QStringLiteral("53 01"));
    m_findText->setClearButtonEnabled(true);
    auto* previous = new QPushButton(QStringLiteral("Previous"), this);
    auto* next = new QPushButton(QStringLiteral("Next"), this);
    previous->setToolTip(QStringLiteral("Find the previous match (Shift+F3)"));
    next->setToolTip(QStringLiteral("Find the next match (F3)"));
    m_findStatus = new QLabel(this);
    connect(previous, &QPushButton::clicked, this, &CDataWindow::FindPrevious);
    connect(next, &QPushButton::clicked, this, &CDataWindow::FindNext);
    connect(m_findText, &QLineEdit::returnPressed, this, &CDataWindow::FindNext);
    // Switching mode drops the last hit, so the next search starts from the current row instead of
    // going on from a match of the other mode.
    connect(m_findMode, &QComboBox::currentIndexChanged, this, [this]() {
        m_findText->setPlaceholderText(
            m_findMode->currentIndex() == 0 ? QStringLiteral("53 01") : QStringLiteral("text"));
        m_lastHit = SearchHit();
    });

    auto* findRow = new QHBoxLayout;
    findRow->addWidget(new QLabel(QStringLiteral("Find:"), this));
    findRow->addWidget(m_findMode);
    findRow->addWidget(m_findText, 1);
    findRow->addWidget(previous);
    findRow->addWidget(next);
    findRow->addWidget(m_findStatus);

    m_model = new CRecordTableModel(this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_table->setItemDelegate(new CMatchDelegate(m_table));
    // Whole rows at the bottom: the newest record of a recording shows in full, not cut by
    // the edge.
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed row heights: the view then never measures rows it does not show.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row gets the font's height plus 4 pixels, so the view can place any row without
    // measuring it.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Widths count in '0' characters of the fixed font; the hex column takes three per byte for 16
    // bytes, plus two for margin.
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_table->setColumnWidth(CRecordTableModel::COLUMN_TIME, digit * 14);
    m_table->setColumnWidth(CRecordTableModel::COLUMN_GAP, digit * 12);
    m_table->setColumnWidth(CRecordTableModel::COLUMN_LENGTH, digit * 7);
    m_table->setColumnWidth(CRecordTableModel::COLUMN_HEX, digit * 3 * 16 + digit * 2);
    // The filter takes F2, Ctrl+F2 and Enter on the table before the view handles them
    // (eventFilter).
    m_table->installEventFilter(this);
    connect(m_table, &QTableView::doubleClicked, this,
        [this](const QModelIndex& index) { ChooseRow(index.row()); });
    // m_scrolling is set only during ScrollTo, so this handler reacts to the user's scrolling
    // alone.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this]() {
        // Scrolled by hand: follow again only once the current row is back in sight.
        if (!m_scrolling)
            m_follow = IsRowVisible(m_model->GetCurrentRow());
    });

    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this]() {
        m_findText->setFocus();
        m_findText->selectAll();
    });
    auto* findNext = new QAction(this);
    findNext->setShortcut(QKeySequence(Qt::Key_F3));
    connect(findNext, &QAction::triggered, this, &CDataWindow::FindNext);
    auto* findPrevious = new QAction(this);
    findPrevious->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    connect(findPrevious, &QAction::triggered, this, &CDataWindow::FindPrevious);
    auto* copy = new QAction(QStringLiteral("Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    // WidgetShortcut: Ctrl+C copies records only while the table has focus, so the find box keeps
    // its own copy key.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &CDataWindow::CopySelection);
    auto* copyDump = new QAction(QStringLiteral("Copy as hex dump"), this);
    copyDump->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copyDump->setShortcutContext(Qt::WidgetShortcut);
    connect(copyDump, &QAction::triggered, this, &CDataWindow::CopySelectionAsHexDump);
    auto* close = new QAction(this);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QAction::triggered, this, &QWidget::close);
    // Find, F3 and Escape work anywhere in the window; the copy actions belong to the table, which
    // also lists them as its context menu.
    addActions({ find, findNext, findPrevious, close });
    m_table->addActions({ copy, copyDump });
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_detail = new QPlainTextEdit(this);
    m_detail->setObjectName(QStringLiteral("recordDetail"));
    m_detail->setReadOnly(true);
    m_detail->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_detail->setFont(m_table->font());
    // Tab does not move into the detail pane; a click does, so the keys stay with the table.
    m_detail->setFocusPolicy(Qt::ClickFocus);
    connect(
        m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &CDataWindow::ShowDetail);
    // After a model reset the shown row may be gone, so the pane is redrawn as well.
    connect(m_model, &QAbstractItemModel::modelReset, this, &CDataWindow::ShowDetail);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_statistics);
    layout->addWidget(m_progress);
    layout->addLayout(findRow);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_detail);
    // Extra height goes three parts to the table for each part to the detail pane.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    // About 132 digits wide, enough for the fixed columns and a stretched last one.
    resize(digit * 132, 560);
    // The keys act on the records from the start: arrows, Enter, Ctrl+C.
    setFocusProxy(m_table);
    m_table->setFocus();

    connect(&m_indexer, &CDataIndexer::Replaced, this, &CDataWindow::IndexReplaced);
    connect(&m_indexer, &CDataIndexer::Ready, this, &CDataWindow::IndexReady);
    connect(&m_indexer, &CDataIndexer::Grew, this, &CDataWindow::IndexGrew);
    connect(&m_indexer, &CDataIndexer::Tick, this, &CDataWindow::Follow);
    connect(&m_indexer, &CDataIndexer::Progress, this, [this](int percent) {
        m_progress->setValue(percent);
        m_progress->setVisible(m_indexer.IsBuilding());
        if (!m_indexer.GetError().isEmpty())
            m_statistics->setText(
                QStringLiteral("The recording cannot be read: %1").arg(m_indexer.GetError()));
    });
    // The index may already be there when the window opens; otherwise the window starts empty and
    // waits for Ready.
    if (m_indexer.Index() != nullptr)
        IndexReady();
    else
        IndexReplaced();
}

CDataWindow::~CDataWindow() = default;

void CDataWindow::IndexReplaced()
{
    // The model lets go of the old index before the indexer's followers are done, since the
    // indexer keeps the old index only while Replaced is emitted.
    m_model->SetIndex(nullptr);
    m_lastHit = SearchHit();
    // Where a match was is no place in the data now shown.
    m_findStatus->clear();
    // A new recording is followed from its start again, whatever the user scrolled before.
    m_follow = true;
    m_statistics->setText(QString());
    m_progress->setValue(0);
    // The bar shows only while a build runs; with no working file nothing builds and it stays
    // hidden.
    m_progress->setVisible(m_indexer.IsBuilding());
}

void CDataWindow::IndexReady()
{
    m_progress->hide();
    m_model->SetIndex(m_indexer.Index());
    // Markers first, then statistics, and Follow last, so the current row and the scroll use the
    // new model.
    MarkersChanged();
    ShowStatistics();
    Follow();
}

void CDataWindow::MarkersChanged()
{
    // Markers are grouped by row: two markers whose times fall in the same record become "A; B" on
    // that row, and a marker RowAtTime finds no row for goes on row 0.
    std::map<int, QString> rows;
    const CRecordIndex* index = m_indexer.Index();
    // Without an index or with no rows there is nothing to hang markers on, so the model gets an
    // empty map.
    if (index != nullptr && index->RowCount() > 0) {
        for (const CRecording::Marker& marker : m_transport.GetRecording().GetMarkers()) {
            const uint64_t row = index->RowAtTime(marker.time);
            const int at = row == CRecordIndex::NO_ROW ? 0 : static_cast<int>(row);
            QString& text = rows[at];
            text += (text.isEmpty() ? QString() : QStringLiteral("; ")) + QString::fromStdString(marker.text);
        }
    }
    m_model->SetMarkerRows(std::move(rows));
}

void CDataWindow::IndexGrew()
{
    m_model->IndexGrew();
    // Appended records change every figure, so the statistics line is rebuilt.
    ShowStatistics();
}

void CDataWindow::ShowStatistics()
{
    if (const CRecordIndex* index = m_indexer.Index())
        m_statistics->setText(StatisticsText(index->Statistics()));
}

void CDataWindow::Follow()
{
    const CRecordIndex* index = m_indexer.Index();
    const TransportState state = m_transport.GetState();
    // A new recording: a match found in the old data is no place in it.
    if (state == STATE_RECORDING && m_lastState != state) {
        m_findStatus->clear();
        m_lastHit = SearchHit();
        m_model->ClearMatch();
    }
    // Without an index or while busy nothing moves, but the start of a recording is still
    // remembered, so the clearing above happens once and not at each tick.
    if (index == nullptr || state == STATE_BUSY) {
        if (state == STATE_RECORDING)
            m_lastState = state;
        return;
    }
    const bool moving = state == STATE_PLAYING || state == STATE_RECORDING;
    // Starting to play or record turns following back on; a manual scroll or a find turns it off
    // again.
    if (moving && m_lastState != state)
        m_follow = true;
    m_lastState = state;

    int row = CRecordTableModel::NO_CURRENT_ROW;
    if (state == STATE_RECORDING) {
        // While recording, the newest record is the current one: the model's last row.
        row = m_model->rowCount() - 1;
    } else {
        // Otherwise the row at the position, clamped to the model's last row in case the index
        // holds more rows than the model shows: with 10 model rows and the index at row 12, row 9.
        const uint64_t at = index->RowAtTime(m_transport.GetPosition());
        if (at != CRecordIndex::NO_ROW)
            row = static_cast<int>(std::min<uint64_t>(at, static_cast<uint64_t>(m_model->rowCount() - 1)));
    }
    if (row != m_model->GetCurrentRow()) {
        m_model->SetCurrentRow(row);
        ShowDetail();
    }
    // The current row moves even when hidden or not followed; only the scrolling waits for both.
    if (moving && m_follow && row >= 0 && isVisible())
        ScrollTo(row);
}

bool CDataWindow::IsRowVisible(int row) const
{
    if (row < 0)
        return false;
    // A row counts as visible when any part of it lies in the viewport; an invalid rectangle
    // counts as not.
    const QRect rowRect = m_table->visualRect(m_model->index(row, 0));
    return rowRect.isValid() && m_table->viewport()->rect().intersects(rowRect);
}

void CDataWindow::ScrollTo(int row)
{
    // Flagged so the scroll-bar handler does not take this scroll for the user's and turn
    // following off.
    m_scrolling = true;
    // Rows just added are laid out only later; the scroll range must reach them now.
    m_table->doItemsLayout();
    m_table->scrollTo(m_model->index(row, 0), QAbstractItemView::EnsureVisible);
    m_scrolling = false;
}

// Asks the owner to seek to the record's time; nothing happens when the transport cannot seek or
// the row has no record.
void CDataWindow::ChooseRow(int row)
{
    SerialRecord record;
    // While playing, the playback goes on from the chosen record.
    if (!m_transport.CanSeek() || !m_model->Record(row, record))
        return;
    emit SeekRequested(record.time);
}

void CDataWindow::SetFindMode(int mode)
{
    m_findMode->setCurrentIndex(mode);
}

bool CDataWindow::FindNext()
{
    return Find(true);
}

bool CDataWindow::FindPrevious()
{
    return Find(false);
}

// Hex mode parses with ParseHexBytes and tells how to write the bytes on failure; text mode takes
// the UTF-8 bytes, and an empty text fails without a message.
bool CDataWindow::ReadFindPattern(std::vector<unsigned char>& pattern)
{
    const QString text = m_findText->text();
    if (m_findMode->currentIndex() == 0) {
        if (!ParseHexBytes(text.toStdString(), pattern)) {
            m_findStatus->setText(QStringLiteral("Write hex bytes as 53 01"));
            return false;
        }
        return true;
    }
    const QByteArray bytes = text.toUtf8();
    pattern.assign(bytes.begin(), bytes.end());
    return !pattern.empty();
}

// Going forward from the last match starts one byte after its first byte, so the same match is not
// found again; going back starts at the match itself. From a current row, going back starts one
// row past it; with no current row, the search starts at the first row or at rowCount.
RecordPlace CDataWindow::FindStart(
    bool forward, const std::vector<unsigned char>& pattern, uint64_t rowCount) const
{
    // Go on from the last match while it is still the one selected, else from the current row.
    const QModelIndex current = m_table->currentIndex();
    const bool fromLast = m_lastHit.found && pattern == m_lastPattern && current.isValid()
        && static_cast<uint64_t>(current.row()) == m_lastHit.first.row;
    RecordPlace place;
    if (fromLast) {
        place = m_lastHit.first;
        if (forward)
            ++place.byte;
    } else if (current.isValid()) {
        place.row = static_cast<uint64_t>(current.row()) + (forward ? 0 : 1);
    } else {
        place.row = forward ? 0 : rowCount;
    }
    return place;
}

// Searches from FindStart, wraps once to the other end when nothing lies ahead, then selects the
// match's rows, marks its bytes, scrolls to it and reports its time.
bool CDataWindow::Find(bool forward)
{
    const CRecordIndex* index = m_indexer.Index();
    if (index == nullptr)
        return false;
    std::vector<unsigned char> pattern;
    if (!ReadFindPattern(pattern))
        return false;
    const RecordPlace place = FindStart(forward, pattern, index->RowCount());

    // A search over a large recording can take a while, so the wait cursor shows until it returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SearchHit hit = forward ? ::FindNext(*index, pattern, place) : ::FindPrevious(*index, pattern, place);
    // Past the last match the search goes on from the other end, and says so.
    const uint64_t rows = static_cast<uint64_t>(m_model->rowCount());
    bool wrapped = false;
    // A hit at or past the model's row count counts as none, since the model does not show that
    // row yet.
    if (!hit.found || hit.first.row >= rows) {
        RecordPlace end;
        end.row = forward ? 0 : rows;
        hit = forward ? ::FindNext(*index, pattern, end) : ::FindPrevious(*index, pattern, end);
        wrapped = true;
    }
    QApplication::restoreOverrideCursor();
    // Still nothing after wrapping, or only in rows the model does not show: the match marks are
    // cleared.
    if (!hit.found || hit.first.row >= rows) {
        m_findStatus->setText(QStringLiteral("Not found"));
        m_model->ClearMatch();
        return false;
    }
    m_lastHit = hit;
    m_lastPattern = pattern;
    const int first = static_cast<int>(hit.first.row);
    // A match can run across records; its last row is clamped to the model for the selection,
    // while SetMatch gets the row as found.
    const int last
        = static_cast<int>(std::min<uint64_t>(hit.last.row, static_cast<uint64_t>(m_model->rowCount() - 1)));
    // Following stops, so the next tick does not scroll away from the match.
    m_follow = false;
    m_model->SetMatch(first, static_cast<int>(hit.first.byte), static_cast<int>(hit.last.row),
        static_cast<int>(hit.last.byte));
    // The current row becomes the match's first row, which FindStart checks to go on from this
    // hit.
    m_table->setCurrentIndex(m_model->index(first, 0));
    m_table->selectionModel()->select(QItemSelection(m_model->index(first, 0), m_model->index(last, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ScrollTo(first);
    SerialRecord record;
    QString found = m_model->Record(first, record)
        ? QStringLiteral("Found at %1 s").arg(CRecordTableModel::TimeText(record.time, index->TimeDecimals()))
        : QString();
    if (wrapped)
        found
            += forward ? QStringLiteral(" (wrapped to the start)") : QStringLiteral(" (wrapped to the end)");
    m_findStatus->setText(found);
    return true;
}

// With more than COPY_LIMIT rows selected only the first COPY_LIMIT are copied, and the status
// says so; otherwise the status is cleared.
void CDataWindow::CopySelection()
{
    bool cut = false;
    const std::vector<int> rows = SelectedRows(cut);
    if (rows.empty())
        return;
    QApplication::clipboard()->setText(m_model->CopyText(rows));
    m_findStatus->setText(cut ? QStringLiteral("Copied the first %1 records").arg(COPY_LIMIT) : QString());
}

// Same selection rules as CopySelection, but the text is the model's hex dump of the rows.
void CDataWindow::CopySelectionAsHexDump()
{
    bool cut = false;
    const std::vector<int> rows = SelectedRows(cut);
    if (rows.empty())
        return;
    QApplication::clipboard()->setText(m_model->CopyHexDump(rows));
    m_findStatus->setText(cut ? QStringLiteral("Copied the first %1 records").arg(COPY_LIMIT) : QString());
}

// While following a playing or recording transport the model's current row is shown; otherwise the
// table's current row, falling back to the model's current row when none is current.
void CDataWindow::ShowDetail()
{
    // The record playing or last recorded while the view follows it, else the one chosen.
    const TransportState state = m_transport.GetState();
    const bool following = m_follow && (state == STATE_PLAYING || state == STATE_RECORDING);
    const int row = (following || !m_table->currentIndex().isValid()) && m_model->GetCurrentRow() >= 0
        ? m_model->GetCurrentRow()
        : m_table->currentIndex().row();
    SerialRecord record;
    if (row < 0 || !m_model->Record(row, record)) {
        m_detail->clear();
        return;
    }
    const CRecordIndex* index = m_indexer.Index();
    // At least two decimals, more when the index's times need them.
    const int decimals = std::max(2, index != nullptr ? index->TimeDecimals() : 2);
    QString text = QStringLiteral("Record %1 of %2 at %3 s, %4 bytes")
                       .arg(row + 1)
                       .arg(m_model->rowCount())
                       .arg(CRecordTableModel::TimeText(record.time, decimals))
                       .arg(record.count);
    SerialRecord previous;
    // The gap to the record before is given for every row but the first.
    if (row > 0 && m_model->Record(row - 1, previous))
        text += QStringLiteral(", %1 s after the one before")
                    .arg(CRecordTableModel::TimeText(record.time - previous.time, decimals));
    // A record of zero bytes gets a note instead of an empty dump.
    text += record.count == 0 ? QStringLiteral("\n(no data: the end of a recording is marked so)\n")
                              : QStringLiteral("\n") + CRecordTableModel::HexDump(record);
    m_detail->setPlainText(text);
}

// Returns the selected row numbers in ascending order, each once, at most COPY_LIMIT of them,
// setting `cut` when more were selected.
std::vector<int> CDataWindow::SelectedRows(bool& cut) const
{
    // By ranges: a whole large recording selected would be millions of cell indexes.
    std::vector<int> rows;
    cut = false;
    QItemSelection selection = m_table->selectionModel()->selection();
    // Sorted by top row, so each range starts at or after the rows already taken.
    std::sort(selection.begin(), selection.end(),
        [](const QItemSelectionRange& a, const QItemSelectionRange& b) { return a.top() < b.top(); });
    for (const QItemSelectionRange& range : selection) {
        // Starting past the last row taken skips rows an earlier range already gave: ranges 5-9
        // and 7-12 yield 5 to 12 once.
        for (int row = std::max(range.top(), rows.empty() ? 0 : rows.back() + 1); row <= range.bottom();
             ++row) {
            // The limit ends this range only; each later range stops at its first row, setting
            // `cut` again.
            if (rows.size() == static_cast<size_t>(COPY_LIMIT)) {
                cut = true;
                break;
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// Ctrl+F2 asks for a marker at the current record's time, or at the transport's position when no
// record is current; F2 and Shift+F2 ask for a jump to the next and the previous marker. Enter on
// a current row chooses it like a double click.
bool CDataWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F2) {
            if (key->modifiers() & Qt::ControlModifier) {
                SerialRecord record;
                const QModelIndex current = m_table->currentIndex();
                const bool haveRow = current.isValid() && m_model->Record(current.row(), record);
                emit MarkerRequested(haveRow ? record.time : m_transport.GetPosition());
            } else {
                emit MarkerJumpRequested(!(key->modifiers() & Qt::ShiftModifier));
            }
            // Returning true keeps the key from the table's own handling.
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && m_table->currentIndex().isValid()) {
            ChooseRow(m_table->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
