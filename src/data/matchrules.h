#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

// How the device emulator decides that a request it received is the one the recording expects.
// Without rules a request must be the recorded one byte for byte. A rules file loosens that where
// a protocol varies from run to run; docs/emulate.md describes it:
//
//   # a line starting with # is a comment
//   ignore 2..3 -2..-1 for 01 03     bytes that may be anything (from the end when negative)
//   mask 4 0F                        only the bits of the mask count
//   regex AT\+CCLK="[^"]*"\r         a text request matching this matches any recorded one that does
//   echo 0..1 to 0                   the answer takes these bytes from the request it answers
//   quiet 250                        ms of silence that end a request the recording does not expect
//
// "for" followed by hex bytes or a quoted text limits a rule to recorded requests that start so.
class CMatchRules {
public:
    static constexpr int64_t DEFAULT_QUIET_NS = 100000000;
    // A received text is tried against a regular expression up to this many bytes.
    static constexpr size_t MAX_REGEX_REQUEST = 4096;

    struct Result {
        enum class Kind {
            MATCH, // the request is there: `length` bytes of what was received
            PREFIX, // what was received may still become the request
            MISMATCH, // it cannot: byte `at` differs
        };
        Kind kind = Kind::PREFIX;
        size_t length = 0;
        size_t at = 0;
    };

    CMatchRules();
    ~CMatchRules();
    CMatchRules(CMatchRules&&) noexcept;
    CMatchRules& operator=(CMatchRules&&) noexcept;

    // Reads rules from text; false with "line N: why" for the first line that is not a rule.
    bool Parse(const std::string& text, std::string& error);
    // The same from a file.
    bool Load(const std::string& path, std::string& error);

    // Whether `received` (from its first byte) is the recorded request `recorded`.
    Result Match(const std::string& recorded, const std::string& received) const;
    // How alike the two are under the rules (more is nearer), to name the nearest recorded
    // request for one the recording does not expect.
    long Likeness(const std::string& recorded, const std::string& received) const;
    // The positions at which `received` differs from `recorded` under the rules (at most `most`).
    std::vector<size_t> Differences(
        const std::string& recorded, const std::string& received, size_t most) const;
    // Copies the bytes the echo rules name from `received`, the request as it came, into the
    // answer of the recorded request `recorded`; `answer` is the device's reply as recorded.
    void Echo(const std::string& recorded, const std::string& received, std::string& answer) const;

    int64_t QuietNs() const { return m_quietNs; }
    bool Empty() const { return m_rules.empty(); }

private:
    struct Rule;
    // The rules that apply to a recorded request, and whether one of them is an expression.
    std::vector<const Rule*> For(const std::string& recorded, const Rule** regex) const;
    static bool Passes(
        const std::vector<const Rule*>& rules, const std::string& recorded, size_t i, unsigned char got);

    std::vector<std::unique_ptr<Rule>> m_rules;
    int64_t m_quietNs = DEFAULT_QUIET_NS;
};
