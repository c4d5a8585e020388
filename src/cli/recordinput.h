#pragma once

#include "cli.h"
#include "recordsource.h"
#include "velorinreader.h"

#include <cstdio>
#include <memory>
#include <string>

struct CliOptions;

// A recording in any format the companion reads, as a source of whole records: a .velorin file
// through its own reader, with channels, kinds and nanoseconds; every other format through the
// format's reader, as data records of channel 0.
class CRecordInput final : public IRecordSource {
public:
    CRecordInput();
    ~CRecordInput() override;

    // 0, or 1 after the failure was reported.
    int Open(const std::string& path, const CliOptions& options, std::FILE* err);
    // Once everything was read: 0 (with a warning for what was skipped), or 1 after the failure
    // was reported.
    int Close(std::FILE* err);

    bool Next(RecordItem& item) override;
    std::string ChannelName(uint16_t channel) const override;
    // The recording's header; an empty one for formats that have none.
    const VelorinHeader& Header() const;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::unique_ptr<CVelorinReader> m_native;
    std::unique_ptr<CVelorinRecordSource> m_nativeSource;
    std::unique_ptr<CRecordFormats> m_formats;
    std::unique_ptr<CInput> m_other;
    VelorinHeader m_emptyHeader;
};
