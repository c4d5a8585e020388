#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Telnet framing (RFC 854, option negotiation after RFC 855) as far as a serial-port client
// needs it: data bytes with IAC doubled, option requests, and subnegotiations such as those of
// the COM-PORT option (RFC 2217). It keeps its parsing state between calls, so a command split
// across two network reads is still seen whole. No I/O of its own.
//
//     CTelnetCodec codec;
//     codec.Feed(received, count, data, commands);   // data: the bytes of the serial line
//     socket.send(CTelnetCodec::EscapeData(bytes));  // 0xFF goes out as IAC IAC
class CTelnetCodec {
public:
    static constexpr uint8_t IAC = 255;
    static constexpr uint8_t DONT = 254;
    static constexpr uint8_t DO = 253;
    static constexpr uint8_t WONT = 252;
    static constexpr uint8_t WILL = 251;
    static constexpr uint8_t SB = 250;
    static constexpr uint8_t SE = 240;

    static constexpr uint8_t OPTION_BINARY = 0;
    static constexpr uint8_t OPTION_ECHO = 1;
    static constexpr uint8_t OPTION_SUPPRESS_GO_AHEAD = 3;
    static constexpr uint8_t OPTION_COM_PORT = 44;

    struct Command {
        // WILL, WONT, DO, DONT or SB.
        uint8_t verb = 0;
        uint8_t option = 0;
        // For SB: the bytes after the option, IAC IAC already undone.
        std::string payload;
    };

    // Splits received bytes into line data (appended to `data`) and commands (appended to
    // `commands`). Other two-byte commands (NOP, GA, ...) carry nothing for a serial line and
    // are dropped.
    void Feed(const unsigned char* bytes, size_t count, std::string& data, std::vector<Command>& commands);

    static void EscapeData(const unsigned char* bytes, size_t count, std::string& out);
    static std::string Negotiation(uint8_t verb, uint8_t option);
    // IAC SB option payload IAC SE, with IAC in the payload doubled.
    static std::string Subnegotiation(uint8_t option, const std::string& payload);

private:
    enum class State { DATA, COMMAND, OPTION, SUB_OPTION, SUB_DATA, SUB_IAC };
    State m_state = State::DATA;
    uint8_t m_verb = 0;
    Command m_sub;
};
