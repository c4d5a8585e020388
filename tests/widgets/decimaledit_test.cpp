/*
 * Tests CDecimalEdit, a line edit for decimal numbers, from the outside. Typed characters are
 * filtered by the set number of decimals and whether a sign is allowed, and invalidChar is emitted
 * once for each refused key. Keys without characters and pasting bypass the filter. SetValue
 * formats with the set decimals, GetValue reads the leading number, and neither depends on the C
 * numeric locale. Most cases build a fresh edit, set decimals and sign before the text, place the
 * caret or a selection, and then send a single key.
 */
#include "decimaledit.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// One typed key: the edit's state before it, whether it was taken, and the text afterwards.
struct KeyCase {
    int decimals;
    bool allowSign;
    const char* text;
    int selStart; // -1: no selection, caret at `caret`
    int selLength;
    int caret;
    char key;
    bool accepted;
    const char* result;
};

TEST(DecimalEditTest, TypedCharactersAreFiltered)
{
    // The decimal limit counts the digits after the point in the whole text. For example, '6' into
    // "12.345" with 3 decimals is refused even with the caret at 0. Replacing the selected '5'
    // keeps the count at 3, so it is taken. A second point is taken only when the selection
    // removes the first one: selecting ".3" in "12.34" and typing '.' gives "12.4".
    const KeyCase cases[] = {
        // digits after the point are limited wherever the caret is
        { 3, true, "12.345", -1, 0, 6, '6', false, "12.345" },
        { 3, true, "12.345", -1, 0, 0, '6', false, "12.345" },
        { 3, true, "12.345", -1, 0, 2, '6', false, "12.345" },
        { 3, true, "12.345", 5, 1, 0, '6', true, "12.346" }, // the selection is replaced
        { 3, true, "12.34", -1, 0, 5, '5', true, "12.345" },
        { 5, true, "", -1, 0, 0, '7', true, "7" },
        // one point
        { 5, true, "1.5", -1, 0, 3, '.', false, "1.5" },
        { 5, true, "1.5", 1, 1, 0, '.', true, "1.5" },
        { 5, true, "12.34", 2, 2, 0, '.', true, "12.4" },
        { 5, true, "125", -1, 0, 1, '.', true, "1.25" },
        { 0, true, "12", -1, 0, 2, '.', false, "12" },
        { 0, true, "12", -1, 0, 2, '7', true, "127" },
        // one sign, anywhere, only when allowed
        { 5, true, "12", -1, 0, 2, '-', true, "12-" },
        { 5, true, "", -1, 0, 0, '-', true, "-" },
        { 5, true, "-5", -1, 0, 2, '+', false, "-5" },
        { 5, true, "+5", -1, 0, 0, '-', false, "+5" },
        { 5, true, "-5", 0, 1, 0, '+', true, "+5" },
        { 5, false, "5", -1, 0, 0, '-', false, "5" },
        { 5, false, "5", -1, 0, 0, '+', false, "5" },
        // anything else
        { 5, true, "12", -1, 0, 2, 'a', false, "12" },
        { 5, true, "12", -1, 0, 2, 'E', false, "12" },
        { 5, true, "12", -1, 0, 2, ' ', false, "12" },
        { 5, true, "12", -1, 0, 2, ',', false, "12" },
    };
    for (const KeyCase& c : cases) {
        CDecimalEdit edit;
        edit.SetDecimals(c.decimals);
        edit.SetAllowSign(c.allowSign);
        edit.setText(c.text);
        if (c.selStart >= 0)
            edit.setSelection(c.selStart, c.selLength);
        else
            edit.setCursorPosition(c.caret);
        // Made after the setup, so it counts only what the single key click emits.
        QSignalSpy refused(&edit, &CDecimalEdit::invalidChar);
        QTest::keyClick(&edit, c.key);
        // Names the key and the starting text in failure messages, because one test runs every
        // case.
        const std::string where = std::string("'") + c.key + "' into \"" + c.text + "\"";
        EXPECT_EQ(edit.text().toStdString(), c.result) << where;
        EXPECT_EQ(refused.count(), c.accepted ? 0 : 1) << where;
    }
}

// Backspace and Delete edit as usual and emit nothing.
TEST(DecimalEditTest, KeysWithoutCharactersAndShortcutsPassThrough)
{
    CDecimalEdit edit;
    edit.SetAllowSign(false);
    QSignalSpy refused(&edit, &CDecimalEdit::invalidChar);

    edit.setText("12.5");
    edit.setCursorPosition(4);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "12.");
    edit.setCursorPosition(0);
    QTest::keyClick(&edit, Qt::Key_Delete);
    EXPECT_EQ(edit.text(), "2.");

    // Pasted text is not filtered.
    QApplication::clipboard()->setText("abc");
    // The paste replaces the whole "2.", leaving exactly the clipboard text, which GetValue cannot
    // read and so gives 0.0.
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "abc");
    EXPECT_EQ(edit.GetValue(), 0.0);
    EXPECT_EQ(refused.count(), 0);
}

// AcceptsChar is static and judges a character against the current text, decimals and sign rule.
// Control characters pass, while digits outside ASCII are refused.
TEST(DecimalEditTest, AcceptsChar)
{
    EXPECT_TRUE(CDecimalEdit::AcceptsChar("12", QChar(0x08), 5, false)); // backspace
    EXPECT_TRUE(CDecimalEdit::AcceptsChar("12", QChar(0x1B), 5, false)); // escape
    EXPECT_FALSE(CDecimalEdit::AcceptsChar("12", QChar(0x00B2), 5, true)); // superscript two
    EXPECT_FALSE(CDecimalEdit::AcceptsChar("12", QChar(0x0661), 5, true)); // Arabic-Indic one
}

// SetValue rounds to the decimals (2.6 with 0 shows "3"). It drops the minus when signs are not
// allowed (-3.5 shows "3.50000"), and it writes large values without an exponent (1e6 with 2 shows
// "1000000.00").
TEST(DecimalEditTest, SetValueFormatsWithTheSetDecimals)
{
    const struct {
        bool allowSign;
        int decimals;
        double value;
        const char* shown;
    } cases[] = {
        { false, 5, -3.5, "3.50000" },
        { true, 5, -3.5, "-3.50000" },
        { true, 5, 2.0, "2.00000" },
        { true, 0, 2.6, "3" },
        { true, 2, 1e6, "1000000.00" },
        { false, 3, 0.0, "0.000" },
    };
    for (const auto& c : cases) {
        CDecimalEdit edit;
        edit.SetAllowSign(c.allowSign);
        edit.SetDecimals(c.decimals);
        EXPECT_TRUE(edit.SetValue(c.value));
        EXPECT_EQ(edit.text().toStdString(), c.shown) << c.value;
    }
}

// Only a number at the start counts: leading spaces are skipped, a trailing '-' is ignored ("12-"
// gives 12), an exponent is read ("1e3" gives 1000), and text with no number gives 0.
TEST(DecimalEditTest, GetValueReadsTheLeadingNumber)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {
        { "2.00000", 2.0 },
        { "12-", 12.0 },
        { "  -4.25", -4.25 },
        { "+7", 7.0 },
        { "1e3", 1000.0 },
        { ".5", 0.5 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "-", 0.0 },
    };
    // One edit serves every case, since setText replaces the whole previous text.
    CDecimalEdit edit;
    for (const auto& c : cases) {
        edit.setText(c.text);
        EXPECT_DOUBLE_EQ(edit.GetValue(), c.value) << c.text;
    }
}

TEST(DecimalEditTest, NumbersUseAPointWhateverTheLocale)
{
    // Copied into a string because a later setlocale call may overwrite the buffer the returned
    // pointer refers to.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // Two usual names of a German locale are tried, because that locale uses a decimal comma. The
    // test is skipped when neither is installed.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    CDecimalEdit edit;
    edit.SetValue(2.5);
    const QString shown = edit.text();
    const double read = edit.GetValue();
    // Restored before the checks, so other tests in this binary run under the original locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(shown, "2.50000");
    EXPECT_EQ(read, 2.5);
}

} // namespace
