#include "filenames.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Every name a folder can hold survives the trip to text and back, and valid UTF-8 reads as the
// text it is.
TEST(FileNames, BytesSurviveTheTripThroughText)
{
    const struct {
        const char* what;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        { "plain", "a.ser", u"a.ser" },
        { "UTF-8", "caf\xc3\xa9.ser", u"caf\u00e9.ser" },
        { "outside the first plane", "\xf0\x9f\x8e\xb5", u"\U0001F3B5" },
        { "Latin-1", "caf\xe9.ser", u"caf\xdce9.ser" },
        { "a lone continuation byte", "\x80", u"\xdc80" },
        { "a cut sequence", "a\xe2\x82", u"a\xdce2\xdc82" },
        { "an overlong slash", "\xc0\xaf", u"\xdcc0\xdcaf" },
        { "an encoded surrogate", "\xed\xb2\x80", u"\xdced\xdcb2\xdc80" },
        { "past U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80" },
        { "every byte 0xFF", "\xff\xff", u"\xdcff\xdcff" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeFileName(c.bytes), c.text);
        EXPECT_EQ(EncodeFileName(c.text), c.bytes);
    }
}

// What reaches a terminal: nothing that a terminal acts on, everything else as it is, and a text
// made printable once stays as it is.
TEST(FileNames, PrintableNameEscapesWhatATerminalWouldActOn)
{
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        { "plain", "/tmp/a b.ser", "/tmp/a b.ser" },
        { "UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5" },
        { "colour", "x\x1b[31mred", "x\\x1b[31mred" },
        { "window title", "\x1b]0;owned\x07.ser", "\\x1b]0;owned\\x07.ser" },
        { "line breaks and tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d" },
        { "DEL", "a\x7f", "a\\x7f" },
        { "C1 control as UTF-8",
            "a\xc2\x9b"
            "2J",
            "a\\xc2\\x9b2J" },
        { "C1 control as a lone byte",
            "a\x9b"
            "2J",
            "a\\x9b2J" },
        { "Latin-1", "caf\xe9", "caf\\xe9" },
        { "a backslash stays", "a\\x1b", "a\\x1b" },
        { "a NUL inside", std::string("a\0b", 3), "a\\x00b" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PrintableName(c.name), c.shown);
        EXPECT_EQ(PrintableName(c.shown), c.shown);
    }
}

// A file dialog that shows "caf\xe9.ser" as "caf\ufffd.ser" hands back a name that does not
// exist; the one file it stands for is found.
TEST(FileNames, NameShownWithReplacementCharactersIsFound)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    ASSERT_EQ(::mkdir(dir.Path("d\xe9j\xe0").c_str(), 0700), 0);
    const std::string real = dir.Path("d\xe9j\xe0/caf\xe9.ser");
    WriteText(real, "x");
    WriteText(dir.Path("twin\xe9"), "x");
    WriteText(dir.Path("twin\xe8"), "x");

    const std::string shown = "\xef\xbf\xbd";
    const struct {
        const char* what;
        std::string asked;
        std::string found;
    } cases[] = {
        { "an existing name as it is", real, real },
        { "folder and file shown in part", dir.Path("d" + shown + "j" + shown + "/caf" + shown + ".ser"),
            real },
        { "two candidates", dir.Path("twin" + shown), dir.Path("twin" + shown) },
        { "no candidate", dir.Path("none" + shown), dir.Path("none" + shown) },
        { "a name without replacements", dir.Path("missing"), dir.Path("missing") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindFileName(c.asked), c.found) << c.what;
}

} // namespace
