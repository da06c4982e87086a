#pragma once

#include "core/interfaces/SpeechEngine.h"

#include <QObject>
#include <QTimer>

// Smooths a load's progress on the GUI thread: each new target is approached in
// steps of a twentieth of the distance (at least 0.005) every 0.03 s; a target
// below the current value is reached on the first tick.
class ProgressAnimator : public QObject {
    Q_OBJECT

public:
    static constexpr int kTickMs = 30;
    static constexpr double kMinimumStep = 0.005;
    static constexpr int kStepsPerTarget = 20;

    explicit ProgressAnimator(EngineProgress progress, QObject* parent = nullptr);

    // Restarts the animation from the current value towards `target`.
    void animateTo(double target);
    // Stops the animation and reports `value` directly; the current value stays.
    void reportFixed(double value);
    // Reports `value` directly, leaving the animation running.
    void report(double value);
    // The load is over: delete this once the animation has stopped.
    void finish();

    // One timer tick (public so the step rules can be tested without waiting).
    void tick();
    double current() const { return m_current; }
    double step() const { return m_step; }
    bool isAnimating() const { return m_timer.isActive(); }

private:
    void deleteIfDone();

    EngineProgress m_progress;
    QTimer m_timer;
    double m_current = 0.0;
    double m_target = 0.0;
    double m_step = 0.0;
    bool m_finished = false;
};
