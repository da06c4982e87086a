#pragma once

#include <QtGlobal>

// The paste-failed popup's self-dismissal: the bar empties linearly over 8 s from
// the popup's appearance; resting the pointer on the popup freezes it at full,
// and on leaving the countdown runs on from the moment the pointer entered.
// Times are milliseconds of any monotonic clock.
class PopupCountdown {
public:
    static constexpr qint64 durationMs = 8000;

    explicit PopupCountdown(qint64 startMs)
        : m_startMs(startMs)
    {
    }

    void pointerEntered(qint64 nowMs);
    void pointerLeft() { m_pointerInside = false; }

    enum class Tick { Running, Expired };
    // One tick of the 30 Hz timer: updates progress, or reports that the popup
    // should go away.
    Tick tick(qint64 nowMs);

    double progress() const { return m_progress; }
    bool pointerInside() const { return m_pointerInside; }

private:
    qint64 m_startMs;
    double m_progress = 1.0;
    bool m_pointerInside = false;
};
