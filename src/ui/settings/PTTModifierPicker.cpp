/*
 * Lets the user pick the push-to-talk modifier ("option", "fn" or "none") and keeps m_selected
 * mirroring the value stored in AppState. set() refuses Alt when the dictation shortcut already
 * contains it and raises an alert instead. Otherwise it stores the value, re-reads it, and emits
 * changed with AppState's shortcut modifiers and key code. The alert stays shown until
 * dismissAlert.
 */
#include "ui/settings/PTTModifierPicker.h"

#include "core/AppState.h"
#include "core/Shortcut.h"
#include "input/ShortcutRegistry.h"

#include <QVariantMap>

PTTModifierPicker::PTTModifierPicker(AppState& state, ShortcutRegistry& registry, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_registry(registry)
{
    reload();
    connect(&m_state, &AppState::pttModifierChanged, this, &PTTModifierPicker::reload);
}

QString PTTModifierPicker::displayFor(const QString& value)
{
    // Only "fn" and "none" are matched here. Every other value, "control" included, displays as
    // the Alt key's name.
    if (value == QLatin1String("fn"))
        return ShortcutText::pushToTalkKeyName(value);
    if (value == QLatin1String("none"))
        return QStringLiteral("Not set");
    return ShortcutText::pushToTalkKeyName(QStringLiteral("option"));
}

QString PTTModifierPicker::currentDisplay() const
{
    return displayFor(m_selected);
}

QVariantList PTTModifierPicker::items() const
{
    auto item = [](const QString& value, const QString& label) {
        return QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
    };
    return {item(QStringLiteral("option"), QStringLiteral("Alt")),
        item(QStringLiteral("fn"), QStringLiteral("Right Ctrl")),
        item(QStringLiteral("none"), QStringLiteral("None"))};
}

void PTTModifierPicker::reload()
{
    const QString stored = m_state.pttModifier();
    // selectedChanged fires only on a real change, so the connected AppState signal and the
    // explicit call in set() do not notify twice.
    if (stored == m_selected)
        return;
    m_selected = stored;
    Q_EMIT selectedChanged();
}

void PTTModifierPicker::set(const QString& value)
{
    if (value != QLatin1String("none")) {
        // The Fn flag has no key of its own in a stored shortcut here, so only Alt can clash.
        const std::optional<Shortcut> dictation = m_registry.shortcut(ShortcutRegistry::dictation);
        // Only "option" against a dictation shortcut that contains the Alt modifier is refused.
        // "none" never reaches this check.
        if (dictation && value == QLatin1String("option")
            && (dictation->modifiers & ShortcutModifier::option)) {
            m_alertMessage = QStringLiteral("Dictation already uses ") + displayFor(value)
                + QStringLiteral(". Change the dictation shortcut first.");
            m_showAlert = true;
            Q_EMIT alertChanged();
            return;
        }
    }
    m_state.setPttModifier(value);
    reload();
    // Emitted on every accepted set, even when the stored value did not change.
    Q_EMIT changed(m_state.shortcutModifiers(), m_state.shortcutKeyCode());
}

void PTTModifierPicker::dismissAlert()
{
    m_showAlert = false;
    Q_EMIT alertChanged();
}
