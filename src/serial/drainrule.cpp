#include "drainrule.h"

#include "serialwnd.h"

void CDrainRule::Start(int64_t now, int64_t frequency, int baud)
{
    // 11 bits a byte covers a parity and a stop bit.
    const double lineSeconds = SERIAL_CHUNK * 11.0 / (baud > 0 ? baud : 9600);
    m_stall = static_cast<int64_t>((lineSeconds + STALL_MARGIN_SECONDS) * static_cast<double>(frequency));
    m_start = now;
    m_lastMove = now;
    m_backlog = SIZE_MAX;
}

bool CDrainRule::IsOver(int64_t now, bool done, size_t backlog)
{
    // Not at the very moment the drain begins: the last records, handed in the same breath,
    // may not have reached the worker's queue yet.
    if (done && now > m_start)
        return true;
    if (backlog < m_backlog) {
        m_backlog = backlog;
        m_lastMove = now;
    }
    return now - m_lastMove >= m_stall;
}
