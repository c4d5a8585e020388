/*
 * Gives one record source over a recording in any format. A .velorin file is read directly and its
 * records are passed on as they are; every other format goes through CInput, and each record
 * becomes a data item of channel 0 with its time in nanoseconds. Open picks the path, and Next and
 * Close follow it.
 */
#include "recordinput.h"

#include "cliargs.h"
#include "recordformats.h"
#include "recordingformat.h"

CRecordInput::CRecordInput() = default;
CRecordInput::~CRecordInput() = default;

int CRecordInput::Open(const std::string& path, const CliOptions& options, std::FILE* err)
{
    m_path = path;
    // The native path is taken only for a real file, not "-", when --from is empty or "velorin"
    // and the contents are detected as .velorin. Otherwise the file falls to CInput.
    const bool native = path != "-" && (options.from.empty() || options.from == CRecordFormats::VELORIN_NAME)
        && DetectRecordingFormat(path) == RecordingFormat::VELORIN;
    if (native) {
        m_native = std::make_unique<CVelorinReader>();
        if (!m_native->Open(path))
            return Failure(err,
                path + ": "
                    + CVelorinReader::ErrorText(m_native->GetError(), m_native->Header().majorVersion));
        m_nativeSource = std::make_unique<CVelorinRecordSource>(*m_native);
        return 0;
    }
    m_formats = std::make_unique<CRecordFormats>(CPluginList::DefaultFolders());
    m_other = std::make_unique<CInput>();
    return m_other->Open(*m_formats, path, options, err);
}

int CRecordInput::Close(std::FILE* err)
{
    // CInput's Close does its own reporting.
    if (m_other)
        return m_other->Close(err);
    if (!m_native)
        return 0;
    if (m_native->GetError() != 0)
        return Failure(err, m_path + ": " + CVelorinReader::ErrorText(m_native->GetError()));
    // What the reader skipped is only a warning: the result stays 0.
    const std::string report = m_native->Report().Describe();
    if (!report.empty())
        std::fprintf(err, "velorin-cli: warning: %s: %s\n", m_path.c_str(), report.c_str());
    return 0;
}

bool CRecordInput::Next(RecordItem& item)
{
    if (m_nativeSource)
        return m_nativeSource->Next(item);
    if (!m_other)
        return false;
    SerialRecord record;
    if (!m_other->Reader().Read(record))
        return false;
    // Seconds are turned into nanoseconds.
    item.timeNs = VelorinSecondsToNs(record.time);
    item.channel = 0;
    item.kind = velorin::KIND_DATA;
    item.bytes.assign(reinterpret_cast<const char*>(record.data), record.count);
    return true;
}

std::string CRecordInput::ChannelName(uint16_t channel) const
{
    return Header().ChannelName(channel);
}

const VelorinHeader& CRecordInput::Header() const
{
    // Other formats get an empty header, so ChannelName still works for them.
    return m_native ? m_native->Header() : m_emptyHeader;
}
