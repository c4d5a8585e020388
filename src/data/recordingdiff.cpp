/*
 * Reads two record sources side by side and reports where they differ, then turns each difference
 * into text for a user. Run owns the loop: each cursor is moved forward by Advance, which skips
 * records that are never compared. Data records are matched as a per-channel byte stream using the
 * cursors' in-record offsets, while every other kind is compared whole. Each mismatch goes through
 * Add, which stamps it with a stream position taken from the per-channel byte counts in
 * m_streamBytes. Describe only reads a Difference, so it is meant for results after Run.
 */
#include "recordingdiff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Bytes of a record shown on one line.
constexpr size_t SHOWN_BYTES = 16;
// Bytes shown before the first differing one, so its neighbours can be seen.
constexpr size_t CONTEXT_BYTES = 4;

// Unsigned bytes keep the nibble shift and the printable range check in the helpers below free of
// negative values.
const unsigned char* Bytes(const RecordItem& record)
{
    return reinterpret_cast<const unsigned char*>(record.bytes.data());
}

std::string ChannelLabel(const IRecordSource& source, uint16_t channel)
{
    const std::string name = source.ChannelName(channel);
    // A source without a name for the channel gives, for example, "channel 3".
    return name.empty() ? "channel " + std::to_string(channel) : name;
}

} // namespace

std::string SecondsText(int64_t ns)
{
    const bool negative = ns < 0;
    // Negating in unsigned arithmetic gives the magnitude even for the most negative int64_t. For
    // example, ns = -1500000000 prints "-1.500000000 s".
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%09llu s", negative ? "-" : "",
        static_cast<unsigned long long>(magnitude / 1000000000u),
        static_cast<unsigned long long>(magnitude % 1000000000u));
    return text;
}

std::string HexText(const unsigned char* data, size_t count)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Each byte needs two digits plus a separating space, so count * 3 is an upper bound.
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        // The high nibble comes first, so 0xA7 gives "A7".
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 15];
    }
    return text;
}

std::string PrintableText(const unsigned char* data, size_t count)
{
    std::string text(count, '.');
    for (size_t i = 0; i < count; ++i) {
        // Only 0x20 to 0x7E are shown as themselves; a 0x0A byte stays '.'.
        if (data[i] >= 0x20 && data[i] < 0x7F)
            text[i] = static_cast<char>(data[i]);
    }
    return text;
}

CRecordingDiff::CRecordingDiff(IRecordSource& a, IRecordSource& b, const Options& options)
    : m_a { a, {}, 0, false, false }
    , m_b { b, {}, 0, false, false }
    , m_options(options)
{
}

// A new record always starts at offset 0 with its time unchecked. Records of another channel (when
// one is chosen), markers and empty data records are skipped.
void CRecordingDiff::Advance(Cursor& cursor, bool isA)
{
    cursor.offset = 0;
    cursor.timeChecked = false;
    // The assignment keeps `have` false once the source runs dry, which is how Run learns that a
    // side has ended.
    while ((cursor.have = cursor.source.Next(cursor.record))) {
        const RecordItem& r = cursor.record;
        if (m_options.oneChannel && r.channel != (isA ? m_options.channelA : m_options.channelB))
            continue;
        if (r.kind == velorin::KIND_MARKER || (r.kind == velorin::KIND_DATA && r.bytes.empty()))
            continue;
        return;
    }
}

void CRecordingDiff::Add(Difference::What what, size_t offsetA, size_t offsetB)
{
    Difference d;
    d.what = what;
    d.a = m_a.have ? m_a.record : RecordItem();
    d.b = m_b.have ? m_b.record : RecordItem();
    d.offsetA = offsetA;
    d.offsetB = offsetB;
    // The bytes of the channel compared so far include those of the current record before its
    // offset.
    const Cursor& at = m_a.have ? m_a : m_b;
    const size_t offset = m_a.have ? offsetA : offsetB;
    // The counts already include this record's bytes up to at.offset, so only the part beyond it
    // is added. For example, 100 counted bytes, cursor offset 10 and a mismatch at 13 give 103.
    d.streamOffset = offset - at.offset;
    for (const auto& [channel, bytes] : m_streamBytes) {
        if (channel == at.record.channel)
            d.streamOffset += bytes;
    }
    m_differences.push_back(std::move(d));
}

bool CRecordingDiff::Run()
{
    m_differences.clear();
    m_streamBytes.clear();
    Advance(m_a, true);
    Advance(m_b, false);
    // The search is linear over the channels seen so far; a new channel gets its own entry.
    const auto countBytes = [this](uint16_t channel, size_t count) {
        for (auto& entry : m_streamBytes) {
            if (entry.first == channel) {
                entry.second += count;
                return;
            }
        }
        m_streamBytes.emplace_back(channel, count);
    };
    while (m_a.have || m_b.have) {
        // The cap is checked before every step, so a maxDifferences of 0 stops before anything is
        // compared.
        if (m_differences.size() >= m_options.maxDifferences) {
            m_stoppedEarly = true;
            break;
        }
        if (!m_a.have || !m_b.have) {
            // Nothing to fall back into step with: the longer side's rest is one difference.
            Add(m_a.have ? Difference::What::ONLY_IN_A : Difference::What::ONLY_IN_B, m_a.offset, m_b.offset);
            break;
        }
        const RecordItem& a = m_a.record;
        const RecordItem& b = m_b.record;
        Difference::What found = Difference::What::BYTES;
        bool differs = false;
        size_t at = 0;
        // The checks run in the order kind, channel, time, then bytes, and only the first that
        // fails is reported.
        if (a.kind != b.kind) {
            found = Difference::What::KIND;
            differs = true;
        } else if (!m_options.oneChannel && a.channel != b.channel) {
            found = Difference::What::CHANNEL;
            differs = true;
        } else if (m_options.compareTimes && !(m_a.timeChecked && m_b.timeChecked)
            && std::llabs(a.timeNs - b.timeNs) > m_options.toleranceNs) {
            found = Difference::What::TIME;
            differs = true;
        } else if (a.kind != velorin::KIND_DATA) {
            differs = a.bytes != b.bytes;
            at = 0;
        } else {
            // Only the overlap of the two remaining tails is compared. For example, a 10-byte A
            // record against a 4-byte B record matches 4 bytes, then B moves to its next record
            // while A stays at offset 4. That is how a chunk split in two on one side still
            // matches the other.
            const size_t n = std::min(a.bytes.size() - m_a.offset, b.bytes.size() - m_b.offset);
            const auto mismatch = std::mismatch(a.bytes.begin() + static_cast<std::ptrdiff_t>(m_a.offset),
                a.bytes.begin() + static_cast<std::ptrdiff_t>(m_a.offset + n),
                b.bytes.begin() + static_cast<std::ptrdiff_t>(m_b.offset));
            at = static_cast<size_t>(
                mismatch.first - (a.bytes.begin() + static_cast<std::ptrdiff_t>(m_a.offset)));
            differs = at < n;
            if (!differs) {
                m_comparedBytes += n;
                countBytes(a.channel, n);
                m_a.offset += n;
                m_b.offset += n;
                // Once bytes have matched, the time test is skipped until one side starts a new
                // record.
                m_a.timeChecked = m_b.timeChecked = true;
                if (m_a.offset == a.bytes.size())
                    Advance(m_a, true);
                if (m_b.offset == b.bytes.size())
                    Advance(m_b, false);
                continue;
            }
        }
        if (!differs) {
            Advance(m_a, true);
            Advance(m_b, false);
            continue;
        }
        // For kind, channel and time differences, `at` is 0, so the marks sit at the current
        // offsets.
        Add(found, m_a.offset + at, m_b.offset + at);
        // Both go on at their next record: a changed byte is one difference, not the start of
        // a shifted stream.
        if (a.kind == velorin::KIND_DATA)
            countBytes(a.channel, a.bytes.size() - m_a.offset);
        Advance(m_a, true);
        Advance(m_b, false);
    }
    return m_differences.empty();
}

std::string CRecordingDiff::RecordPrefix(
    const char* side, const RecordItem& record, const IRecordSource& source)
{
    std::string line = std::string("  ") + side + "  " + SecondsText(record.timeNs) + "  "
        + ChannelLabel(source, record.channel) + "  ";
    if (record.kind != velorin::KIND_DATA)
        line += std::string(VelorinKindName(record.kind)) + "  ";
    return line;
}

std::string CRecordingDiff::RecordBytes(const RecordItem& record, size_t from, bool indent)
{
    // Clamping `from` gives an empty line for an empty record. For example, a 40-byte record shown
    // from byte 20 prints "... ", 16 pairs, then " ...".
    const size_t start = std::min(from, record.bytes.size());
    const size_t count = std::min(SHOWN_BYTES, record.bytes.size() - start);
    // When the other side's line begins with "... ", four spaces keep this one aligned with it.
    std::string line = start > 0 ? "... " : indent ? "    " : "";
    line += HexText(Bytes(record) + start, count);
    if (start + count < record.bytes.size())
        line += " ...";
    return line + "  |" + PrintableText(Bytes(record) + start, count) + "|";
}

std::string CRecordingDiff::Describe(const Difference& d) const
{
    using What = Difference::What;
    std::string text;
    const IRecordSource& sourceA = m_a.source;
    const IRecordSource& sourceB = m_b.source;
    switch (d.what) {
    case What::BYTES:
        text = "bytes differ at byte " + std::to_string(d.streamOffset) + " of "
            + ChannelLabel(sourceA, d.a.channel);
        break;
    case What::TIME: {
        char ms[64];
        std::snprintf(ms, sizeof ms, "%.3f ms (more than the %.3f ms allowed)",
            static_cast<double>(std::llabs(d.a.timeNs - d.b.timeNs)) / 1e6,
            static_cast<double>(m_options.toleranceNs) / 1e6);
        text = "times differ by " + std::string(ms);
        break;
    }
    case What::KIND:
        text = std::string("a ") + VelorinKindName(d.a.kind) + " record in A, a " + VelorinKindName(d.b.kind)
            + " record in B";
        break;
    case What::CHANNEL:
        text = "A has " + ChannelLabel(sourceA, d.a.channel) + " where B has "
            + ChannelLabel(sourceB, d.b.channel);
        break;
    case What::ONLY_IN_A:
        text = "B ends here; A goes on";
        break;
    case What::ONLY_IN_B:
        text = "A ends here; B goes on";
        break;
    }
    text += ":\n";
    const bool bytes = d.what == What::BYTES && d.a.kind == velorin::KIND_DATA;
    // Both lines start at the same distance before the mark, so the differing bytes line up.
    const size_t context = bytes ? std::min({ CONTEXT_BYTES, d.offsetA, d.offsetB }) : 0;
    std::string prefixA = RecordPrefix("A", d.a, sourceA);
    std::string prefixB = RecordPrefix("B", d.b, sourceB);
    const size_t width = std::max(prefixA.size(), prefixB.size());
    // The prefixes are padded to one width so that both byte columns start together.
    prefixA.resize(width, ' ');
    prefixB.resize(width, ' ');
    // A line that starts inside its record begins with "... "; the other is indented to match.
    const bool inside = bytes && (d.offsetA > context || d.offsetB > context);
    if (d.what != What::ONLY_IN_B)
        text += prefixA + RecordBytes(d.a, d.offsetA - context, inside) + "\n";
    if (d.what != What::ONLY_IN_A)
        text += prefixB + RecordBytes(d.b, d.offsetB - context, inside) + "\n";
    if (bytes)
        text += std::string(width + (inside ? 4 : 0) + context * 3, ' ') + "^^\n";
    return text;
}
