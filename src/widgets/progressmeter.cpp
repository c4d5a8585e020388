/*
 * Turns a long copy's progress into status text. FormatProgressText builds the percentage and
 * time-left text, CProgressMeter feeds it the seconds elapsed on its clock since construction, and
 * CCopyProgress counts records. On every 1001st record, CCopyProgress lets pending events through
 * and shows either the spinner text or, after Measure, the meter's text.
 */
#include "progressmeter.h"

#include "clock.h"

#include <algorithm>
#include <cmath>

namespace {

// A pacing step every RECORDS_PER_STEP + 1 records: the counter restarts once it passes this.
const int RECORDS_PER_STEP = 1000;
const char SPINNER[] = { '|', '/', '-', '|', '/', '-', '\\' };
const int SPINNER_LAST = 6;

} // namespace

QString FormatProgressText(const QString& text, int64_t done, int64_t total, double elapsedSeconds)
{
    if (total <= 0)
        return text;
    done = std::clamp<int64_t>(done, 0, total);
    // 100% would claim an end the copy has not reached yet.
    const int percent = static_cast<int>(std::min<int64_t>(done * 100 / total, 99));
    QString shown = QStringLiteral("%1 %2%").arg(text).arg(percent);
    if (elapsedSeconds < CProgressMeter::ESTIMATE_AFTER || done <= 0)
        return shown;
    // The time left assumes the rate so far holds: 25 of 100 done after 10 s gives 10 × 75 / 25 =
    // 30 s left.
    const double left = elapsedSeconds * static_cast<double>(total - done) / static_cast<double>(done);
    const long seconds = std::lround(std::ceil(left));
    // Under a minute shows plain seconds; 65 s shows as 1:05, the seconds padded to two digits.
    if (seconds < 60)
        return shown + QStringLiteral(", %1 s left").arg(seconds);
    return shown
        + QStringLiteral(", %1:%2 left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

CProgressMeter::CProgressMeter(QString text, int64_t total, IClock* clock)
    : m_text(std::move(text))
    , m_total(total)
    , m_ownClock(clock == nullptr ? std::make_unique<CSteadyClock>() : nullptr)
    , m_clock(clock == nullptr ? m_ownClock.get() : clock)
    , m_start(m_clock->GetCount())
{
}

CProgressMeter::~CProgressMeter() = default;
CProgressMeter::CProgressMeter(CProgressMeter&&) noexcept = default;

QString CProgressMeter::Text(int64_t done) const
{
    const double elapsed
        = static_cast<double>(m_clock->GetCount() - m_start) / static_cast<double>(m_clock->GetFrequency());
    return FormatProgressText(m_text, done, m_total, elapsed);
}

CCopyProgress::CCopyProgress(
    QString text, std::function<void()> pump, std::function<void(const QString&)> show)
    : m_text(std::move(text))
    , m_pump(std::move(pump))
    , m_show(std::move(show))
{
}

void CCopyProgress::Measure(int64_t total, std::function<int64_t()> done, IClock* clock)
{
    m_done = std::move(done);
    m_meter = std::make_unique<CProgressMeter>(m_text, total, clock);
}

void CCopyProgress::Step()
{
    if (++m_count <= RECORDS_PER_STEP)
        return;
    m_count = 0;
    if (m_pump)
        m_pump();
    // The spinner moves before it is shown, so the first character shown is the second one, '/'.
    if (++m_spinner > SPINNER_LAST)
        m_spinner = 0;
    if (!m_show)
        return;
    if (m_meter != nullptr && m_done)
        m_show(m_meter->Text(m_done()));
    else
        m_show(m_text + QLatin1Char(SPINNER[m_spinner]));
}
