/*
 * Feed runs a byte-at-a-time state machine whose state (m_state, the pending verb m_verb and the
 * half-built subnegotiation m_sub) lives in the object, so a command cut between two calls resumes
 * where it stopped. The static helpers build outgoing bytes: EscapeData doubles each IAC, and
 * Subnegotiation reuses it for its payload.
 */
#include "telnetcodec.h"

void CTelnetCodec::Feed(
    const unsigned char* bytes, size_t count, std::string& data, std::vector<Command>& commands)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        switch (m_state) {
        case State::DATA:
            if (byte == IAC)
                m_state = State::COMMAND;
            else
                data.push_back(char(byte));
            break;
        case State::COMMAND:
            if (byte == IAC) {
                data.push_back(char(IAC));
                m_state = State::DATA;
            } else if (byte == SB) {
                m_state = State::SUB_OPTION;
            } else if (byte >= WILL && byte <= DONT) {
                m_verb = byte;
                m_state = State::OPTION;
            } else {
                // Any other command byte, such as NOP or GA, is dropped with no output.
                m_state = State::DATA;
            }
            break;
        case State::OPTION:
            // The option byte is taken as it comes, even 255.
            commands.push_back(Command { m_verb, byte, std::string() });
            m_state = State::DATA;
            break;
        case State::SUB_OPTION:
            m_sub = Command { SB, byte, std::string() };
            m_state = State::SUB_DATA;
            break;
        case State::SUB_DATA:
            if (byte == IAC)
                m_state = State::SUB_IAC;
            else
                m_sub.payload.push_back(char(byte));
            break;
        case State::SUB_IAC:
            if (byte == IAC) {
                m_sub.payload.push_back(char(IAC));
                m_state = State::SUB_DATA;
            } else {
                // IAC SE ends it; any other command inside a subnegotiation is a broken peer's,
                // and ending there keeps the data that follows from being swallowed.
                commands.push_back(m_sub);
                // Clears the finished payload so the next subnegotiation starts empty.
                m_sub = Command();
                m_state = State::DATA;
            }
            break;
        }
    }
}

void CTelnetCodec::EscapeData(const unsigned char* bytes, size_t count, std::string& out)
{
    for (size_t i = 0; i < count; ++i) {
        // For example, bytes 0x41 0xFF become 0x41 0xFF 0xFF.
        out.push_back(char(bytes[i]));
        if (bytes[i] == IAC)
            out.push_back(char(IAC));
    }
}

std::string CTelnetCodec::Negotiation(uint8_t verb, uint8_t option)
{
    return std::string { char(IAC), char(verb), char(option) };
}

std::string CTelnetCodec::Subnegotiation(uint8_t option, const std::string& payload)
{
    std::string out { char(IAC), char(SB), char(option) };
    EscapeData(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), out);
    // The closing IAC is pushed directly rather than through EscapeData, so it is not doubled and
    // ends the frame.
    out.push_back(char(IAC));
    out.push_back(char(SE));
    return out;
}
