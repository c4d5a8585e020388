#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class IClock;

// "Loading file... 42%": the text of a long copy with how much of it is done, and once the copy
// has run long enough to judge, the time it still needs (", 12 s left", ", 1:05 left"). Done is
// shown as at most 99% until the copy has ended. Without a total only the text is given back.
QString FormatProgressText(const QString& text, int64_t done, int64_t total, double elapsedSeconds);

// A copy's progress measured on a clock from its start.
class CProgressMeter {
public:
    // Seconds a copy must have run before it estimates the time left.
    static constexpr double ESTIMATE_AFTER = 2.0;

    // `clock` may be null for the steady clock; it must outlive the meter.
    CProgressMeter(QString text, int64_t total, IClock* clock = nullptr);
    ~CProgressMeter();
    CProgressMeter(const CProgressMeter&) = delete;
    CProgressMeter& operator=(const CProgressMeter&) = delete;
    CProgressMeter(CProgressMeter&&) noexcept;

    QString Text(int64_t done) const;

private:
    QString m_text;
    int64_t m_total;
    std::unique_ptr<IClock> m_ownClock;
    IClock* m_clock;
    int64_t m_start;
};
