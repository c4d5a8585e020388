#pragma once

#include "recordsearch.h"

#include <QWidget>

#include <vector>

class CDataIndexer;
class CRecordTableModel;
class CTransport;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QTableView;

// View > Data: the records of the working data, their statistics, and Find. The table follows
// the position while playing and the newest record while recording, unless the user scrolled
// away; a record chosen while stopped moves the position there. Under the table every byte of
// the current record shows as a hex dump. Esc closes the window.
class CDataWindow : public QWidget {
    Q_OBJECT

public:
    // Most rows copied at once: a selection of a whole large recording would be gigabytes of text.
    static constexpr int COPY_LIMIT = 100000;

    CDataWindow(CDataIndexer& indexer, CTransport& transport, QWidget* parent = nullptr);
    ~CDataWindow() override;

    CRecordTableModel& Model() { return *m_model; }
    QTableView& Table() { return *m_table; }
    QLineEdit& FindField() { return *m_findText; }
    // 0 hex bytes, 1 text.
    void SetFindMode(int mode);
    QLabel& StatisticsLabel() { return *m_statistics; }
    QLabel& FindStatus() { return *m_findStatus; }

    // Find (F3 / Shift+F3): from the last match, else from the current row.
    bool FindNext();
    bool FindPrevious();
    // The selected records onto the clipboard in the text plugin's line format.
    void CopySelection();
    // The selected records onto the clipboard as a hex dump with the printable characters.
    void CopySelectionAsHexDump();
    // Every byte of the current record.
    QPlainTextEdit& Detail() { return *m_detail; }
    // What the window follows: the playing row while playing, the newest while recording.
    bool IsFollowing() const { return m_follow; }
    // The recording's markers changed: the rows that carry one are marked anew.
    void MarkersChanged();

signals:
    // The user chose a record to play from (the transport is stopped).
    void SeekRequested(double seconds);
    // Ctrl+F2: a marker at the current record's time (the position when there is none).
    void MarkerRequested(double seconds);
    // F2 and Shift+F2: to the next or the previous marker.
    void MarkerJumpRequested(bool forward);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void IndexReplaced();
    void IndexReady();
    void IndexGrew();
    void Follow();
    void ShowStatistics();
    void ChooseRow(int row);
    bool Find(bool forward);
    // The bytes the find box asks for; false (saying why, where it can) when there are none.
    bool ReadFindPattern(std::vector<unsigned char>& pattern);
    // Where a search in `forward` direction starts.
    RecordPlace FindStart(bool forward, const std::vector<unsigned char>& pattern, uint64_t rowCount) const;
    // The selected rows, at most COPY_LIMIT; `cut` tells whether there were more.
    std::vector<int> SelectedRows(bool& cut) const;
    void ShowDetail();
    bool IsRowVisible(int row) const;
    void ScrollTo(int row);

    CDataIndexer& m_indexer;
    CTransport& m_transport;
    CRecordTableModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_statistics = nullptr;
    QProgressBar* m_progress = nullptr;
    QComboBox* m_findMode = nullptr;
    QLineEdit* m_findText = nullptr;
    QLabel* m_findStatus = nullptr;
    QPlainTextEdit* m_detail = nullptr;

    bool m_follow = true;
    bool m_scrolling = false;
    int m_lastState = -1;
    SearchHit m_lastHit;
    std::vector<unsigned char> m_lastPattern;
};
