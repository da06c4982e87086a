#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

class AppState;

// Drives the pill's indicator from the state: while recording, the smoothed level
// (30 Hz) and the bar scales (every display frame, about 60 Hz); while
// transcribing, the dot opacities (30 Hz). No timer runs while idle.
class PillAnimator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<qreal> barScales READ barScales NOTIFY barScalesChanged)
    Q_PROPERTY(QList<qreal> dotOpacities READ dotOpacities NOTIFY dotOpacitiesChanged)
    Q_PROPERTY(double displayLevel READ displayLevel NOTIFY barScalesChanged)

public:
    // Seconds since a fixed epoch; tests pass a clock they move themselves.
    using SecondsClock = std::function<double()>;

    explicit PillAnimator(AppState& state, SecondsClock clock = {}, QObject* parent = nullptr);

    QList<qreal> barScales() const { return m_barScales; }
    QList<qreal> dotOpacities() const { return m_dotOpacities; }
    double audioLevel() const { return m_audioLevel; }
    double displayLevel() const { return m_displayLevel; }
    bool isAnimating() const { return m_audioTimer.isActive() || m_dotsTimer.isActive(); }

    // One step of each timer, also called by tests.
    void updateAudio();
    void drawFrame();
    void updateDots();

Q_SIGNALS:
    void barScalesChanged();
    void dotOpacitiesChanged();

private:
    void onModeChanged();

    AppState& m_state;
    SecondsClock m_clock;
    QTimer m_audioTimer;
    QTimer m_frameTimer;
    QTimer m_dotsTimer;
    double m_audioLevel = 0.0;
    double m_displayLevel = 0.0;
    QList<qreal> m_barScales;
    QList<qreal> m_dotOpacities;
};
