#pragma once

#include "ui/popup/PopupCountdown.h"
#include "ui/theme/SettingsTheme.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class AppState;
class SettingsStore;

// The popup shown above the pill when a dictation's text could not be typed: why,
// what to do, and a countdown after which it goes away. Reset each time the popup
// appears. The variant (paste possible or input control missing) and the theme
// are re-read while it is up.
class PasteFailedPopupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool trusted READ trusted NOTIFY variantChanged)
    Q_PROPERTY(QString title READ title NOTIFY variantChanged)
    Q_PROPERTY(QString message READ message NOTIFY variantChanged)
    Q_PROPERTY(ThemeColors theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(double shadowOpacity READ shadowOpacity NOTIFY themeChanged)
    Q_PROPERTY(QColor actionIdleFill READ actionIdleFill NOTIFY themeChanged)

public:
    // Monotonic milliseconds; tests move it themselves.
    using MsClock = std::function<qint64()>;

    PasteFailedPopupModel(
        AppState& state, SettingsStore& settings, MsClock clock = {}, QObject* parent = nullptr);

    double progress() const { return m_countdown.progress(); }
    bool trusted() const { return m_trusted; }
    QString title() const;
    QString message() const;
    ThemeColors theme() const { return m_theme; }
    double shadowOpacity() const { return m_theme.isLight ? 0.18 : 0.4; }
    QColor actionIdleFill() const;
    bool isRunning() const { return m_tick.isActive(); }

    // The popup appeared: fresh countdown, full bar, timer running.
    void restart();
    void stop();

    // One 30 Hz step; public for tests.
    void tick();

    Q_INVOKABLE void setPointerInside(bool inside);
    // Close button, or the countdown's end.
    Q_INVOKABLE void dismiss();
    // "Fix Permissions": open the settings on the Privacy & Data page.
    Q_INVOKABLE void fixPermissions();

Q_SIGNALS:
    void progressChanged();
    void variantChanged();
    void themeChanged();
    // The pill opens the settings window.
    void settingsRequested();

private:
    void refreshVariantAndTheme();

    AppState& m_state;
    SettingsStore& m_settings;
    MsClock m_clock;
    PopupCountdown m_countdown{0};
    QTimer m_tick;
    int m_ticksSinceRefresh = 0;
    bool m_trusted = true;
    ThemeColors m_theme;
};
