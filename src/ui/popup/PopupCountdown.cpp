/*
 * Computes the remaining progress from elapsed milliseconds, held while the pointer is inside.
 */
#include "ui/popup/PopupCountdown.h"

void PopupCountdown::pointerEntered(qint64 nowMs)
{
    m_pointerInside = true;
    m_startMs = nowMs;
    m_progress = 1.0;
}

PopupCountdown::Tick PopupCountdown::tick(qint64 nowMs)
{
    if (m_pointerInside)
        return Tick::Running;
    // For example, 2000 ms after start: 1 − 2000/8000 = 0.75.
    const double remaining = 1.0 - static_cast<double>(nowMs - m_startMs) / durationMs;
    if (remaining <= 0.0)
        return Tick::Expired;
    m_progress = remaining;
    return Tick::Running;
}
