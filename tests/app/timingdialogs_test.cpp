/*
 * Tests the two timing dialogs and the prompter that shows them. `Type` enters text with real key
 * events, so each field's input filter applies, while `setText` bypasses it. The stretch dialog
 * enables OK only for a usable factor other than 0 or 1. The extract dialog opens on the whole
 * recording and enables OK only for a start before an end that does not pass the length. The last
 * test answers the real modal dialogs from a queued timer.
 */
#include "decimaledit.h"
#include "extractsegmentdlg.h"
#include "stretchtimedlg.h"
#include "userprompts.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Select-all followed by Backspace clears the field, so the typed text replaces it instead of
// being appended.
void Type(CDecimalEdit* edit, const char* text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromLatin1(text));
}

TEST(StretchTimeDlgTest, OpensAtTwo)
{
    CStretchTimeDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Stretch/Compress time");
    // The factor opens at 2, shown with five decimals.
    EXPECT_EQ(dlg.ScaleEdit()->text(), "2.00000");
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
}

TEST(StretchTimeDlgTest, OkOnlyForAFactorOtherThanZeroAndOne)
{
    const struct {
        const char* typed;
        bool ok;
    } cases[] = { { "1", false }, { "1.0", false }, { "0", false }, { "", false }, { "1.00001", true },
        { "0.00001", true }, { "0.5", true }, { "3", true } };
    CStretchTimeDlg dlg;
    for (const auto& c : cases) {
        Type(dlg.ScaleEdit(), c.typed);
        EXPECT_EQ(dlg.OkButton()->isEnabled(), c.ok) << c.typed;
    }
}

TEST(StretchTimeDlgTest, NoSignAndNoNegativeFactor)
{
    CStretchTimeDlg dlg;
    Type(dlg.ScaleEdit(), "-2");
    // Typing "-2" keeps only "2", because the minus key does not get through.
    EXPECT_EQ(dlg.ScaleEdit()->text(), "2");

    // Pasted text is not filtered; the factor still has to make sense.
    for (const char* pasted : { "-2", "inf", "nan" }) {
        dlg.ScaleEdit()->setText(QString::fromLatin1(pasted));
        EXPECT_FALSE(dlg.OkButton()->isEnabled()) << pasted;
    }
}

TEST(StretchTimeDlgTest, OkTakesTheFactor)
{
    CStretchTimeDlg dlg;
    Type(dlg.ScaleEdit(), "0.25");
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetScale(), 0.25);
}

TEST(ExtractSegmentDlgTest, OpensOnTheWholeRecording)
{
    CExtractSegmentDlg dlg;
    // `SetLength` fills the read-only length field and sets start to 0 and end to the length.
    dlg.SetLength(7.5);
    EXPECT_EQ(dlg.windowTitle(), "Extract Segment");
    EXPECT_EQ(dlg.LengthEdit()->text(), "7.50000");
    EXPECT_TRUE(dlg.LengthEdit()->isReadOnly());
    EXPECT_EQ(dlg.StartEdit()->text(), "0.00000");
    EXPECT_EQ(dlg.EndEdit()->text(), "7.50000");
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
}

TEST(ExtractSegmentDlgTest, OkOnlyForStartBeforeEndWithinTheLength)
{
    const struct {
        const char* start;
        const char* end;
        bool ok;
    } cases[] = { { "5", "5", false }, { "6", "5", false }, { "2", "7.00001", false }, { "2", "5", true },
        { "0", "7", true }, { "6.99999", "7", true } };
    CExtractSegmentDlg dlg;
    dlg.SetLength(7);
    for (const auto& c : cases) {
        Type(dlg.StartEdit(), c.start);
        Type(dlg.EndEdit(), c.end);
        EXPECT_EQ(dlg.OkButton()->isEnabled(), c.ok) << c.start << " .. " << c.end;
    }
}

TEST(ExtractSegmentDlgTest, OkTakesTheWindow)
{
    CExtractSegmentDlg dlg;
    dlg.SetLength(7);
    Type(dlg.StartEdit(), "2");
    Type(dlg.EndEdit(), "5");
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetStart(), 2.0);
    EXPECT_EQ(dlg.GetEnd(), 5.0);
}

// The length of a recording has more decimals than the fields show; the end as opened is the
// length itself, not the rounded text above it.
TEST(ExtractSegmentDlgTest, EndAsOpenedIsTheExactLength)
{
    CExtractSegmentDlg dlg;
    dlg.SetLength(7.123456);
    // The field shows the length rounded to five decimals, while `GetEnd` still returns the exact
    // 7.123456 when nothing was typed.
    EXPECT_EQ(dlg.EndEdit()->text(), "7.12346");
    ASSERT_TRUE(dlg.OkButton()->isEnabled());
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.GetEnd(), 7.123456);

    // Typed by the user, the same text is the value it says, which lies past the end.
    dlg.SetLength(7.123456);
    // Typed text is taken at its own value, and 7.12346 is greater than 7.123456, so OK is
    // disabled.
    Type(dlg.EndEdit(), "7.12346");
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    Type(dlg.EndEdit(), "7.12345");
    ASSERT_TRUE(dlg.OkButton()->isEnabled());
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.GetEnd(), 7.12345);
}

// The real prompter shows the dialogs modally; a cancel answers false, OK the values.
TEST(UserPromptsToolsTest, DialogsAnswerThroughThePrompter)
{
    CUserPrompts prompts;
    // The prompt calls block in a modal loop, so each answer is queued before the call and runs
    // once that loop starts, accepting or rejecting whatever dialog is then active.
    auto answer = [](bool ok) {
        QTimer::singleShot(0, [ok] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            if (ok)
                dlg->accept();
            else
                dlg->reject();
        });
    };

    double factor = -1;
    answer(false);
    EXPECT_FALSE(prompts.GetStretchFactor(factor));
    answer(true);
    EXPECT_TRUE(prompts.GetStretchFactor(factor));
    // Accepting unchanged returns the dialog's opening factor, 2.
    EXPECT_EQ(factor, 2.0);

    double start = -1, end = -1;
    answer(false);
    EXPECT_FALSE(prompts.GetSegment(4.5, start, end));
    answer(true);
    EXPECT_TRUE(prompts.GetSegment(4.5, start, end));
    EXPECT_EQ(start, 0.0);
    // An accepted segment is the whole recording, 0 to the given 4.5.
    EXPECT_EQ(end, 4.5);
}

} // namespace
