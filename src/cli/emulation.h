#pragma once

#include "clock.h"
#include "deviceemulator.h"
#include "matchrules.h"
#include "recordedconversation.h"
#include "timedsink.h"
#include "velorinformat.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct CliOptions;

// The device emulator as the companion drives it, for emulate and run: the recording and the
// rules read as the options say, what the software sent fed in, each unexpected request told on
// standard error as it comes, the report written at the end. It stands between the emulator and
// the serial worker, so it also keeps what the device side sent, with the moment it was due, for
// a recording of the run.
class CEmulation final : public ITimedSink {
public:
    // A moment and the bytes sent or received then.
    struct Chunk {
        int64_t stampNs;
        std::string bytes;
    };

    CEmulation(const CliOptions& options, std::FILE* err);
    ~CEmulation() override;

    // Reads `path`. `reactive`: the device's channel of a conversation, each answer waiting for
    // its request; otherwise the device's channel (or every record of a recording without
    // channels) on its own schedule, as play does. 0, 1 after a failure was reported, 2 for a
    // rules file that cannot be used.
    int Load(const std::string& path, bool reactive);
    const VelorinHeader& Header() const { return m_header; }
    // The device channel's name ("Device" when it has none).
    const std::string& DeviceName() const { return m_deviceName; }

    // Starts the emulation now; its output goes to `worker`.
    void Begin(ITimedSink& worker, IClock& clock);
    void Feed(int64_t stampNs, const std::string& bytes);
    void Tick();
    int64_t NextWake() const;
    bool IsFinished() const;
    bool IsStopped() const;
    int64_t StartNs() const { return m_startNs; }
    const std::vector<Chunk>& Sent() const { return m_sent; }

    // Writes --report (text, or JSON for a name ending in .json; "-" is standard output). 0, or
    // 1 after the failure was reported.
    int WriteReport(std::FILE* out);
    // 0 when every request received was answered, else 1 (what was not answered was told).
    int Status() const;
    // One line for standard error at the end: requests, answers, steps played.
    std::string SummaryLine() const;

    bool ScheduleWrite(int64_t due, const unsigned char* data, unsigned count) override;
    int64_t CancelScheduled() override;

private:
    void TellNew();

    const CliOptions& m_options;
    std::FILE* m_err;
    bool m_reactive = true;
    VelorinHeader m_header;
    std::string m_deviceName;
    CRecordedConversation m_conversation;
    CMatchRules m_rules;
    std::unique_ptr<CDeviceEmulator> m_emulator;
    ITimedSink* m_worker = nullptr;
    int64_t m_startNs = 0;
    size_t m_told = 0;
    std::vector<Chunk> m_sent;
};
