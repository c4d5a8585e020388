/*
 * Tests the LineSettings value type through its text form, its parsers, its conversion to and from
 * a recording's line settings, and the error text that names a port. Good values must survive a
 * round trip: Format gives the display text and parsing that text gives back an equal value.
 * Refused input must leave the target exactly as it was, so every failure case starts from a known
 * non-default value and compares it afterwards.
 */
#include "linesettings.h"
#include "serialdevice.h"
#include "velorinformat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets only the four line fields; port and flow control keep their defaults, which is why a value
// parsed into a default-constructed LineSettings can compare equal to one made here.
LineSettings Make(int32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits)
{
    LineSettings line;
    line.baud = baud;
    line.dataBits = dataBits;
    line.parity = parity;
    line.stopBits = stopBits;
    return line;
}

TEST(LineSettings, FormatsAndReadsBackTheDisplayText)
{
    const struct {
        LineSettings line;
        const char* text;
    } cases[] = {
        { Make(9600, 8, PARITY_NONE, STOPBITS_ONE), "9600,8,N,1" },
        { Make(115200, 7, PARITY_EVEN, STOPBITS_TWO), "115200,7,E,2" },
        { Make(300, 5, PARITY_MARK, STOPBITS_ONE_HALF), "300,5,M,1.5" },
        { Make(14400, 6, PARITY_SPACE, STOPBITS_ONE), "14400,6,S,1" },
        { Make(19200, 8, PARITY_ODD, STOPBITS_ONE), "19200,8,O,1" },
    };
    // Each case is checked both ways, and the parse goes into a fresh default value, so the parser
    // must set all four fields and nothing else.
    for (const auto& c : cases) {
        EXPECT_EQ(c.line.Format(), c.text);
        LineSettings read;
        ASSERT_TRUE(ParseLineSettings(c.text, read)) << c.text;
        EXPECT_EQ(read, c.line) << c.text;
    }
    // Codes no line has show as the display always showed them.
    EXPECT_EQ(Make(9600, 8, 9, 7).Format(), "9600,8,N,");
    // Parity and stop-bit codes 0 and 0 print as "N" and "1", and FormatWithPort puts the port and
    // a colon in front.
    LineSettings named = Make(9600, 8, 0, 0);
    named.port = "COM1";
    EXPECT_EQ(named.FormatWithPort(), "COM1:9600,8,N,1");
}

TEST(LineSettings, RefusesTextItDoesNotTakeAndKeepsTheValue)
{
    // Covers missing fields, a zero, negative or over-long baud, 9 data bits, an unknown parity
    // letter or word, 3 stop bits and a trailing comma.
    for (const char* text : { "", "9600", "9600,8,N", "0,8,N,1", "9600,9,N,1", "9600,8,X,1", "9600,8,N,3",
             "9600,8,none,1", "-5,8,N,1", "9600,8,N,1,", "99999999999999,8,N,1" }) {
        // Starts from a value unlike any default, so a parse that wrote some fields before failing
        // would show in the comparison below.
        LineSettings line = Make(1200, 7, PARITY_ODD, STOPBITS_TWO);
        EXPECT_FALSE(ParseLineSettings(text, line)) << text;
        EXPECT_EQ(line, Make(1200, 7, PARITY_ODD, STOPBITS_TWO)) << text;
    }
    // Starting from 99 shows the parser writes the code; parity is taken as a whole word or its
    // first letter in any case ("Even", "s"), but a longer word such as "evenly" is refused.
    uint8_t code = 99;
    EXPECT_TRUE(ParseParity("Even", code));
    EXPECT_EQ(code, PARITY_EVEN);
    EXPECT_TRUE(ParseParity("s", code));
    EXPECT_EQ(code, PARITY_SPACE);
    EXPECT_FALSE(ParseParity("evenly", code));
    EXPECT_TRUE(ParseStopBits("1.5", code));
    EXPECT_EQ(code, STOPBITS_ONE_HALF);
    // Stop bits take the exact text "1.5"; "1.0" is not read as one stop bit.
    EXPECT_FALSE(ParseStopBits("1.0", code));
    int32_t baud = 0;
    // 2147483647 is the largest int32 and is taken; one more is refused and the earlier value
    // stays.
    EXPECT_TRUE(ParseBaud("2147483647", baud));
    EXPECT_FALSE(ParseBaud("2147483648", baud));
    EXPECT_EQ(baud, 2147483647);
}

TEST(LineSettings, ConvertsToAndFromARecordingsSettings)
{
    LineSettings line = Make(57600, 7, PARITY_ODD, STOPBITS_TWO);
    // Flow control is set so the fifth field of the recorded settings can be checked too.
    line.flowControl = FLOW_RTS_CTS;
    const VelorinLineSettings recorded = line.ToRecorded();
    EXPECT_EQ(recorded, (VelorinLineSettings { 57600, 7, PARITY_ODD, STOPBITS_TWO, FLOW_RTS_CTS }));
    LineSettings back;
    ASSERT_TRUE(LineSettings::FromRecorded(recorded, back));
    EXPECT_EQ(back.baud, 57600);
    EXPECT_EQ(back.dataBits, 7);
    EXPECT_EQ(back.parity, PARITY_ODD);
    EXPECT_EQ(back.stopBits, STOPBITS_TWO);

    // What no port can be opened with leaves the settings as they were.
    for (const VelorinLineSettings& bad : { VelorinLineSettings { 0, 8, 0, 0, 0 },
             VelorinLineSettings { 3000000000u, 8, 0, 0, 0 }, VelorinLineSettings { 9600, 9, 0, 0, 0 },
             VelorinLineSettings { 9600, 8, 5, 0, 0 }, VelorinLineSettings { 9600, 8, 0, 3, 0 } }) {
        // The bad values are a zero baud, a baud beyond the int32 range, 9 data bits, parity code
        // 5 and stop-bit code 3.
        LineSettings kept = Make(1200, 8, 0, 0);
        EXPECT_FALSE(LineSettings::FromRecorded(bad, kept));
        EXPECT_EQ(kept, Make(1200, 8, 0, 0));
    }
}

TEST(LineSettings, PortErrorTextNamesThePortAndItsDevice)
{
    // A COMn name is shown with /dev/ttyS(n-1), so COM3 gives /dev/ttyS2; a bare device name gets
    // /dev/ in front, and a full path is shown once, without parentheses.
    EXPECT_EQ(
        PortErrorText("COM3", "No such file or directory"), "COM3 (/dev/ttyS2): No such file or directory");
    EXPECT_EQ(PortErrorText("ttyUSB0", "busy"), "ttyUSB0 (/dev/ttyUSB0): busy");
    EXPECT_EQ(PortErrorText("/dev/pts/4", "gone"), "/dev/pts/4: gone");
}

} // namespace
