/*
 * Reads a recording into a conversation and drives a CDeviceEmulator over it, standing between
 * that emulator and the serial worker. Load must come first. Begin then builds the emulator, and
 * Feed and Tick pass it what arrives and the passing of time, each then telling standard error of
 * new exchanges through TellNew. The emulator writes through this object's ScheduleWrite: what the
 * worker accepts is forwarded and also kept in m_sent, and CancelScheduled drops kept chunks past
 * the worker's cut. Before Begin, the queries answer 0 or false, and Status answers 1.
 */
#include "emulation.h"

#include "cli.h"
#include "cliargs.h"
#include "recordinput.h"

#include <cstring>

CEmulation::CEmulation(const CliOptions& options, std::FILE* err)
    : m_options(options)
    , m_err(err)
{
}

CEmulation::~CEmulation() = default;

int CEmulation::Load(const std::string& path, bool reactive)
{
    m_reactive = reactive;
    // The rules are loaded before the recording is opened, so an unusable rules file returns 2
    // without reading anything else.
    if (!m_options.rules.empty()) {
        std::string error;
        if (!m_rules.Load(m_options.rules, error)) {
            Failure(m_err, m_options.rules + ": " + error);
            return 2;
        }
    }
    CRecordInput input;
    if (input.Open(path, m_options, m_err) != 0)
        return 1;
    m_header = input.Header();
    const std::string name = m_options.channel.empty() ? "Device" : m_options.channel;
    uint16_t device = 0;
    const bool named = FindChannel(m_header, name, device);
    // Without --channel the device is looked for as "Device". A conversation needs it, and so does
    // an explicitly named channel. Played on its own schedule with no option given, a missing
    // channel falls back to every record below.
    if (!named && (reactive || !m_options.channel.empty())) {
        std::string names;
        for (const auto& [number, channelName] : m_header.channelNames)
            names += (names.empty() ? "" : ", ") + channelName;
        return Failure(m_err,
            path + " has no channel " + name
                + (names.empty()
                        ? std::string(": a conversation recording names its channels; give --channel NUMBER")
                        : " (it has " + names + "); name the device's with --channel"));
    }
    m_deviceName = named ? m_header.ChannelName(device) : std::string();
    if (m_deviceName.empty())
        m_deviceName = "Device";
    if (reactive) {
        m_conversation.Read(input, device);
    } else {
        // Played on its own schedule: one unprompted step of the device's records, or of every
        // record when the recording has no device channel.
        RecordItem item;
        while (input.Next(item)) {
            // Only data records with at least one byte become output steps; other kinds and empty
            // records are dropped.
            if (item.kind == velorin::KIND_DATA && !item.bytes.empty() && (!named || item.channel == device))
                m_conversation.AddOutput(item.timeNs, item.bytes);
        }
    }
    if (input.Close(m_err) != 0)
        return 1;
    // Reading can succeed and still leave no steps, for instance when the device channel sent
    // nothing; that is reported as a failure.
    if (m_conversation.Steps().empty())
        return Failure(m_err, path + " holds nothing the device sent");
    return 0;
}

void CEmulation::Begin(ITimedSink& worker, IClock& clock)
{
    m_worker = &worker;
    // The emulator gets this object as its sink, so its writes pass through ScheduleWrite below
    // before reaching the worker.
    m_emulator = std::make_unique<CDeviceEmulator>(m_conversation, m_rules, *this, clock,
        CDeviceEmulator::Options { m_options.speed, m_options.strict });
    m_startNs = clock.GetCount();
    m_emulator->Start();
}

void CEmulation::Feed(int64_t stampNs, const std::string& bytes)
{
    // A recording played on its schedule expects nothing: what comes is only recorded.
    if (!m_emulator || !m_reactive)
        return;
    m_emulator->Receive(stampNs, bytes.data(), bytes.size());
    TellNew();
}

void CEmulation::Tick()
{
    if (!m_emulator)
        return;
    m_emulator->Tick();
    TellNew();
}

int64_t CEmulation::NextWake() const
{
    return m_emulator ? m_emulator->GetNextWake() : 0;
}

bool CEmulation::IsFinished() const
{
    return m_emulator && m_emulator->IsFinished();
}

bool CEmulation::IsStopped() const
{
    return m_emulator && m_emulator->IsStopped();
}

void CEmulation::TellNew()
{
    const std::vector<EmulatedExchange>& exchanges = m_emulator->Exchanges();
    // m_told counts the exchanges already told, so each is printed once even though Exchanges
    // grows across calls.
    for (; m_told < exchanges.size(); ++m_told) {
        const EmulatedExchange& e = exchanges[m_told];
        if (e.kind == EmulatedExchange::Kind::UNEXPECTED)
            std::fprintf(m_err, "velorin-cli: %s%s\n", DescribeUnexpected(e).c_str(),
                m_options.strict ? "; stopped (--strict)" : "; not answered");
        else if (e.kind == EmulatedExchange::Kind::JUMPED && !m_options.quiet)
            std::fprintf(m_err,
                "velorin-cli: the request at %.6f s is step %zu of the recording, not step %zu\n",
                static_cast<double>(e.receivedNs) / 1e9, e.step + 1, e.expectedStep + 1);
    }
}

int CEmulation::WriteReport(std::FILE* out)
{
    if (m_options.report.empty() || !m_emulator)
        return 0;
    const std::string& path = m_options.report;
    // The suffix compare is case-sensitive: "out.json" gets JSON, "out.JSON" gets text.
    const bool json = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
    const std::string text = json ? EmulationReportJson(m_emulator->Exchanges(), m_emulator->Summary())
                                  : EmulationReportText(m_emulator->Exchanges(), m_emulator->Summary());
    if (path == "-") {
        std::fputs(text.c_str(), out);
        return FinishOutput(out, m_err);
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return Failure(m_err, path + ": " + std::strerror(errno));
    // fclose runs even when fwrite fell short, so the file is closed on both paths.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written)
        return Failure(m_err, "cannot write the report " + path + ": " + std::strerror(errno));
    return 0;
}

int CEmulation::Status() const
{
    if (!m_emulator)
        return 1;
    const EmulationSummary s = m_emulator->Summary();
    // A stop under --strict or any unexpected request makes the status 1.
    return s.stopped || s.unexpected > 0 ? 1 : 0;
}

std::string CEmulation::SummaryLine() const
{
    return m_emulator ? EmulationSummaryLine(m_emulator->Summary()) : std::string();
}

bool CEmulation::ScheduleWrite(int64_t due, const unsigned char* data, unsigned count)
{
    if (m_worker == nullptr || !m_worker->ScheduleWrite(due, data, count))
        return false;
    // Writes due at the same moment merge. Two accepted writes of 3 and 2 bytes, both due at 5000
    // ns, become one 5-byte chunk. A write the worker refused is not kept.
    if (!m_sent.empty() && m_sent.back().stampNs == due)
        m_sent.back().bytes.append(reinterpret_cast<const char*>(data), count);
    else
        m_sent.push_back(Chunk { due, std::string(reinterpret_cast<const char*>(data), count) });
    return true;
}

int64_t CEmulation::CancelScheduled()
{
    const int64_t cut = m_worker != nullptr ? m_worker->CancelScheduled() : 0;
    // Only the tail is examined: chunks are popped while the last one is due after the cut.
    while (!m_sent.empty() && m_sent.back().stampNs > cut)
        m_sent.pop_back();
    return cut;
}
