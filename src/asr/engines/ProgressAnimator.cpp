/*
 * Moves a reported progress value toward the latest target on a QTimer. It deletes itself only
 * once finish() has been called and the timer has stopped, in whichever order those two happen.
 */
#include "asr/engines/ProgressAnimator.h"

#include <algorithm>

ProgressAnimator::ProgressAnimator(EngineProgress progress, QObject* parent)
    : QObject(parent)
    , m_progress(std::move(progress))
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &ProgressAnimator::tick);
}

void ProgressAnimator::animateTo(double target)
{
    m_timer.stop();
    m_target = target;
    // A target below the current value gives a negative quotient, so the 0.005 minimum applies and
    // tick's std::min lands on the target at once. A rise from 0 to 0.5 steps by 0.025.
    m_step = std::max((target - m_current) / kStepsPerTarget, kMinimumStep);
    m_timer.start();
}

void ProgressAnimator::tick()
{
    m_current = std::min(m_current + m_step, m_target);
    if (m_progress)
        m_progress(m_current);
    if (m_current >= m_target) {
        m_timer.stop();
        deleteIfDone();
    }
}

void ProgressAnimator::reportFixed(double value)
{
    m_timer.stop();
    report(value);
}

void ProgressAnimator::report(double value)
{
    if (m_progress)
        m_progress(value);
}

void ProgressAnimator::finish()
{
    m_finished = true;
    deleteIfDone();
}

void ProgressAnimator::deleteIfDone()
{
    if (m_finished && !m_timer.isActive())
        deleteLater();
}
