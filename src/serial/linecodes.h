#pragma once

#include <cstdint>

// Line error flags reported by a port's ClearError (the classic comm-error bits).
constexpr uint32_t CE_RXOVER = 0x0001;
constexpr uint32_t CE_OVERRUN = 0x0002;
constexpr uint32_t CE_RXPARITY = 0x0004;
constexpr uint32_t CE_FRAME = 0x0008;
constexpr uint32_t CE_BREAK = 0x0010;
constexpr uint32_t CE_TXFULL = 0x0100;
constexpr uint32_t CE_IOE = 0x0400;
constexpr uint32_t CE_MODE = 0x8000;

// Line settings codes shared by the settings, the settings dialog, the worker and the port.
constexpr uint8_t PARITY_NONE = 0;
constexpr uint8_t PARITY_ODD = 1;
constexpr uint8_t PARITY_EVEN = 2;
constexpr uint8_t PARITY_MARK = 3;
constexpr uint8_t PARITY_SPACE = 4;
constexpr uint8_t STOPBITS_ONE = 0;
constexpr uint8_t STOPBITS_ONE_HALF = 1;
constexpr uint8_t STOPBITS_TWO = 2;
// Flow control codes ("Device"/"FlowControl"). None keeps the port's own hardware handshake,
// as the program always did; software flow control is off unless chosen.
constexpr uint8_t FLOW_NONE = 0;
constexpr uint8_t FLOW_RTS_CTS = 1;
constexpr uint8_t FLOW_XON_XOFF = 2;

// Why no line can have these settings, as a user reads it ("1.5 stop bits need 5 data bits"),
// or null when they are fine.
const char* LineSettingsProblem(int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
