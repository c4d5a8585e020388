/*
 * Chooses between the two recording formats and counts what saving as .ser would lose. Reading
 * goes by content: a velorin magic at the start of the file means VELORIN. Writing goes by name: a
 * ".ser" ending, in any case, means SER. CSerLossCheck gathers counts as each record is added, and
 * adds totals a reader held back through AddLeftOut. Describe joins those counts into one
 * comma-separated list.
 */
#include "recordingformat.h"

#include "posixfile.h"
#include "velorin1file.h"
#include "velorinformat.h"

#include <cmath>
#include <strings.h>

RecordingFormat DetectRecordingFormat(const std::string& path)
{
    CPosixFile file;
    // A file that fails to open, or is not a regular file under modeRegularOnly, falls through to
    // SER.
    if (!file.Open(path, CPosixFile::modeRead | CPosixFile::modeRegularOnly))
        return RecordingFormat::SER;
    unsigned char magic[velorin::MAGIC_SIZE];
    // got may be less than MAGIC_SIZE for a short file, and that count goes to HasVelorinMagic
    // along with the bytes.
    const size_t got = file.ReadAt(magic, sizeof magic, 0);
    file.Close();
    return HasVelorinMagic(magic, got) ? RecordingFormat::VELORIN : RecordingFormat::SER;
}

RecordingFormat FormatForNewFile(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // size() > 4 means a bare ".ser", with nothing before the dot, is written as VELORIN, while
    // "log.SER" gives SER.
    if (name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".ser") == 0)
        return RecordingFormat::SER;
    return RecordingFormat::VELORIN;
}

void CSerLossCheck::Add(double time, uint16_t channel, uint8_t kind, size_t size)
{
    // Any kind other than data counts as one event and adds nothing to the channel, length or time
    // checks.
    if (kind != velorin::KIND_DATA) {
        ++m_events;
        return;
    }
    // The first data channel becomes the reference, and data on any other channel later marks the
    // recording as multichannel.
    if (!m_haveChannel) {
        m_haveChannel = true;
        m_firstChannel = channel;
    } else if (channel != m_firstChannel) {
        m_channels = true;
    }
    if (size > 255)
        ++m_longRecords;
    // What the .ser file would give back. A time read from a .ser file is the same double again,
    // and one a nanosecond off a hundredth is not.
    const double back = CVelorin1File::TimeToStamp(time) / 100.0;
    // Non-finite and negative times are never counted as finer, and the 0.5 ns tolerance allows
    // for the rounding of the division by 100.
    if (std::isfinite(time) && time >= 0 && std::fabs(back - time) > 0.5e-9)
        ++m_finerTimes;
}

void CSerLossCheck::AddLeftOut(uint64_t events, bool severalChannels, uint64_t longRecords)
{
    m_events += events;
    m_channels = m_channels || severalChannels;
    m_longRecords += longRecords;
}

std::string CSerLossCheck::Describe() const
{
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty())
            text += ", ";
        text += part;
    };
    if (m_finerTimes > 0)
        add("times finer than 10 ms");
    if (m_channels)
        add("more than one channel");
    if (m_events > 0)
        add(std::to_string(m_events) + " event(s) such as markers or line changes");
    if (m_longRecords > 0)
        add(std::to_string(m_longRecords) + " record(s) over 255 bytes, split");
    return text;
}
