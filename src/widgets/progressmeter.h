#pragma once

#include <QString>

#include <cstdint>
#include <functional>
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

// Shows a long copy's progress: every 1001 records the waiting events are let through and the
// text is shown with the next spinner character (| / - | / - \), or, once the copy knows how
// far it has come (Measure), with the percentage done and the time left ("Loading file... 42%").
class CCopyProgress {
public:
    CCopyProgress(QString text, std::function<void()> pump, std::function<void(const QString&)> show);

    // From now on `done` tells how many of `total` bytes the copy has read. `clock` may be null
    // for the steady clock.
    void Measure(int64_t total, std::function<int64_t()> done, IClock* clock = nullptr);

    // Counts one record.
    void Step();

private:
    QString m_text;
    std::function<void()> m_pump;
    std::function<void(const QString&)> m_show;
    std::function<int64_t()> m_done;
    std::unique_ptr<CProgressMeter> m_meter;
    int m_count = 0;
    int m_spinner = 0;
};
