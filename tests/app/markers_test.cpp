/*
 * Checks markers end to end through the main window: markers stored in a native recording reach
 * the timeline and the data view and survive a save, and new ones are asked for, added, jumped
 * between and saved. MarkerPrompts scripts the marker texts and logs the time of each ask. The
 * fixture builds the window on a scratch directory and a manual clock, and starts every test from
 * a new document. The data view is opened only after WaitForIndex has seen the indexer produce its
 * index.
 */
#include "activitytimeline.h"
#include "clock.h"
#include "dataindexer.h"
#include "datawindow.h"
#include "nativerecords.h"
#include "recordtablemodel.h"
#include "scratchdir.h"
#include "transport.h"
#include "userprompts.h"
#include "velorindlg.h"
#include "velorinreader.h"
#include "velorinwriter.h"

#include <QKeyEvent>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Rec = NativeRec;

// Answers the marker question with the next of its texts; every other question with No.
class MarkerPrompts : public IUserPrompts {
public:
    Answer Ask(const QString&, bool) override { return Answer::No; }
    QString GetOpenFileName() override { return QString(); }
    QString GetSaveFileName(const QString&) override { return QString(); }
    // Logs the asked time before it looks at the texts, so a cancelled ask is logged too.
    // Returning false is how a cancel looks, and texts are handed out front first.
    bool GetMarkerText(double seconds, QString& text) override
    {
        askedAt.push_back(seconds);
        if (texts.empty())
            return false;
        text = texts.front();
        texts.erase(texts.begin());
        return true;
    }
    QStringList texts;
    std::vector<double> askedAt;
};

class MarkersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.IsValid());
        window.Documents().NewDocument();
    }

    void WaitForIndex()
    {
        // Polls the indexer, then runs Qt events for up to 30 s until it has an index.
        window.Indexer().Poll();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window.Indexer().Index() != nullptr; }, 30000));
    }

    ScratchDir dir;
    MarkerPrompts prompts;
    CManualClock clock;
    // The window takes the addresses of prompts and clock, so both must stay declared above it,
    // because members are built in declaration order.
    CVelorinDlg window { &prompts, &clock };
};

// Two channels, line events, a record longer than 255 bytes and a marker: the window keeps them all.
TEST_F(MarkersTest, OpeningARecordingKeepsChannelsEventsAndMarkersThroughASave)
{
    // Times are in nanoseconds, so the last record, at 2,000,000,000, gives the 2.0 s length, and
    // the 1000-byte payload is the one longer than 255.
    const std::vector<Rec> records {
        { 0, 0, velorin::KIND_DATA, "request" },
        { 1500000, 1, velorin::KIND_DATA, "answer" },
        { 2000001, 1, velorin::KIND_BREAK, "" },
        { 3000000, 0, velorin::KIND_LINE_STATE, std::string("\x03\0\0\0", 4) },
        { 500000000, 0, velorin::KIND_MARKER, "halfway" },
        { 700000000, 1, velorin::KIND_DATA, std::string(1000, 'L') },
        { 2000000000, 0, velorin::KIND_DATA, "" },
    };
    const std::string path = dir.Path("in.velorin");
    WriteNativeRecords(path, records);
    ASSERT_TRUE(window.Documents().LoadFile(QString::fromStdString(path)));
    EXPECT_DOUBLE_EQ(window.Transport().GetLength(), 2.0);
    ASSERT_EQ(window.Transport().GetRecording().GetMarkers().size(), 1u);

    // The marker shows on the timeline and in the data view, on the last record before it.
    window.SeekTo(0.0);
    EXPECT_EQ(window.Timeline().GetMarkers(), std::vector<double> { 0.5 });
    WaitForIndex();
    ASSERT_TRUE(window.RunCommand(ID_VIEW_DATA));
    CDataWindow& view = *window.DataWindow();
    // Seven records give six rows, because the marker is not a row of its own.
    EXPECT_EQ(view.Model().rowCount(), 6);
    const auto& rows = view.Model().GetMarkerRows();
    ASSERT_EQ(rows.size(), 1u);
    // The marker at 0.5 s comes after the records at 0, 1.5, 2.0 and 3 ms, so it sits on row 3,
    // the line-state record.
    EXPECT_EQ(rows.begin()->first, 3);
    EXPECT_EQ(
        view.Model().data(view.Model().index(3, CRecordTableModel::COLUMN_HEX), Qt::ToolTipRole).toString(),
        "Marker: halfway");
    EXPECT_TRUE(view.Model()
                    .data(view.Model().index(3, CRecordTableModel::COLUMN_TIME), Qt::DecorationRole)
                    .isValid());

    const std::string copy = dir.Path("copy.velorin");
    ASSERT_TRUE(window.Documents().SaveFile(QString::fromStdString(copy)));
    // The copy must hold the very same records in the same order, the break, the line state and
    // the marker included.
    EXPECT_EQ(ReadNativeRecords(copy), records);
}

TEST_F(MarkersTest, MarkersAreAddedJumpedBetweenAndSaved)
{
    const std::string path = dir.Path("plain.velorin");
    {
        CVelorinWriter writer;
        ASSERT_TRUE(writer.Open(path, VelorinHeader()));
        for (int i = 0; i <= 10; ++i)
            ASSERT_TRUE(writer.Write(i * 1000000000LL, 0, velorin::KIND_DATA, "x", i == 10 ? 0 : 1));
        ASSERT_TRUE(writer.Close());
    }
    ASSERT_TRUE(window.Documents().LoadFile(QString::fromStdString(path)));
    EXPECT_FALSE(window.IsModified());
    EXPECT_FALSE(window.RunCommand(ID_NEXT_MARKER));

    // Cancelled: nothing is added.
    window.SeekTo(3.0);
    // No texts are queued, so the prompt cancels: the command still succeeds, but no marker is
    // added and the document stays unmodified.
    EXPECT_TRUE(window.RunCommand(ID_ADD_MARKER));
    EXPECT_TRUE(window.Transport().GetRecording().GetMarkers().empty());
    EXPECT_FALSE(window.IsModified());

    prompts.texts = { "three", "seven", "one" };
    EXPECT_TRUE(window.RunCommand(ID_ADD_MARKER));
    window.SeekTo(7.0);
    EXPECT_TRUE(window.RunCommand(ID_ADD_MARKER));
    window.SeekTo(1.0);
    EXPECT_TRUE(window.RunCommand(ID_ADD_MARKER));
    // The first 3.0 is the cancelled ask; the position is still 3 s when "three" is taken.
    EXPECT_EQ(prompts.askedAt, (std::vector<double> { 3.0, 3.0, 7.0, 1.0 }));
    EXPECT_TRUE(window.IsModified());
    // Added at 3, 7 and 1 s, the markers come back sorted.
    EXPECT_EQ(window.Timeline().GetMarkers(), (std::vector<double> { 1.0, 3.0, 7.0 }));

    struct Jump {
        int command;
        double to;
    };
    window.SeekTo(0.0);
    // From 0 s, Next stops on 1, 3 and 7 and stays on 7 past the last. Previous walks back to 3
    // and 1 and stays on 1. Each command reports success even when it cannot move.
    for (const Jump& j : { Jump { ID_NEXT_MARKER, 1.0 }, Jump { ID_NEXT_MARKER, 3.0 },
             Jump { ID_NEXT_MARKER, 7.0 }, Jump { ID_NEXT_MARKER, 7.0 }, Jump { ID_PREVIOUS_MARKER, 3.0 },
             Jump { ID_PREVIOUS_MARKER, 1.0 }, Jump { ID_PREVIOUS_MARKER, 1.0 } }) {
        EXPECT_TRUE(window.RunCommand(j.command));
        EXPECT_DOUBLE_EQ(window.Transport().GetPosition(), j.to) << j.command;
    }

    // F2 in the data view goes the same way; Ctrl+F2 there marks the current record's time.
    WaitForIndex();
    ASSERT_TRUE(window.RunCommand(ID_VIEW_DATA));
    CDataWindow& view = *window.DataWindow();
    // Row 5 is the record at 5 s, one row per second from 0, so Ctrl+F2 asks at 5.0 and marks row
    // 5.
    view.Table().setCurrentIndex(view.Model().index(5, 0));
    QTest::keyClick(&view.Table(), Qt::Key_F2);
    EXPECT_DOUBLE_EQ(window.Transport().GetPosition(), 3.0);
    prompts.texts = { "five" };
    QTest::keyClick(&view.Table(), Qt::Key_F2, Qt::ControlModifier);
    EXPECT_EQ(prompts.askedAt.back(), 5.0);
    EXPECT_EQ(view.Model().GetMarkerRows().count(5), 1u);

    const std::string saved = dir.Path("marked.velorin");
    ASSERT_TRUE(window.Documents().SaveFile(QString::fromStdString(saved)));
    std::vector<std::pair<int64_t, std::string>> markers;
    // Only marker records are kept, with their nanosecond times. They come out in time order, with
    // the 5 s marker between the ones added by command.
    for (const Rec& r : ReadNativeRecords(saved)) {
        if (r.kind == velorin::KIND_MARKER)
            markers.emplace_back(r.ns, r.payload);
    }
    EXPECT_EQ(markers,
        (std::vector<std::pair<int64_t, std::string>> { { 1000000000, "one" }, { 3000000000, "three" },
            { 5000000000, "five" }, { 7000000000, "seven" } }));

    // Opened again, they are there; a new recording starts without them.
    ASSERT_TRUE(window.Documents().LoadFile(QString::fromStdString(saved)));
    EXPECT_EQ(window.Transport().GetRecording().GetMarkers().size(), 4u);
    window.Documents().NewDocument();
    EXPECT_TRUE(window.Transport().GetRecording().GetMarkers().empty());
}

} // namespace
