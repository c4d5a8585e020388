#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes serial traffic as pcapng, the capture format Wireshark and tshark read. Every packet
// carries the link type of serial line captures (LINKTYPE_RTAC_SERIAL, 250): a 12-byte header
// (arrival time, event type, control lines) before the bytes, so Wireshark's "Decode As" on that
// header's payload reaches its serial protocol dissectors (Modbus RTU, DNP3 and others). Each
// channel of a recording is an interface of its own; the packet direction flag says whether the
// bytes came in or went out. Times are in nanoseconds (if_tsresol 9).
//
// It throws nothing. Writes go to a descriptor that the caller owns (a file, or the FIFO that
// Wireshark reads a live capture from); the first failure is kept, and every call after it
// returns that errno without writing.
class CPcapngWriter {
public:
    // The link-layer header type of every interface written.
    static constexpr uint16_t LINKTYPE_RTAC_SERIAL = 250;
    // Wireshark refuses packets above 256 KiB; longer chunks go out as several packets.
    static constexpr size_t MAX_PAYLOAD = 65536;

    // The event types of the serial header.
    enum class Event : uint8_t {
        STATUS_CHANGE = 0,
        DATA_TX = 1,
        DATA_RX = 2,
        DATA_LOST = 5,
        FRAMING_ERROR = 7,
        PARITY_ERROR = 8,
        BREAK = 9,
        OVERFLOW = 10,
    };
    enum class Direction { UNKNOWN, INBOUND, OUTBOUND };
    // Control line bits of the serial header.
    enum ControlLine : uint8_t { CTS = 0x01, DCD = 0x02, DSR = 0x04, RTS = 0x08, DTR = 0x10, RING = 0x20 };

    struct Interface {
        std::string name; // the port or channel, e.g. "/dev/ttyUSB0" or "Device"
        std::string description; // line settings and where it was taken
    };

    explicit CPcapngWriter(int fd);
    ~CPcapngWriter();
    CPcapngWriter(const CPcapngWriter&) = delete;
    CPcapngWriter& operator=(const CPcapngWriter&) = delete;

    // The section header and one interface description per channel. `startNs` is the wall-clock
    // time (nanoseconds since 1970, UTC) at time 0 of the recording; 0 when it is not known, so
    // the packets' times are then the recording's own times. Returns 0 or an errno.
    int Begin(const std::vector<Interface>& interfaces, const std::string& application, int64_t startNs);
    // Bytes of one channel at `timeNs` from the start of the recording.
    int WriteData(uint32_t interface, int64_t timeNs, Direction direction, const void* data, size_t length);
    // An event without bytes (a break, an error, control lines that changed).
    int WriteEvent(uint32_t interface, int64_t timeNs, Event event, uint8_t controlLines);
    // Hands what is buffered to the descriptor: after every packet of a live capture.
    int Flush();
    int GetError() const { return m_error; }

private:
    int WritePacket(uint32_t interface, int64_t timeNs, Direction direction, Event event,
        uint8_t controlLines, const uint8_t* data, size_t length);
    void Put16(uint16_t value);
    void Put32(uint32_t value);
    void PutBytes(const void* data, size_t length);
    void PutOption(uint16_t code, const void* value, size_t length);
    void PadTo4();

    int m_fd;
    int m_error = 0;
    int64_t m_startNs = 0;
    size_t m_interfaces = 0;
    std::vector<uint8_t> m_buffer;
};
