#pragma once

#include <cstdint>
#include <string>

struct VelorinLineSettings;

// How a port is to be opened: which port, and the line it carries. Codes as in linecodes.h
// (PARITY_*, STOPBITS_*, FLOW_*). Both programs pass this value around, format it and read it
// with the functions below, so that a setting is spelled the same way everywhere.
struct LineSettings {
    std::string port;
    int32_t baud = 9600;
    uint8_t dataBits = 8;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    uint8_t flowControl = 0;

    bool operator==(const LineSettings& o) const
    {
        return port == o.port && baud == o.baud && dataBits == o.dataBits && parity == o.parity
            && stopBits == o.stopBits && flowControl == o.flowControl;
    }
    bool operator!=(const LineSettings& o) const { return !(*this == o); }

    // Why no line can have these settings ("1.5 stop bits need 5 data bits"), or null.
    const char* Problem() const;
    // "9600,8,N,1": speed, data bits, parity letter, stop bits ("1", "1.5" or "2"). An unknown
    // parity shows as N and unknown stop bits as nothing, as the display always did.
    std::string Format() const;
    // The port's name and the line: "COM1:9600,8,N,1".
    std::string FormatWithPort() const { return port + ':' + Format(); }

    // The line as a .velorin recording keeps it, and back. FromRecorded is false (and leaves
    // `out` alone) when the recorded values are no line this program can open.
    VelorinLineSettings ToRecorded() const;
    static bool FromRecorded(const VelorinLineSettings& recorded, LineSettings& out);
};

// The readers of single settings as a user types them. Each returns false for text it does
// not take and then leaves `out` alone.
bool ParseBaud(const std::string& text, int32_t& out); // a whole number from 1 to INT32_MAX
bool ParseDataBits(const std::string& text, uint8_t& out); // 5 to 8
bool ParseParity(const std::string& text, uint8_t& out); // N O E M S, or none odd even mark space
bool ParseStopBits(const std::string& text, uint8_t& out); // 1, 1.5 or 2
// "9600,8,N,1" as Format writes it (the port and flow control of `out` are kept).
bool ParseLineSettings(const std::string& text, LineSettings& out);

// One text for a port error in both programs, naming the port and the device it stands for:
// "COM3 (/dev/ttyS2): No such file or directory"; a port given as a path is named once.
std::string PortErrorText(const std::string& port, const std::string& reason);
