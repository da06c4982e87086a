/*
 * Drives the paste-failed popup from a 33 ms QTimer. restart begins a fresh PopupCountdown from
 * the injected clock, and each tick advances it and dismisses the popup on expiry. About once a
 * second, the input-control state and the theme are re-read from AppState and SettingsStore, with
 * signals emitted only when they change.
 */
#include "ui/popup/PasteFailedPopupModel.h"

#include "core/AppState.h"
#include "core/SettingsStore.h"

#include <QElapsedTimer>

namespace {

qint64 monotonicMs()
{
    // Started on first use, so the default clock counts from its first call rather than from
    // program start.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// The trust state and the theme are asked for once a second, not on every tick:
// the input-control check talks to the display server.
constexpr int ticksPerRefresh = 30;

} // namespace

PasteFailedPopupModel::PasteFailedPopupModel(
    AppState& state, SettingsStore& settings, MsClock clock, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_clock(clock ? std::move(clock) : MsClock(monotonicMs))
{
    m_tick.setInterval(1000 / 30);
    connect(&m_tick, &QTimer::timeout, this, &PasteFailedPopupModel::tick);
    // Gives m_theme a defined value for the comparison in refreshVariantAndTheme before the stored
    // theme is read.
    m_theme = SettingsTheme::colors(SettingsTheme::Kind::Light);
    refreshVariantAndTheme();
}

QString PasteFailedPopupModel::title() const
{
    return m_trusted ? QStringLiteral("Copied to clipboard") : QStringLiteral("Input control required");
}

QString PasteFailedPopupModel::message() const
{
    return m_trusted ? QStringLiteral("Your cursor wasn't in a text field. Press Ctrl+V to paste anywhere.")
                     : QStringLiteral("Allow input control so Quillvox can auto-paste into your apps.");
}

QColor PasteFailedPopupModel::actionIdleFill() const
{
    return QColor::fromRgbF(1, 1, 1, m_theme.isLight ? 0.55f : 0.025f);
}

void PasteFailedPopupModel::restart()
{
    m_countdown = PopupCountdown(m_clock());
    m_ticksSinceRefresh = 0;
    refreshVariantAndTheme();
    // The new countdown's progress is 1.0; the signal makes the bar show full even when nothing
    // else changes.
    Q_EMIT progressChanged();
    m_tick.start();
}

void PasteFailedPopupModel::stop()
{
    m_tick.stop();
}

void PasteFailedPopupModel::tick()
{
    if (++m_ticksSinceRefresh >= ticksPerRefresh) {
        m_ticksSinceRefresh = 0;
        refreshVariantAndTheme();
    }
    const double before = m_countdown.progress();
    if (m_countdown.tick(m_clock()) == PopupCountdown::Tick::Expired) {
        dismiss();
        return;
    }
    // Skips the signal while the pointer holds the countdown at 1.0.
    if (m_countdown.progress() != before)
        Q_EMIT progressChanged();
}

void PasteFailedPopupModel::setPointerInside(bool inside)
{
    // Repeated reports of the same state are ignored, so entering twice does not restart the
    // countdown.
    if (inside == m_countdown.pointerInside())
        return;
    if (inside) {
        m_countdown.pointerEntered(m_clock());
        Q_EMIT progressChanged();
    } else {
        // No signal here: the next tick resumes from the entry time and emits the new progress.
        m_countdown.pointerLeft();
    }
}

void PasteFailedPopupModel::dismiss()
{
    stop();
    m_state.setShowCopiedNotice(false);
}

void PasteFailedPopupModel::fixPermissions()
{
    m_state.setOpenSettingsToPrivacy(true);
    Q_EMIT settingsRequested();
}

void PasteFailedPopupModel::refreshVariantAndTheme()
{
    m_state.refreshAccessibility();
    const bool trusted = m_state.isAccessibilityEnabled();
    if (trusted != m_trusted) {
        m_trusted = trusted;
        Q_EMIT variantChanged();
    }
    const QString key = SettingsStore::Keys::settingsTheme;
    const ThemeColors theme
        = SettingsTheme::colors(SettingsTheme::forPopup(m_settings.string(key), m_settings.contains(key)));
    if (!(theme == m_theme)) {
        m_theme = theme;
        Q_EMIT themeChanged();
    }
}
