#include "activitytimeline.h"
#include "clock.h"
#include "datawindow.h"
#include "recordindex.h"
#include "recordstatistics.h"
#include "recordtablemodel.h"
#include "settings.h"
#include "toolstestfiles.h"
#include "transport.h"
#include "velorindlg.h"
#include "velorintempfile.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using toolstest::Rec;
using toolstest::ScriptedPrompts;
using toolstest::WriteAll;

// One record every 0.1 s: "#0000 " then the record's number, so the rows are easy to find, and
// an end marker at 50 s.
std::vector<Rec> Numbered(int count)
{
    std::vector<Rec> records;
    for (int i = 0; i < count; ++i)
        records.push_back({ i * 0.1, QString::asprintf("#%04d ", i).toStdString() });
    records.push_back({ 50.0, "" });
    return records;
}

// View > Data and the timeline in the real main window, with a hand-moved clock and without
// the serial worker: the transport's state and position are set as its timer would set them.
class DataViewTest : public ::testing::Test {
protected:
    void Load(const std::vector<Rec>& records, double length)
    {
        ASSERT_TRUE(toolstest::LoadWorkingData(window.Transport(), dir.Path("work.dat"), records, length));
        window.Indexer().Poll();
        // The index is built on a thread of its own; a loaded machine may take its time.
        ASSERT_TRUE(QTest::qWaitFor([this] { return window.Indexer().Index() != nullptr; }, 30000));
    }

    CDataWindow& OpenView()
    {
        EXPECT_TRUE(window.RunCommand(ID_VIEW_DATA));
        return *window.DataWindow();
    }

    // One throttled update of the followers, as the transport timer gives it.
    void Tick()
    {
        clock.Advance(CDataIndexer::UPDATE_SECONDS);
        window.Indexer().Poll();
    }

    bool RowVisible(CDataWindow& view, int row)
    {
        QTableView& table = view.Table();
        const QRect rect = table.visualRect(view.Model().index(row, 0));
        return rect.isValid() && table.viewport()->rect().contains(rect.center());
    }

    ScratchDir dir;
    ScriptedPrompts prompts;
    CManualClock clock;
    CVelorinDlg window { &prompts, &clock };
};

TEST_F(DataViewTest, ShowsTheRecordsAndTheirStatistics)
{
    Load(Numbered(400), 50.0);
    CDataWindow& view = OpenView();
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.Model().rowCount(), 401);
    EXPECT_EQ(view.Model().data(view.Model().index(12, CRecordTableModel::COLUMN_TEXT)).toString(), "#0012 ");
    EXPECT_EQ(view.Model().data(view.Model().index(12, CRecordTableModel::COLUMN_TIME)).toString(), "1.2");
    const QString stats = view.StatisticsLabel().text();
    EXPECT_TRUE(stats.contains("Duration 50.00 s")) << stats.toStdString();
    EXPECT_TRUE(stats.contains("Records 401 (1 empty)")) << stats.toStdString();
    EXPECT_TRUE(stats.contains("Bytes 2400")) << stats.toStdString();
    EXPECT_TRUE(stats.contains("Longest gap 10.10 s (from 39.90 s)")) << stats.toStdString();
}

TEST_F(DataViewTest, FollowsThePositionWhilePlayingUntilScrolledAway)
{
    Load(Numbered(400), 50.0);
    CDataWindow& view = OpenView();
    view.resize(600, 300);
    CTransport& transport = window.Transport();
    transport.SetState(STATE_PLAYING);

    const struct {
        double position;
        int row;
    } steps[] = { { 0.05, 0 }, { 12.34, 123 }, { 30.0, 300 }, { 39.95, 399 }, { 45.0, 399 } };
    for (const auto& step : steps) {
        transport.SetPosition(step.position);
        Tick();
        EXPECT_EQ(view.Model().GetCurrentRow(), step.row) << step.position;
        EXPECT_TRUE(RowVisible(view, step.row)) << step.position;
    }

    // Updates come at most every quarter second, whatever the timer does meanwhile.
    transport.SetPosition(1.0);
    clock.Advance(CDataIndexer::UPDATE_SECONDS / 2);
    window.Indexer().Poll();
    EXPECT_EQ(view.Model().GetCurrentRow(), 399);

    // Scrolled away by hand: the row still moves, the view stays where the user put it.
    view.Table().verticalScrollBar()->setValue(0);
    EXPECT_FALSE(view.IsFollowing());
    transport.SetPosition(25.0);
    Tick();
    EXPECT_EQ(view.Model().GetCurrentRow(), 250);
    EXPECT_EQ(view.Table().verticalScrollBar()->value(), 0);

    // A new playback follows again.
    transport.SetState(STATE_STOPPED);
    Tick();
    transport.SetState(STATE_PLAYING);
    transport.SetPosition(20.0);
    Tick();
    EXPECT_TRUE(RowVisible(view, 200));
}

TEST_F(DataViewTest, NewRecordsAppearWhileRecording)
{
    Load({ { 0.0, "a" } }, 0.0);
    CDataWindow& view = OpenView();
    CTransport& transport = window.Transport();
    transport.SetState(STATE_RECORDING);
    WriteAll(*transport.GetWorkingFile(), { { 0.5, "bb" }, { 0.7, "ccc" } });
    Tick();
    EXPECT_EQ(view.Model().rowCount(), 3);
    EXPECT_EQ(view.Model().GetCurrentRow(), 2);
    EXPECT_TRUE(view.StatisticsLabel().text().contains("Bytes 6"));
    EXPECT_GT(window.Timeline().GetDuration(), 0.0);
}

TEST_F(DataViewTest, ChoosingARecordOrTheTimelineMovesThePositionStoppedOrPlaying)
{
    Load(Numbered(400), 50.0);
    CDataWindow& view = OpenView();
    CTransport& transport = window.Transport();
    QTableView& table = view.Table();

    table.setCurrentIndex(view.Model().index(123, 0));
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(transport.GetPosition(), 12.3);
    EXPECT_EQ(window.Slider().value(), 12);

    CActivityTimeline& timeline = window.Timeline();
    ASSERT_GT(timeline.width(), 10);
    const int x = timeline.width() / 2;
    QTest::mouseClick(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(x, timeline.height() / 2));
    EXPECT_DOUBLE_EQ(transport.GetPosition(), timeline.TimeAt(x));
    EXPECT_NEAR(transport.GetPosition(), 25.0, 1.0);

    // The slider moves the timeline's line too, with the transport timer asleep.
    window.Slider().setValue(40);
    window.UpdateCommandStates();
    EXPECT_DOUBLE_EQ(timeline.GetPosition(), 40.0);

    // While playing too: the playback goes on from the record or the point chosen.
    transport.SetState(STATE_PLAYING);
    Tick();
    table.setCurrentIndex(view.Model().index(5, 0));
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(transport.GetPosition(), 0.5);
    QTest::mouseClick(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(x, timeline.height() / 2));
    EXPECT_DOUBLE_EQ(transport.GetPosition(), timeline.TimeAt(x));
    // Not while recording.
    transport.SetState(STATE_RECORDING);
    Tick();
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(transport.GetPosition(), timeline.TimeAt(x));
}

TEST_F(DataViewTest, FindsBytesAcrossRecordsAndCopiesTheMatch)
{
    Load(Numbered(400), 50.0);
    CDataWindow& view = OpenView();
    QTableView& table = view.Table();

    // "2 #0013" spans the end of record 12 and the start of record 13.
    view.SetFindMode(1);
    view.FindField().setText("2 #0013");
    ASSERT_TRUE(view.FindNext());
    EXPECT_EQ(table.currentIndex().row(), 12);
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 2);

    view.Table().selectionModel()->clear();
    table.setCurrentIndex(view.Model().index(12, 0));
    table.selectRow(12);
    view.CopySelection();
    EXPECT_EQ(QApplication::clipboard()->text(), "1.200000 23 30 30 31 32 20\n");

    // Hex "23 30 33 39": "#039" begins records 390..399; F3 goes on, Shift+F3 goes back.
    view.SetFindMode(0);
    view.FindField().setText("23 30 33 39");
    table.setCurrentIndex(view.Model().index(0, 0));
    ASSERT_TRUE(view.FindNext());
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    EXPECT_EQ(table.currentIndex().row(), 390);
    QTest::keyClick(&view, Qt::Key_F3);
    EXPECT_EQ(table.currentIndex().row(), 391);
    QTest::keyClick(&view, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(table.currentIndex().row(), 390);
    // Before the first match the search goes on from the end, and says so.
    EXPECT_TRUE(view.FindPrevious());
    EXPECT_EQ(table.currentIndex().row(), 399);
    EXPECT_EQ(view.FindStatus().text(), "Found at 39.9 s (wrapped to the end)");
    EXPECT_TRUE(view.FindNext());
    EXPECT_EQ(table.currentIndex().row(), 390);
    EXPECT_EQ(view.FindStatus().text(), "Found at 39.0 s (wrapped to the start)");
    view.FindField().setText("23 39 39");
    EXPECT_FALSE(view.FindPrevious());
    EXPECT_EQ(view.FindStatus().text(), "Not found");

    view.FindField().setText("23 3"); // a lone digit is one byte: 23 03, which is nowhere
    EXPECT_FALSE(view.FindNext());
    view.FindField().setText("zz");
    EXPECT_FALSE(view.FindNext());
    EXPECT_EQ(view.FindStatus().text(), "Write hex bytes as 53 01");
}

// Every byte of the current record shows under the table, sixteen to a line with the printable
// characters beside them; the match found is marked in its rows.
TEST_F(DataViewTest, ShowsEveryByteOfTheCurrentRecordAndMarksTheMatch)
{
    std::string all;
    for (int i = 0; i < 255; ++i)
        all += static_cast<char>(i);
    Load({ { 0.0, "Hi" }, { 0.25, all }, { 1.0, "AB" }, { 2.0, "" } }, 2.0);
    CDataWindow& view = OpenView();
    QTableView& table = view.Table();

    table.setCurrentIndex(view.Model().index(1, 0));
    const QStringList lines = view.Detail().toPlainText().split('\n');
    ASSERT_GE(lines.size(), 17);
    EXPECT_EQ(lines[0], "Record 2 of 4 at 0.25 s, 255 bytes, 0.25 s after the one before");
    EXPECT_EQ(lines[1], "0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................");
    EXPECT_EQ(lines[3], "0020  20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F   !\"#$%&'()*+,-./");
    // The last line is short; its printable column starts where the others do.
    EXPECT_EQ(lines[16], "00F0  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE     ...............");

    // The time since the record before has a column of its own.
    EXPECT_EQ(view.Model().data(view.Model().index(0, CRecordTableModel::COLUMN_GAP)).toString(), "");
    EXPECT_EQ(view.Model().data(view.Model().index(2, CRecordTableModel::COLUMN_GAP)).toString(), "0.75");

    // "FE" ends record 1, "41" begins record 2: both rows carry their part of the match.
    view.SetFindMode(0);
    view.FindField().setText("FE 41");
    ASSERT_TRUE(view.FindNext());
    const auto match = [&](int row) {
        return view.Model().data(
            view.Model().index(row, CRecordTableModel::COLUMN_HEX), CRecordTableModel::MATCH_ROLE);
    };
    EXPECT_FALSE(match(0).isValid());
    EXPECT_EQ(match(1).toPoint(), QPoint(254, 255));
    EXPECT_EQ(match(2).toPoint(), QPoint(0, 1));
    EXPECT_FALSE(match(3).isValid());

    // Drawn: the mark's colour lies over the first hex byte of record 2, and nowhere on record 1's row.
    view.resize(900, 400);
    table.scrollToTop();
    const QImage image = table.viewport()->grab().toImage();
    const QRect cell = table.visualRect(view.Model().index(2, CRecordTableModel::COLUMN_HEX));
    const QRect other = table.visualRect(view.Model().index(0, CRecordTableModel::COLUMN_HEX));
    const auto marked = [&](const QRect& area) {
        const QColor highlight = table.palette().color(QPalette::Active, QPalette::Highlight);
        int count = 0;
        for (int x = area.left(); x < area.left() + 60; ++x) {
            const QColor c = image.pixelColor(x, area.center().y());
            count += std::abs(c.hue() - highlight.hue()) < 20 && c.saturation() > 40;
        }
        return count;
    };
    EXPECT_GT(marked(cell), 5);
    EXPECT_EQ(marked(other), 0);

    // Copy as hex dump: the same lines, with the time and length over each record.
    table.selectionModel()->select(
        view.Model().index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(table.selectionModel()->selectedRows().size(), 1);
    view.CopySelectionAsHexDump();
    EXPECT_EQ(QApplication::clipboard()->text(),
        "1.00 s, 2 bytes\n0000  41 42                                            AB\n\n");

    // New, Open or Record: the note about a match in data now gone goes with it.
    window.Transport().ClearWorkingFile();
    window.Indexer().Poll();
    EXPECT_EQ(view.FindStatus().text(), "");
    view.FindStatus().setText("Found at 1.00 s");
    window.Transport().SetState(STATE_RECORDING);
    Tick();
    EXPECT_EQ(view.FindStatus().text(), "");
}

// The window comes up with the keys in the table, and Esc closes it, as it closes the help.
TEST_F(DataViewTest, KeysStartInTheTableAndEscCloses)
{
    Load(Numbered(10), 50.0);
    CDataWindow& view = OpenView();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    EXPECT_EQ(QApplication::focusWidget(), &view.Table());
    QTest::keyClick(&view.Table(), Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    // Opened again, it is the same window and the keys are in the table again.
    ASSERT_TRUE(window.RunCommand(ID_VIEW_DATA));
    EXPECT_TRUE(view.isVisible());
}

// The newest record shows whole, not cut by the bottom edge, however the rows fall.
TEST_F(DataViewTest, TheNewestRowShowsWholeWhileRecording)
{
    Load({ { 0.0, "a" } }, 0.0);
    CDataWindow& view = OpenView();
    CTransport& transport = window.Transport();
    transport.SetState(STATE_RECORDING);
    QTableView& table = view.Table();
    for (int height : { 301, 317, 333, 350 }) {
        view.resize(700, height);
        for (int i = 0; i < 7; ++i) {
            static double time = 1.0;
            WriteAll(*transport.GetWorkingFile(), { { time, "xyz" } });
            time += 0.1;
            Tick();
            const int last = view.Model().rowCount() - 1;
            const QRect rect = table.visualRect(view.Model().index(last, 0));
            EXPECT_TRUE(table.viewport()->rect().contains(rect)) << height << " row " << last;
        }
    }
}

// The figures agree with what velorin-cli info counts for the same records.
TEST_F(DataViewTest, CountsAsInfoDoes)
{
    Load(Numbered(30), 50.0);
    CDataWindow& view = OpenView();
    CVelorinTempFile& working = *window.Transport().GetWorkingFile();
    const RecordStatistics info = CRecordStatistics::Of(working);
    const QString stats = view.StatisticsLabel().text();
    EXPECT_TRUE(stats.contains(QString("Records %1 (%2 empty)").arg(info.records).arg(info.emptyRecords)))
        << stats.toStdString();
    EXPECT_TRUE(stats.contains(QString("Bytes %1 ").arg(info.bytes))) << stats.toStdString();
    EXPECT_EQ(static_cast<uint64_t>(view.Model().rowCount()), info.records);
}

TEST_F(DataViewTest, AReplacedRecordingIsIndexedAnew)
{
    Load(Numbered(10), 50.0);
    CDataWindow& view = OpenView();
    EXPECT_EQ(view.Model().rowCount(), 11);
    window.Transport().ClearWorkingFile();
    window.Indexer().Poll();
    EXPECT_EQ(view.Model().rowCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window.Indexer().Index() != nullptr; }, 30000));
    EXPECT_EQ(view.Model().rowCount(), 0);
    WriteAll(*window.Transport().GetWorkingFile(), { { 0.5, "x" } });
    Tick();
    EXPECT_EQ(view.Model().rowCount(), 1);
}

TEST_F(DataViewTest, TheWindowKeepsItsPlaceBetweenRuns)
{
    OpenView().setGeometry(40, 60, 640, 300);
    {
        QSettings settings(QString::fromStdString(dir.Path("velorin.conf")), QSettings::IniFormat);
        WriteDataWindowGeometry(settings, window.GetDataWindowGeometry());
    }
    QSettings settings(QString::fromStdString(dir.Path("velorin.conf")), QSettings::IniFormat);
    CVelorinDlg next(&prompts, &clock);
    next.SetDataWindowGeometry(ReadDataWindowGeometry(settings));
    ASSERT_TRUE(next.RunCommand(ID_VIEW_DATA));
    EXPECT_EQ(next.DataWindow()->size(), QSize(640, 300));
    EXPECT_EQ(next.DataWindow()->pos(), window.DataWindow()->pos());

    // Nothing stored: nothing read, nothing written.
    QSettings empty(QString::fromStdString(dir.Path("empty.conf")), QSettings::IniFormat);
    EXPECT_TRUE(ReadDataWindowGeometry(empty).isEmpty());
    WriteDataWindowGeometry(empty, QByteArray());
    EXPECT_TRUE(empty.allKeys().isEmpty());
}

} // namespace
