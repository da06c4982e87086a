/*
 * Turns the mode and audio levels into the lists the pill's QML draws. onModeChanged() starts and
 * stops three timers, each of which calls one step function. The steps read the injected clock,
 * hand the maths to PillMotion, then store whole new lists and emit their signals.
 */
#include "ui/overlay/PillAnimator.h"

#include "core/AppState.h"
#include "ui/overlay/PillMotion.h"

#include <QDateTime>

namespace {

double wallClockSeconds()
{
    // Milliseconds since the epoch as fractional seconds; this is the clock used when none is
    // passed.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

PillAnimator::PillAnimator(AppState& state, SecondsClock clock, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_clock(clock ? std::move(clock) : SecondsClock(wallClockSeconds))
{
    // 1000 / 30 is 33 ms in integer arithmetic, about 30 Hz; 16 ms is about 62 Hz.
    m_audioTimer.setInterval(1000 / 30);
    m_frameTimer.setInterval(16);
    m_dotsTimer.setInterval(1000 / 30);
    m_audioTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_dotsTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_audioTimer, &QTimer::timeout, this, &PillAnimator::updateAudio);
    connect(&m_frameTimer, &QTimer::timeout, this, &PillAnimator::drawFrame);
    connect(&m_dotsTimer, &QTimer::timeout, this, &PillAnimator::updateDots);
    connect(&m_state, &AppState::modeChanged, this, &PillAnimator::onModeChanged);
    // Matches the timers to whatever mode the state already has.
    onModeChanged();
}

void PillAnimator::onModeChanged()
{
    const AppState::Mode mode = m_state.mode();
    const bool recording = mode == AppState::Mode::Recording;
    const bool transcribing = mode == AppState::Mode::Transcribing;
    // The isActive() check keeps a repeated Recording notice from resetting a wave in progress;
    // the immediate drawFrame() gives flat bars before the first tick.
    if (recording && !m_audioTimer.isActive()) {
        // A wave that appears starts flat.
        m_audioLevel = 0.0;
        m_displayLevel = 0.0;
        drawFrame();
        m_audioTimer.start();
        m_frameTimer.start();
    } else if (!recording) {
        m_audioTimer.stop();
        m_frameTimer.stop();
    }
    if (transcribing && !m_dotsTimer.isActive()) {
        updateDots();
        m_dotsTimer.start();
    } else if (!transcribing) {
        m_dotsTimer.stop();
    }
}

void PillAnimator::updateAudio()
{
    // The new level is smoothed from the previous level and the peak of the current audio levels.
    m_audioLevel = PillMotion::smoothedLevel(m_audioLevel, PillMotion::currentPeak(m_state.audioLevels()));
}

void PillAnimator::drawFrame()
{
    m_displayLevel = PillMotion::displayStep(m_displayLevel, m_audioLevel);
    const double now = m_clock();
    QList<qreal> scales;
    scales.reserve(PillMotion::barCount);
    for (int i = 0; i < PillMotion::barCount; ++i)
        scales << PillMotion::barScale(i, now, m_displayLevel);
    // A fresh list replaces the old one, and the signal lets bindings read every bar of that frame
    // at once.
    m_barScales = scales;
    Q_EMIT barScalesChanged();
}

void PillAnimator::updateDots()
{
    const double now = m_clock();
    QList<qreal> opacities;
    // One dot opacity per bar, from the same index and clock as the bars.
    opacities.reserve(PillMotion::barCount);
    for (int i = 0; i < PillMotion::barCount; ++i)
        opacities << PillMotion::dotOpacity(i, now);
    m_dotOpacities = opacities;
    Q_EMIT dotOpacitiesChanged();
}
