#pragma once

// The native recording format (.velorin): its constants and the values its header and records
// carry. docs/format.md gives the byte layout; the reader and writer are velorinreader.h and
// velorinwriter.h. Everything is little-endian.
//
//   file    = preamble, then blocks
//   preamble: 89 'V' 'E' 'L' 'O' 'R' 'I' 'N' 0D 0A 1A 0A, major version (u16), minor (u16)
//   block   = 'V' 'L' 'R' 'B', type (u16), flags (u16), payload length (u32), CRC32C (u32)
//             over type, flags, length and the payload, then the payload
//   header block payload  = entries: tag (u16), length (u32), value
//   records block payload = count (u32), reserved (u32), first time (i64), last time (i64),
//             then records: time ns (i64), length (u32), channel (u16), kind (u8), flags (u8),
//             payload

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velorin {

constexpr size_t MAGIC_SIZE = 12;
constexpr unsigned char MAGIC[MAGIC_SIZE]
    = { 0x89, 'V', 'E', 'L', 'O', 'R', 'I', 'N', 0x0D, 0x0A, 0x1A, 0x0A };
constexpr size_t PREAMBLE_SIZE = 16;
// A reader takes every minor version of its major version: minor versions only add header
// tags, record kinds and block types, which older readers skip.
constexpr uint16_t MAJOR_VERSION = 1;
constexpr uint16_t MINOR_VERSION = 0;

constexpr unsigned char BLOCK_MAGIC[4] = { 'V', 'L', 'R', 'B' };
constexpr size_t BLOCK_HEADER_SIZE = 16;
constexpr uint16_t BLOCK_HEADER = 1;
constexpr uint16_t BLOCK_RECORDS = 2;

constexpr size_t RECORDS_PREFIX_SIZE = 24;
constexpr size_t RECORD_HEADER_SIZE = 16;
// Records are gathered into blocks of about this size; a larger record gets a block of its own.
constexpr size_t TARGET_BLOCK_PAYLOAD = 64 * 1024;
// A record's payload fits a block whose length is a u32.
constexpr uint64_t MAX_RECORD_PAYLOAD = UINT32_MAX - RECORDS_PREFIX_SIZE - RECORD_HEADER_SIZE;

constexpr size_t HEADER_ENTRY_SIZE = 6;
enum HeaderTag : uint16_t {
    TAG_LINE_SETTINGS = 1, // u32 baud, u8 data bits, u8 parity, u8 stop bits, u8 flow control
    TAG_PORT_PATH = 2, // UTF-8 text, as every text below
    TAG_BY_ID_NAME = 3,
    TAG_DRIVER = 4,
    TAG_START_TIME = 5, // i64 nanoseconds since 1970-01-01 00:00 UTC
    TAG_PROGRAM_VERSION = 6,
    TAG_CHANNEL_NAME = 7, // u16 channel, then the name; one entry per named channel
    TAG_NOTES = 8,
    TAG_NETWORK_PORT = 9, // u8: 1 when the port was reached over the network
    TAG_CHANNEL_PORT = 10, // u16 channel, then the path of the port it was read on
};

enum RecordKind : uint8_t {
    KIND_DATA = 0, // the bytes that arrived (or are to be sent)
    KIND_LINE_STATE = 1, // u32 modem bits after the change (MODEM_* below)
    KIND_BREAK = 2, // no payload
    KIND_FRAMING_ERROR = 3, // no payload
    KIND_PARITY_ERROR = 4, // no payload
    KIND_OVERRUN = 5, // data lost; optional u64: how many bytes, when known
    KIND_SETTINGS = 6, // the line settings from here on, as TAG_LINE_SETTINGS
    KIND_MARKER = 7, // UTF-8 text
    KIND_COUNT = 8,
};

enum ModemBits : uint32_t {
    MODEM_DTR = 1u << 0,
    MODEM_RTS = 1u << 1,
    MODEM_CTS = 1u << 2,
    MODEM_DSR = 1u << 3,
    MODEM_DCD = 1u << 4,
    MODEM_RI = 1u << 5,
};

constexpr size_t LINE_SETTINGS_SIZE = 8;

} // namespace velorin

// The line as a recording was taken: the codes of the serial device (parity 0 none, 1 odd,
// 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a half, 2 two; flow 0 none, 1 RTS/CTS,
// 2 XON/XOFF).
struct VelorinLineSettings {
    uint32_t baud = 0;
    uint8_t dataBits = 8;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    uint8_t flowControl = 0;

    bool operator==(const VelorinLineSettings& o) const
    {
        return baud == o.baud && dataBits == o.dataBits && parity == o.parity && stopBits == o.stopBits
            && flowControl == o.flowControl;
    }
    // "9600 8N1", with " RTS/CTS" or " XON/XOFF" when there is flow control.
    std::string Describe() const;
    void Encode(unsigned char out[velorin::LINE_SETTINGS_SIZE]) const;
    static VelorinLineSettings Decode(const unsigned char in[velorin::LINE_SETTINGS_SIZE]);
};

// What a recording's header says. Absent fields stay empty (texts) or unset (has* false).
struct VelorinHeader {
    uint16_t majorVersion = velorin::MAJOR_VERSION;
    uint16_t minorVersion = velorin::MINOR_VERSION;
    bool hasLineSettings = false;
    VelorinLineSettings lineSettings;
    std::string portPath;
    std::string byIdName;
    std::string driver;
    bool hasStartTime = false;
    int64_t startTimeNs = 0;
    std::string programVersion;
    std::vector<std::pair<uint16_t, std::string>> channelNames;
    std::vector<std::pair<uint16_t, std::string>> channelPorts;
    std::string notes;
    bool networkPort = false;

    // The name of `channel`, empty when it has none.
    std::string ChannelName(uint16_t channel) const;
    // The header block's payload, and back. Decode skips tags it does not know and counts them
    // in `unknownFields`; a value too short for its tag counts as unknown too.
    std::vector<unsigned char> Encode() const;
    static VelorinHeader Decode(const unsigned char* payload, size_t size, uint64_t& unknownFields);
};

// One record as read: `data` points into the reader's block and stays valid until the next
// read or rewind.
struct VelorinRecordView {
    int64_t timeNs = 0;
    uint16_t channel = 0;
    uint8_t kind = velorin::KIND_DATA;
    uint8_t flags = 0;
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// The name of a record kind as velorin-cli and the documentation print it ("data", "marker").
const char* VelorinKindName(uint8_t kind);
// True when the first bytes of a file are the magic of this format (at least MAGIC_SIZE bytes).
bool HasVelorinMagic(const void* bytes, size_t size);

// Times between the record model (seconds in a double) and the format (whole nanoseconds). A
// double keeps every nanosecond up to about 24 days from the start and every microsecond for
// centuries, so a time read from a file and written back is the same. A time that is not a
// number, or out of range, is 0 or the nearest end of the range.
int64_t VelorinSecondsToNs(double seconds);
double VelorinNsToSeconds(int64_t ns);
