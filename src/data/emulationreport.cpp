/*
 * Turns the exchanges and summary of an emulation into one report for people and one for programs.
 * Bytes shows at most the first 32 bytes of a request or answer, as hex with their printable text
 * beside. Steps are kept 0-based and printed 1-based in both forms. Times and byte text come from
 * SecondsText, HexText and PrintableText.
 */
#include "emulationreport.h"

#include "recordingdiff.h"

#include <cstdio>

namespace {

// Bytes shown of a request or answer in the text report.
constexpr size_t SHOWN = 32;

std::string Bytes(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t count = std::min(bytes.size(), SHOWN);
    // A 40-byte request shows its first 32 bytes in hex, then " ...", then the same 32 bytes as
    // text between bars.
    std::string text = HexText(data, count) + (bytes.size() > SHOWN ? " ..." : "");
    return text + "  |" + PrintableText(data, count) + "|";
}

std::string Ms(int64_t ns)
{
    char text[32];
    // 1500000 ns becomes "1.500 ms".
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

std::string Positions(const std::vector<size_t>& at)
{
    std::string text;
    for (size_t i : at)
        text += (text.empty() ? "" : ", ") + std::to_string(i);
    return text;
}

const char* KindName(EmulatedExchange::Kind kind)
{
    switch (kind) {
    case EmulatedExchange::Kind::UNPROMPTED:
        return "unprompted";
    case EmulatedExchange::Kind::ANSWERED:
        return "answered";
    case EmulatedExchange::Kind::JUMPED:
        return "jumped";
    case EmulatedExchange::Kind::UNEXPECTED:
        return "unexpected";
    }
    return "";
}

std::string JsonHex(const std::string& bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : bytes) {
        // The high nibble comes first: the bytes 0x01 0xAB give "01ab".
        text += DIGITS[static_cast<unsigned char>(c) >> 4];
        text += DIGITS[static_cast<unsigned char>(c) & 15];
    }
    return text + "\"";
}

std::string JsonMs(int64_t ns)
{
    // Delays left at -1 come out as null; 1500000 ns gives 1.500000.
    if (ns < 0)
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(ns) / 1e6);
    return text;
}

} // namespace

std::string DescribeUnexpected(const EmulatedExchange& e)
{
    std::string text = "unexpected request at " + SecondsText(e.receivedNs) + ": " + Bytes(e.received);
    // An empty recorded request means no recorded request was left to compare with.
    if (e.recorded.empty())
        return text + "; the recording expects nothing more";
    // The step is shown 1-based, and byte positions appear only when differences holds any.
    return text + "; nearest recorded request (step " + std::to_string(e.step + 1) + "): " + Bytes(e.recorded)
        + (e.differences.empty() ? std::string() : ", differing at byte(s) " + Positions(e.differences));
}

std::string EmulationSummaryLine(const EmulationSummary& s)
{
    return std::to_string(s.requests) + " request(s) received, " + std::to_string(s.answered) + " answered, "
        + std::to_string(s.unexpected) + " unexpected; " + std::to_string(s.stepsDone) + " of "
        + std::to_string(s.steps) + " recorded step(s) played" + (s.stopped ? "; stopped (strict)" : "");
}

std::string EmulationReportText(const std::vector<EmulatedExchange>& exchanges, const EmulationSummary& s)
{
    std::string text;
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const EmulatedExchange& e = exchanges[i];
        // Exchanges are numbered from 1 in the order given.
        text += "exchange " + std::to_string(i + 1) + ": " + KindName(e.kind);
        // An unexpected request got no answer, so its paragraph ends with the description alone.
        if (e.kind == EmulatedExchange::Kind::UNEXPECTED) {
            text += "\n  " + DescribeUnexpected(e) + "\n";
            continue;
        }
        // Unprompted output had no request, so only its answer and delay follow.
        if (e.kind != EmulatedExchange::Kind::UNPROMPTED) {
            text += ", step " + std::to_string(e.step + 1);
            if (e.kind == EmulatedExchange::Kind::JUMPED)
                text += " instead of step " + std::to_string(e.expectedStep + 1);
            text += ", request at " + SecondsText(e.receivedNs) + "\n  request   " + Bytes(e.received)
                + "\n  recorded  " + Bytes(e.recorded);
        }
        text += "\n  answer    " + (e.answer.empty() ? std::string("(none)") : Bytes(e.answer));
        // The delay line appears only once a delay was scheduled.
        if (e.delayNs >= 0)
            text += "\n  delay     " + Ms(e.delayNs) + " (recorded " + Ms(e.recordedDelayNs) + ")";
        text += "\n";
    }
    return text + EmulationSummaryLine(s) + "\n";
}

std::string EmulationReportJson(const std::vector<EmulatedExchange>& exchanges, const EmulationSummary& s)
{
    // Unlike the text form, the JSON summary also carries recorded_requests.
    std::string json = "{\"summary\": {\"recorded_requests\": " + std::to_string(s.recordedRequests)
        + ", \"requests\": " + std::to_string(s.requests) + ", \"answered\": " + std::to_string(s.answered)
        + ", \"unexpected\": " + std::to_string(s.unexpected)
        + ", \"steps_played\": " + std::to_string(s.stepsDone) + ", \"steps\": " + std::to_string(s.steps)
        + ", \"stopped\": " + (s.stopped ? "true" : "false") + "},\n \"exchanges\": [";
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const EmulatedExchange& e = exchanges[i];
        std::string differences;
        for (size_t at : e.differences)
            differences += (differences.empty() ? "" : ", ") + std::to_string(at);
        // Every exchange carries every field whatever its kind, and fields that do not apply keep
        // their defaults. A step of 0 prints as 1, and an unset delay prints as null.
        json += std::string(i == 0 ? "\n  " : ",\n  ") + "{\"kind\": \"" + KindName(e.kind) + "\", \"step\": "
            + std::to_string(e.step + 1) + ", \"expected_step\": " + std::to_string(e.expectedStep + 1)
            + ", \"received_at_ms\": " + JsonMs(e.receivedNs) + ", \"request\": " + JsonHex(e.received)
            + ", \"recorded_request\": " + JsonHex(e.recorded) + ", \"differences\": [" + differences
            + "], \"answer\": " + JsonHex(e.answer) + ", \"delay_ms\": " + JsonMs(e.delayNs)
            + ", \"recorded_delay_ms\": " + JsonMs(e.recordedDelayNs) + "}";
    }
    return json + "\n ]}\n";
}
