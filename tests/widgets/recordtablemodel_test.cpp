/*
 * Exercises CRecordTableModel and CActivityTimeline under Google Test with a scratch data file.
 * Each model test writes records through CVelorinTempFile, opens the same file with CRecordIndex
 * and updates it, then hands the index to the model, so the model shows only what the index has
 * found. Cells are read back per column through data(), and selections through CopyText and
 * CopyHexDump. The growth test appends to the file, then updates the index, then calls IndexGrew,
 * in that order. The timeline test fills a histogram, sizes the widget, and checks its slices,
 * click handling and drawn pixels.
 */
#include "activitytimeline.h"
#include "recordindex.h"
#include "recordtablemodel.h"
#include "scratchdir.h"
#include "velorintempfile.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One record to write: its time in seconds and its payload bytes.
struct Rec {
    double time;
    std::string data;
};

class RecordTableModelTest : public ScratchDirTest {
protected:
    // ASSERT failures here return only from Load, not from the calling test. Each payload length
    // is cast to unsigned char, so a payload longer than 255 bytes would not keep its length.
    void Load(const std::vector<Rec>& records)
    {
        CVelorinTempFile file;
        ASSERT_TRUE(file.Open(Path("work.dat")));
        for (const Rec& r : records) {
            CSerialRecord record(r.time, r.data.data(), static_cast<unsigned char>(r.data.size()));
            file.Write(&record);
        }
        file.Close();
        file.SetFileName(std::string());
        ASSERT_TRUE(m_index.Open(Path("work.dat")));
        // The index has to scan the file before the model is given it, or the model would see no
        // rows.
        m_index.Update();
        m_model.SetIndex(&m_index);
    }

    // Display-role text of one cell, as the table would show it.
    QString Cell(int row, int column) { return m_model.data(m_model.index(row, column)).toString(); }

    CRecordIndex m_index;
    CRecordTableModel m_model;
};

// Bytes 0 through 254, which is 255 bytes, the largest length the unsigned char cast in Load can
// carry.
std::string AllBytes()
{
    std::string bytes;
    for (int i = 0; i < 255; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

TEST_F(RecordTableModelTest, RowsOfEmptyAndFullRecords)
{
    // Row 0 holds control characters, row 1 every byte value, and row 2 is empty, covering each
    // way a cell can be shown.
    Load({ { 0.0, "Hi\r\n" }, { 0.25, AllBytes() }, { 1.5, "" } });
    ASSERT_EQ(m_model.rowCount(), 3);
    ASSERT_EQ(m_model.columnCount(), 5);

    // Hex is uppercase, two digits per byte, one space between bytes; text shows 0x20 to 0x7E as
    // themselves and every other byte as a dot. For example "Hi\r\n" becomes "48 69 0D 0A" and
    // "Hi..".
    QString fullHex;
    QString fullText;
    for (int i = 0; i < 255; ++i) {
        fullHex += QString::asprintf(i == 0 ? "%02X" : " %02X", i);
        fullText += i >= 0x20 && i < 0x7F ? QChar(i) : QChar('.');
    }
    const struct {
        int row;
        const char* time;
        const char* gap;
        const char* length;
        QString hex;
        QString text;
    } cases[] = {
        { 0, "0.00", "", "4", "48 69 0D 0A", "Hi.." },
        { 1, "0.25", "0.25", "255", fullHex, fullText },
        { 2, "1.50", "1.25", "0", "(empty record)", "" },
    };
    // Gap is the time since the previous row and is empty for the first: 0.25 - 0.0 = 0.25, and
    // 1.5 - 0.25 = 1.25. Times show two decimals.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(Cell(c.row, CRecordTableModel::COLUMN_TIME), c.time);
        EXPECT_EQ(Cell(c.row, CRecordTableModel::COLUMN_GAP), c.gap);
        EXPECT_EQ(Cell(c.row, CRecordTableModel::COLUMN_LENGTH), c.length);
        EXPECT_EQ(Cell(c.row, CRecordTableModel::COLUMN_HEX), c.hex);
        EXPECT_EQ(Cell(c.row, CRecordTableModel::COLUMN_TEXT), c.text);
    }
    // An empty record looks different from one with data.
    EXPECT_TRUE(m_model.data(m_model.index(2, 0), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(m_model.data(m_model.index(0, 0), Qt::ForegroundRole).isValid());
    // Row 3 is past the last row and must give an invalid variant rather than a value.
    EXPECT_FALSE(m_model.data(m_model.index(3, 0)).isValid());
}

TEST_F(RecordTableModelTest, CopiesRowsAsTextPluginLines)
{
    Load({ { 0.0, "Hi" }, { 0.125, std::string("\x00\xff", 2) }, { 2.0, "" } });
    // Rows are passed out of order and one is repeated, yet each is written once in row order.
    // Times have six decimals, bytes follow, and the empty record gives the time alone with no
    // trailing space.
    EXPECT_EQ(m_model.CopyText({ 2, 0, 1, 0 }), "0.000000 48 69\n0.125000 00 FF\n2.000000\n");
}

TEST_F(RecordTableModelTest, HexDumpShowsEveryByteSixteenToALine)
{
    Load({ { 0.5, "0123456789abcdefXY" }, { 1.0, "" } });
    // 18 bytes make one full line of 16 and one of 2. The offset is four hex digits, and the text
    // column lines up after padding. Each record ends with a blank line, and the empty one has
    // only its header.
    EXPECT_EQ(m_model.CopyHexDump({ 1, 0 }),
        "0.50 s, 18 bytes\n"
        "0000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
        "0010  58 59                                            XY\n"
        "\n"
        "1.00 s, 0 bytes\n"
        "\n");
}

TEST_F(RecordTableModelTest, GrowsWithItsIndexAndMarksTheCurrentRow)
{
    Load({ { 0.0, "a" } });
    // The spy is made after Load, so only the insert caused by growth is counted.
    QSignalSpy inserted(&m_model, &QAbstractItemModel::rowsInserted);
    {
        CVelorinTempFile file;
        ASSERT_TRUE(file.Open(Path("work.dat")));
        CSerialRecord scratch;
        // Reads through the record already there so that the new one is written after it.
        while (file.Read(&scratch)) { }
        CSerialRecord more(1.0, "bc", 2);
        file.Write(&more);
        file.Close();
        file.SetFileName(std::string());
    }
    m_index.Update();
    // The model learns of the new rows only here, after the index has been updated, and reports
    // them with one rowsInserted.
    m_model.IndexGrew();
    EXPECT_EQ(m_model.rowCount(), 2);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(Cell(1, CRecordTableModel::COLUMN_HEX), "62 63");

    QSignalSpy changed(&m_model, &QAbstractItemModel::dataChanged);
    // Marking row 1 current sends one dataChanged and makes that row bold; other rows give no font
    // at all.
    m_model.SetCurrentRow(1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(m_model.data(m_model.index(1, 0), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(m_model.data(m_model.index(0, 0), Qt::FontRole).isValid());
}

TEST(ActivityTimelineTest, DrawsSlicesAndAsksForTheClickedTimeOnlyWhenAllowed)
{
    CActivityHistogram activity;
    activity.Add(1.0, 10);
    activity.Add(9.0, 40);
    CActivityTimeline timeline;
    timeline.resize(102, 22); // 100 slices inside the frame
    // Each of the 100 slices covers 10.0 / 100 = 0.1 s, so the entry at 1.0 s falls in slice 10
    // and the one at 9.0 s in slice 90.
    timeline.SetActivity(activity, 10.0);
    ASSERT_EQ(timeline.Slices().size(), 100u);
    EXPECT_EQ(timeline.Slices()[10], 10u);
    EXPECT_EQ(timeline.Slices()[90], 40u);

    QSignalSpy seek(&timeline, &CActivityTimeline::SeekRequested);
    // x = 51 is slice 50 once the 1-pixel frame is removed, and 50 × 0.1 = 5.0 s. Nothing is sent
    // until seeking is enabled.
    QTest::mouseClick(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(51, 10));
    EXPECT_EQ(seek.count(), 0);
    timeline.SetSeekEnabled(true);
    QTest::mouseClick(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(51, 10));
    ASSERT_EQ(seek.count(), 1);
    EXPECT_DOUBLE_EQ(seek.at(0).at(0).toDouble(), 5.0);

    // Rendered: a bar where the data is, none where there is none.
    timeline.SetPosition(0.0);
    const QImage image = timeline.grab().toImage();
    const QColor bar = timeline.palette().color(QPalette::Highlight);
    // Pixels are offset by 1 for the frame; row 19 is low enough to hit a bar. Slice 90 has data
    // and slice 50 has none.
    EXPECT_EQ(image.pixelColor(1 + 90, 19), bar);
    EXPECT_NE(image.pixelColor(1 + 50, 19), bar);
}

} // namespace
