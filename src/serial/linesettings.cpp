/*
 * Converts serial line settings between their in-memory codes, the "9600,8,N,1" text users type
 * and see, and the form a .velorin recording stores. Parity and stop-bit codes index the tables
 * below, so Format and the Parse functions share one spelling of each setting. Each parser writes
 * its output only once the whole input is accepted.
 */
#include "linesettings.h"

#include "serialdevice.h"
#include "velorinformat.h"

#include <climits>
#include <strings.h>

namespace {

// One letter per parity code, in code order; these tables are indexed by the code directly.
const char PARITY_LETTERS[] = "NOEMS";
const char* const PARITY_NAMES[] = { "none", "odd", "even", "mark", "space" };
const char* const STOP_BITS_TEXT[] = { "1", "1.5", "2" };

// Takes plain digits only, with no sign or spaces. The twelve-digit cap keeps std::stoll from
// overflowing (999999999999 at most), so the limit check decides the rest: "2147483648" fails for
// ParseBaud.
bool ParseWhole(const std::string& text, long long limit, long long& value)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return value <= limit;
}

} // namespace

const char* LineSettings::Problem() const
{
    return LineSettingsProblem(baud, dataBits, parity, stopBits);
}

std::string LineSettings::Format() const
{
    std::string text = std::to_string(baud) + ',' + std::to_string(dataBits) + ',';
    // Indexing is guarded because parity is a raw byte that may hold any value.
    text += parity <= PARITY_SPACE ? PARITY_LETTERS[parity] : 'N';
    text += ',';
    if (stopBits <= STOPBITS_TWO)
        text += STOP_BITS_TEXT[stopBits];
    return text;
}

VelorinLineSettings LineSettings::ToRecorded() const
{
    VelorinLineSettings recorded;
    recorded.baud = static_cast<uint32_t>(baud);
    recorded.dataBits = dataBits;
    recorded.parity = parity;
    recorded.stopBits = stopBits;
    recorded.flowControl = flowControl;
    return recorded;
}

bool LineSettings::FromRecorded(const VelorinLineSettings& recorded, LineSettings& out)
{
    // Each field is checked against the ranges the Parse functions accept before out is touched,
    // so a false return leaves it whole.
    if (recorded.baud < 1 || recorded.baud > INT32_MAX || recorded.dataBits < 5 || recorded.dataBits > 8
        || recorded.parity > PARITY_SPACE || recorded.stopBits > STOPBITS_TWO)
        return false;
    out.baud = static_cast<int32_t>(recorded.baud);
    out.dataBits = recorded.dataBits;
    out.parity = recorded.parity;
    out.stopBits = recorded.stopBits;
    return true;
}

bool ParseBaud(const std::string& text, int32_t& out)
{
    long long value = 0;
    if (!ParseWhole(text, INT32_MAX, value) || value < 1)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool ParseDataBits(const std::string& text, uint8_t& out)
{
    long long value = 0;
    if (!ParseWhole(text, 8, value) || value < 5)
        return false;
    out = static_cast<uint8_t>(value);
    return true;
}

bool ParseParity(const std::string& text, uint8_t& out)
{
    for (uint8_t code = 0; code <= PARITY_SPACE; ++code) {
        const char letter[] = { PARITY_LETTERS[code], '\0' };
        if (::strcasecmp(text.c_str(), letter) == 0 || ::strcasecmp(text.c_str(), PARITY_NAMES[code]) == 0) {
            out = code;
            return true;
        }
    }
    return false;
}

bool ParseStopBits(const std::string& text, uint8_t& out)
{
    for (uint8_t code = 0; code <= STOPBITS_TWO; ++code) {
        if (text == STOP_BITS_TEXT[code]) {
            out = code;
            return true;
        }
    }
    return false;
}

bool ParseLineSettings(const std::string& text, LineSettings& out)
{
    std::string fields[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth field takes the rest of the text, so extra commas end up in it and make the
        // stop bits fail: "9600,8,N,1,x" gives "1,x".
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == std::string::npos)
            return false;
        fields[i] = text.substr(start, comma - start);
        start = comma + 1;
    }
    // Parsing into a copy means a failure in a later field leaves out untouched, while port and
    // flow control come across unchanged.
    LineSettings parsed = out;
    // The one-character check rejects the long names ParseParity also knows, so "none" is refused
    // here, as Format never writes it.
    if (!ParseBaud(fields[0], parsed.baud) || !ParseDataBits(fields[1], parsed.dataBits)
        || fields[2].size() != 1 || !ParseParity(fields[2], parsed.parity)
        || !ParseStopBits(fields[3], parsed.stopBits))
        return false;
    out = parsed;
    return true;
}

std::string PortErrorText(const std::string& port, const std::string& reason)
{
    const std::string path = PortPath(port);
    const std::string device = path == port ? port : port + " (" + path + ')';
    return device + ": " + reason;
}
