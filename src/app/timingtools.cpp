/*
 * Runs each timing tool as a rewrite of the working data file. Each On handler checks CanRun and
 * its dialog values, then passes a copy lambda to Rewrite. Rewrite marks the transport busy, swaps
 * m_pump for a progress-counting wrapper and lets the recording copy from the old file into a new
 * one. Afterwards the handler gives ReplaceData the new length only when the files were swapped;
 * otherwise it gives back the old length.
 */
#include "timingtools.h"

#include "progressmeter.h"
#include "transport.h"
#include "userprompts.h"
#include "velorintempfile.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Skips an empty PumpFunction, which would throw std::bad_function_call if called.
void Pump(const PumpFunction& pump)
{
    if (pump)
        pump();
}

// Records between two progress texts.
constexpr int PROGRESS_RECORDS = 1001;

QString RewriteErrorText(int error)
{
    char buffer[256];
    // This strerror_r form returns the text, which need not be in buffer, so its return value is
    // used rather than buffer.
    const char* reason = ::strerror_r(error, buffer, sizeof buffer);
    return QStringLiteral("Cannot rewrite data: %1").arg(QString::fromLocal8Bit(reason));
}

} // namespace

void StretchRecords(CSerialFile& from, CSerialFile& to, double factor, const PumpFunction& pump)
{
    CSerialRecord r;
    while (from.Read(&r)) {
        // With factor 0.5, a record at 3.0 s is written at 1.5 s.
        r.record.time *= factor;
        to.Write(&r);
        Pump(pump);
    }
}

TrimResult TrimRecords(CSerialFile& from, CSerialFile& to, const PumpFunction& pump)
{
    TrimResult result;
    double offset = 0.0;
    bool first = true;
    CSerialRecord r;
    while (from.Read(&r)) {
        // The first record with data sets the offset. Empty records before it are dropped unmoved.
        // For example, an empty record at 0.0, data at 2.5 and 4.0, and a marker at 6.0 give data
        // at 0.0 and 1.5 and last = 1.5.
        if (first && r.record.count != 0) {
            first = false;
            offset = r.record.time;
            if (offset != 0.0)
                result.changed = true;
        }
        r.record.time -= offset;
        if (r.record.count != 0) {
            to.Write(&r);
            result.last = r.record.time;
        } else {
            result.changed = true;
        }
        Pump(pump);
    }
    return result;
}

void ExtractRecords(CSerialFile& from, CSerialFile& to, double start, double end, const PumpFunction& pump)
{
    CSerialRecord r;
    while (from.Read(&r)) {
        // Both bounds are inclusive. With start 2 and end 5, records at 2.0 and 5.0 are kept and
        // written at 0.0 and 3.0.
        if (start <= r.record.time && r.record.time <= end) {
            r.record.time -= start;
            to.Write(&r);
        }
        Pump(pump);
    }
    // An empty record at the segment's length, written even when no record falls at end.
    CSerialRecord marker(end - start, nullptr, 0);
    to.Write(&marker);
}

CTimingTools::CTimingTools(
    CTransport& transport, ITransportView& view, IUserPrompts& prompts, PumpFunction pump)
    : m_transport(transport)
    , m_view(view)
    , m_prompts(prompts)
    , m_pump(std::move(pump))
{
}

bool CTimingTools::CanRun() const
{
    return m_transport.GetState() == STATE_STOPPED && m_transport.GetLength() > 0;
}

RewriteResult CTimingTools::Rewrite(
    const char* statusText, const std::function<void(CSerialFile&, CSerialFile&)>& copy)
{
    // Busy while the copy runs (it lets events through), stopped again when it returns.
    CBusyGuard busy(m_transport);
    CVelorinTempFile* working = m_transport.GetWorkingFile();
    if (working == nullptr)
        return {};

    // The copies call the pump once a record; every so often it also shows how far they are.
    const QString text = QString::fromLatin1(statusText);
    const CProgressMeter meter(text, working->GetFileLength());
    // The copy lambdas read m_pump through this when they run, so assigning the wrapper here makes
    // them call it. plainPump holds the window's pump for the wrapper and for the restore below.
    const PumpFunction plainPump = m_pump;
    int records = 0;
    // The wrapper refers to records, meter and working in this frame; m_pump is set back to
    // plainPump right after the recording's Rewrite returns.
    m_pump = [&]() {
        // With PROGRESS_RECORDS at 1001, the status text is updated at records 1001, 2002 and so
        // on, from the file position measured against the file length.
        if (++records % PROGRESS_RECORDS == 0)
            m_view.SetStatusText(meter.Text(working->GetFilePosition()));
        Pump(plainPump);
    };
    const RewriteResult result
        = m_transport.GetRecording().Rewrite(copy, [&] { m_view.SetStatusText(text); });
    m_pump = plainPump;
    // A swap shows a temporary "Done"; any other outcome shows an error.
    if (result.opened)
        m_view.SetStatusText(QString());
    if (result.swapped)
        m_view.SetStatusTempText(QStringLiteral("Done"));
    else
        m_view.ShowError(RewriteErrorText(result.error != 0 ? result.error : EIO));
    return result;
}

void CTimingTools::OnStretchTime()
{
    if (!CanRun())
        return;
    double factor = 0.0;
    if (!m_prompts.GetStretchFactor(factor) || !IsScaleFactorAllowed(factor))
        return;
    // A factor large enough to make the length infinite stops the tool here, before any data is
    // touched.
    const double newLength = factor * m_transport.GetLength();
    if (!std::isfinite(newLength))
        return;
    m_transport.SetPosition(0.0);

    const RewriteResult result = Rewrite("Scaling data ...",
        [&](CSerialFile& from, CSerialFile& to) { StretchRecords(from, to, factor, m_pump); });

    // The length follows the data only when the data was rewritten.
    m_transport.ReplaceData(result.swapped ? newLength : m_transport.GetLength());
    if (result.swapped)
        m_view.SetModified(true);
}

void CTimingTools::OnTrimEmptyData()
{
    if (!CanRun())
        return;
    m_transport.SetPosition(0.0);

    TrimResult trim;
    const RewriteResult result = Rewrite("Trimming data ...",
        [&](CSerialFile& from, CSerialFile& to) { trim = TrimRecords(from, to, m_pump); });

    // A trim that dropped no empty record and moved nothing keeps the old length and leaves the
    // document unmodified, even after a successful swap.
    const bool changed = result.swapped && trim.changed;
    m_transport.ReplaceData(changed ? trim.last : m_transport.GetLength());
    if (changed)
        m_view.SetModified(true);
}

void CTimingTools::OnExtractSegment()
{
    if (!CanRun())
        return;
    double start = 0.0;
    double end = 0.0;
    // The prompt is given the length to bound its fields; its answer is checked again here against
    // the same length.
    if (!m_prompts.GetSegment(m_transport.GetLength(), start, end)
        || !IsSegmentAllowed(start, end, m_transport.GetLength()))
        return;
    m_transport.SetPosition(0.0);

    const RewriteResult result = Rewrite("Extracting data ...",
        [&](CSerialFile& from, CSerialFile& to) { ExtractRecords(from, to, start, end, m_pump); });

    // The position went back to 0 whatever the outcome; the slider must show where Play starts.
    m_transport.ReplaceData(result.swapped ? end - start : m_transport.GetLength());
    if (result.swapped)
        m_view.SetModified(true);
}
