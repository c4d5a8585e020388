/*
 * Parses a rules file into a list of Rule objects and uses them to compare a recorded request with
 * the bytes received. Parse turns each line into one Rule, or sets the quiet time. For picks the
 * rules whose prefix fits a recorded request and keeps the first matching regular expression
 * apart; Passes applies the ignore and mask rules to one byte. Match, Likeness and Differences all
 * build on For and Passes, while Echo walks the echo rules directly, since For leaves them out.
 * Rules apply in file order, and a later Parse appends to the rules already loaded.
 */
#include "matchrules.h"

#include "recordsearch.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

// One parsed line of the rules file; which fields count depends on type: IGNORE uses every range,
// MASK and ECHO use only ranges[0], and REGEX uses only expression.
struct CMatchRules::Rule {
    enum class Type { IGNORE, MASK, REGEX, ECHO };
    Type type = Type::IGNORE;
    // Recorded requests that start with these bytes; empty: every request.
    std::string prefix;
    // Byte ranges, each first..last; negative positions count from the end (-1 the last byte).
    std::vector<std::pair<long, long>> ranges;
    std::vector<unsigned char> mask; // MASK: the masks of the bytes from ranges[0].first on
    std::regex expression; // REGEX
    long echoTo = 0; // ECHO: the first answer byte that takes the request's bytes
};

namespace {

// Accepts an optional leading minus followed by digits only, at most 9 characters in all, so
// strtol cannot overflow a long; "-" alone, "+3" and "3a" are refused.
bool ParsePosition(const std::string& text, long& position)
{
    if (text.empty() || text.size() > 9)
        return false;
    const size_t digits = text[0] == '-' ? 1 : 0;
    if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    position = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// "3", "3..5", "-2..-1".
bool ParseRange(const std::string& text, std::pair<long, long>& range)
{
    const std::string::size_type dots = text.find("..");
    if (dots == std::string::npos)
        return ParsePosition(text, range.first) && (range.second = range.first, true);
    // Nothing checks the order of the two ends here; a range whose ends resolve the wrong way
    // round matches no byte in InRange and is skipped by Echo.
    return ParsePosition(text.substr(0, dots), range.first)
        && ParsePosition(text.substr(dots + 2), range.second);
}

// A position of a request or answer of `size` bytes; false when it lies outside.
bool Resolve(long position, size_t size, size_t& index)
{
    // Example: position -2 in a 10-byte request resolves to 8; -11 resolves to -1 and 10 stays 10,
    // and both lie outside.
    const long resolved = position < 0 ? static_cast<long>(size) + position : position;
    if (resolved < 0 || static_cast<size_t>(resolved) >= size)
        return false;
    index = static_cast<size_t>(resolved);
    return true;
}

bool InRange(const std::pair<long, long>& range, size_t size, size_t i)
{
    size_t first = 0;
    size_t last = 0;
    // Both ends must lie inside the request, so "ignore 2..20" ignores nothing in a 10-byte
    // request rather than bytes 2 to 9.
    return Resolve(range.first, size, first) && Resolve(range.second, size, last) && i >= first && i <= last;
}

// Words of a line, a quoted text as one word with its quotes ("\r" and the like undone).
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error)
{
    for (size_t i = 0; i < line.size();) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        // An unquoted word runs to the next space, tab or carriage return, or to the end of the
        // line.
        if (line[i] != '"') {
            const size_t end = std::min(line.size(), line.find_first_of(" \t\r", i));
            words.push_back(line.substr(i, end - i));
            i = end;
            continue;
        }
        // The opening quote is kept as the word's first byte so ParseBytes can tell quoted text
        // from hex, even when the text itself looks like hex.
        std::string text = "\"";
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            // A backslash that is the last character of the line is kept as it is.
            if (line[i] != '\\' || i + 1 == line.size()) {
                text += line[i];
                continue;
            }
            const char c = line[++i];
            // \x takes exactly two hex digits; with fewer, the x is kept as a plain character.
            if (c == 'x' && i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 1]))
                && std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
                text += static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else {
                text += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
            }
        }
        // The loop reached the end of the line rather than a closing quote.
        if (i >= line.size()) {
            error = "a quoted text without its closing quote";
            return false;
        }
        words.push_back(text);
        ++i;
    }
    return true;
}

// Hex bytes or one quoted text.
bool ParseBytes(const std::vector<std::string>& words, size_t from, std::string& bytes)
{
    // Quoted text counts only as the sole word from the given position on; its leading quote
    // marker is dropped and an empty text is refused.
    if (from + 1 == words.size() && !words[from].empty() && words[from][0] == '"') {
        bytes = words[from].substr(1);
        return !bytes.empty();
    }
    // Otherwise all remaining words are joined, each followed by a space, and the whole string
    // goes to ParseHexBytes.
    std::string hex;
    for (size_t i = from; i < words.size(); ++i)
        hex += words[i] + " ";
    std::vector<unsigned char> parsed;
    if (!ParseHexBytes(hex, parsed))
        return false;
    bytes.assign(parsed.begin(), parsed.end());
    return true;
}

} // namespace

CMatchRules::CMatchRules() = default;
CMatchRules::~CMatchRules() = default;
CMatchRules::CMatchRules(CMatchRules&&) noexcept = default;
CMatchRules& CMatchRules::operator=(CMatchRules&&) noexcept = default;

bool CMatchRules::Load(const std::string& path, std::string& error)
{
    // The file is read in binary mode; Parse itself drops a carriage return at each line's end, so
    // files with either line ending read alike.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the rules";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str(), error);
}

bool CMatchRules::Parse(const std::string& text, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    // Every line is numbered, comments and blank lines included, so the error names the line as an
    // editor shows it.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto fail = [&error, number](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        auto rule = std::make_unique<Rule>();
        // A regex line takes everything after "regex " and any following blanks as the expression,
        // spaces and quotes included; it is never split into words, so it cannot carry a "for" and
        // its prefix stays empty.
        if (line.compare(start, 6, "regex ") == 0) {
            const std::string expression = line.substr(line.find_first_not_of(" \t", start + 6));
            rule->type = Rule::Type::REGEX;
            try {
                rule->expression = std::regex(expression, std::regex::ECMAScript);
            } catch (const std::regex_error& e) {
                return fail("not a regular expression: " + expression + " (" + e.what() + ")");
            }
            m_rules.push_back(std::move(rule));
            continue;
        }
        std::vector<std::string> words;
        std::string why;
        if (!SplitWords(line, words, why))
            return fail(why);
        // Only the first "for" counts: it and every word after it are removed, so "ignore 2 for 01
        // 03" leaves just "ignore 2".
        const auto forAt = std::find(words.begin(), words.end(), "for");
        if (forAt != words.end()) {
            if (!ParseBytes(words, static_cast<size_t>(forAt - words.begin()) + 1, rule->prefix))
                return fail("\"for\" takes hex bytes or a quoted text");
            words.erase(forAt, words.end());
        }
        const std::string& verb = words[0];
        // quiet sets a value instead of adding a rule, so the last quiet line wins. Example: quiet
        // 250 gives 250000000 ns.
        if (verb == "quiet") {
            long ms = 0;
            if (words.size() != 2 || !ParsePosition(words[1], ms) || ms < 1 || ms > 600000)
                return fail("quiet takes milliseconds from 1 to 600000");
            m_quietNs = ms * 1000000;
            continue;
        }
        if (verb == "ignore") {
            rule->type = Rule::Type::IGNORE;
            for (size_t i = 1; i < words.size(); ++i) {
                std::pair<long, long> range;
                if (!ParseRange(words[i], range))
                    return fail("not a byte position or range (3, 3..5, -2..-1): " + words[i]);
                rule->ranges.push_back(range);
            }
            if (rule->ranges.empty())
                return fail("ignore takes byte positions");
        } else if (verb == "mask") {
            rule->type = Rule::Type::MASK;
            std::pair<long, long> range;
            std::string mask;
            // The mask's bytes cover the position given and those after it, one mask byte each;
            // Passes reads only ranges[0].first.
            if (words.size() < 3 || !ParsePosition(words[1], range.first) || !ParseBytes(words, 2, mask))
                return fail("mask takes a byte position and the hex mask of that byte and those after it");
            rule->mask.assign(mask.begin(), mask.end());
            range.second = range.first;
            rule->ranges.push_back(range);
        } else if (verb == "echo") {
            rule->type = Rule::Type::ECHO;
            std::pair<long, long> range;
            // The request range is resolved against the received bytes and the target against the
            // answer, both when Echo runs.
            if (words.size() != 4 || !ParseRange(words[1], range) || words[2] != "to"
                || !ParsePosition(words[3], rule->echoTo))
                return fail("echo takes a range of the request, \"to\" and a position of the answer");
            rule->ranges.push_back(range);
        } else {
            return fail("not a rule: " + verb + " (ignore, mask, regex, echo, quiet)");
        }
        m_rules.push_back(std::move(rule));
    }
    return true;
}

// Rules are scanned in file order and filtered by prefix. Only the first expression that matches
// the whole recorded request is reported through regex, and any later ones are passed over. Echo
// rules are left out because only Echo uses them.
std::vector<const CMatchRules::Rule*> CMatchRules::For(const std::string& recorded, const Rule** regex) const
{
    std::vector<const Rule*> rules;
    *regex = nullptr;
    for (const auto& rule : m_rules) {
        if (recorded.compare(0, rule->prefix.size(), rule->prefix) != 0)
            continue;
        if (rule->type == Rule::Type::REGEX) {
            if (*regex == nullptr && std::regex_match(recorded, rule->expression))
                *regex = rule.get();
        } else if (rule->type != Rule::Type::ECHO) {
            rules.push_back(rule.get());
        }
    }
    return rules;
}

bool CMatchRules::Passes(
    const std::vector<const Rule*>& rules, const std::string& recorded, size_t i, unsigned char got)
{
    // care starts with every bit counting; each mask rule whose bytes cover position i clears the
    // bits it does not name, and overlapping masks combine with AND.
    unsigned char care = 0xFF;
    for (const Rule* rule : rules) {
        // An ignore rule that covers i passes the byte at once, whatever the masks say.
        if (rule->type == Rule::Type::IGNORE) {
            for (const auto& range : rule->ranges) {
                if (InRange(range, recorded.size(), i))
                    return true;
            }
        } else {
            size_t first = 0;
            if (Resolve(rule->ranges[0].first, recorded.size(), first) && i >= first
                && i - first < rule->mask.size())
                care &= rule->mask[i - first];
        }
    }
    // Example: mask 4 0F, recorded byte 4 = 0x31, received 0x21: (0x31 ^ 0x21) & 0x0F = 0x10 &
    // 0x0F = 0, so the byte passes.
    return ((static_cast<unsigned char>(recorded[i]) ^ got) & care) == 0;
}

CMatchRules::Result CMatchRules::Match(const std::string& recorded, const std::string& received) const
{
    Result result;
    const Rule* regex = nullptr;
    const std::vector<const Rule*> rules = For(recorded, &regex);
    // With an expression the recorded bytes are not compared at all: the received text must itself
    // be a whole match.
    if (regex != nullptr) {
        // The shortest beginning of what came that is a whole request of the expression's form.
        const size_t most = std::min(received.size(), MAX_REGEX_REQUEST);
        // Trying lengths from 1 upward returns the shortest match, so any received bytes beyond it
        // are left for the next request.
        for (size_t length = 1; length <= most; ++length) {
            if (std::regex_match(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(length),
                    regex->expression)) {
                result.kind = Result::Kind::MATCH;
                result.length = length;
                return result;
            }
        }
        // Whether more bytes could still make it one, an expression cannot say: silence will.
        result.kind = received.size() > MAX_REGEX_REQUEST ? Result::Kind::MISMATCH : Result::Kind::PREFIX;
        return result;
    }
    // Received bytes past the recorded length are not checked: they belong to whatever comes next.
    const size_t common = std::min(recorded.size(), received.size());
    for (size_t i = 0; i < common; ++i) {
        if (!Passes(rules, recorded, i, static_cast<unsigned char>(received[i]))) {
            result.kind = Result::Kind::MISMATCH;
            result.at = i;
            return result;
        }
    }
    // A received text shorter than the recording that passes so far stays PREFIX, the Result
    // default. Example: recorded 5 bytes, 3 received and all pass gives PREFIX; with 7 received it
    // is MATCH with length 5.
    if (received.size() >= recorded.size()) {
        result.kind = Result::Kind::MATCH;
        result.length = recorded.size();
    }
    return result;
}

long CMatchRules::Likeness(const std::string& recorded, const std::string& received) const
{
    const Rule* regex = nullptr;
    const std::vector<const Rule*> rules = For(recorded, &regex);
    // A matching expression scores the received length and a failing one scores 0.
    if (regex != nullptr)
        return std::regex_match(received, regex->expression) ? static_cast<long>(received.size()) : 0;
    long alike = 0;
    const size_t common = std::min(recorded.size(), received.size());
    for (size_t i = 0; i < common; ++i)
        alike += Passes(rules, recorded, i, static_cast<unsigned char>(received[i])) ? 1 : 0;
    // Each passing byte scores 1, a failing one 0, and each byte present on only one side costs 1.
    // Example: recorded 6 bytes, received 4 with 3 passing: 3 - 2 = 1.
    return alike - static_cast<long>(std::max(recorded.size(), received.size()) - common);
}

std::vector<size_t> CMatchRules::Differences(
    const std::string& recorded, const std::string& received, size_t most) const
{
    const Rule* regex = nullptr;
    const std::vector<const Rule*> rules = For(recorded, &regex);
    std::vector<size_t> at;
    // Positions past the shorter of the two always count as differences, and the loop stops after
    // most of them; under an expression plain byte equality is used, because the expression names
    // no positions.
    for (size_t i = 0; i < std::max(recorded.size(), received.size()) && at.size() < most; ++i) {
        const bool both = i < recorded.size() && i < received.size();
        const bool same = both
            && (regex != nullptr ? recorded[i] == received[i]
                                 : Passes(rules, recorded, i, static_cast<unsigned char>(received[i])));
        if (!same)
            at.push_back(i);
    }
    return at;
}

void CMatchRules::Echo(const std::string& recorded, const std::string& received, std::string& answer) const
{
    // Every echo rule whose prefix fits applies in file order, so a later rule can overwrite bytes
    // an earlier one copied.
    for (const auto& rule : m_rules) {
        if (rule->type != Rule::Type::ECHO || recorded.compare(0, rule->prefix.size(), rule->prefix) != 0)
            continue;
        size_t first = 0;
        size_t last = 0;
        size_t to = 0;
        // A rule is skipped when its range does not lie inside the received request, runs
        // backwards, or its target lies outside the answer; an empty answer therefore takes
        // nothing.
        if (!Resolve(rule->ranges[0].first, received.size(), first)
            || !Resolve(rule->ranges[0].second, received.size(), last) || last < first
            || !Resolve(rule->echoTo, answer.size(), to))
            continue;
        // What does not fit the answer is left out: the answer keeps its recorded length.
        const size_t count = std::min(last - first + 1, answer.size() - to);
        // Example: echo 0..3 to 6 with an 8-byte answer copies only received bytes 0 and 1 into
        // answer bytes 6 and 7.
        answer.replace(to, count, received, first, count);
    }
}
