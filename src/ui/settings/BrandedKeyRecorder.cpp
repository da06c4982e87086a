/*
 * Records a shortcut for the registry entry named m_name. startRecording releases the dictation
 * and push-to-talk grabs, and stopRecording restores them. keyPressed screens each key in turn
 * (modifier, Escape, missing modifier, unknown key, system-reserved, push-to-talk clash) and then
 * either saves it or rejects it with an alert. Registry signals are filtered by name, so only this
 * shortcut's changes refresh the display.
 */
#include "ui/settings/BrandedKeyRecorder.h"

#include "core/AppState.h"
#include "core/Shortcut.h"
#include "input/HotkeyManager.h"
#include "input/ShortcutRegistry.h"

namespace {

// Shift is left out: Shift plus a letter does not satisfy the modifier rule, though Shift is still
// kept in the held set.
constexpr int kShortcutModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
constexpr int kAllModifiers = kShortcutModifiers | Qt::ShiftModifier;

// Maps Qt modifiers to ModifierFlag bits as written: Shift to shift, Meta to control, Alt to
// option, Control to command.
quint32 flagsOf(int modifiers)
{
    quint32 flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= ModifierFlag::shift;
    if (modifiers & Qt::MetaModifier)
        flags |= ModifierFlag::control;
    if (modifiers & Qt::AltModifier)
        flags |= ModifierFlag::option;
    if (modifiers & Qt::ControlModifier)
        flags |= ModifierFlag::command;
    return flags;
}

// The modifier a modifier key itself stands for (0 for other keys).
int modifierOfKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
    // AltGr counts as Alt, and both Super keys count as Meta.
    case Qt::Key_AltGr:
        return Qt::AltModifier;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return Qt::MetaModifier;
    default:
        return 0;
    }
}

bool isFunctionKey(int key)
{
    // Only F1 to F12 may stand alone; F13 and above still need a modifier.
    return key >= Qt::Key_F1 && key <= Qt::Key_F12;
}

// The push-to-talk key a shortcut would clash with, for the user; empty when none.
QString pushToTalkClash(const QString& pttModifier, quint32 shortcutModifiers)
{
    // Only the option and control push-to-talk keys are checked; any other pttModifier value never
    // clashes.
    if (pttModifier == QLatin1String("option") && (shortcutModifiers & ShortcutModifier::option))
        return ShortcutText::pushToTalkKeyName(pttModifier);
    if (pttModifier == QLatin1String("control") && (shortcutModifiers & ShortcutModifier::control))
        return ShortcutText::pushToTalkKeyName(pttModifier);
    return {};
}

} // namespace

BrandedKeyRecorder::BrandedKeyRecorder(
    QString name, ShortcutRegistry& registry, AppState* state, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_registry(registry)
    , m_state(state)
{
    connect(&m_registry, &ShortcutRegistry::shortcutChanged, this, [this](const QString& changed) {
        if (changed == m_name)
            refreshDisplay();
    });
    connect(&m_registry, &ShortcutRegistry::grabProblemChanged, this, [this](const QString& changed) {
        if (changed == m_name)
            Q_EMIT grabProblemChanged();
    });
    refreshDisplay();
}

BrandedKeyRecorder::~BrandedKeyRecorder()
{
    // Leaving recording always gives the shortcuts back.
    if (m_recording)
        m_registry.enable({ShortcutRegistry::dictation, ShortcutRegistry::pushToTalk});
}

QString BrandedKeyRecorder::grabProblem() const
{
    return m_registry.grabProblem(m_name);
}

void BrandedKeyRecorder::toggle()
{
    if (m_recording)
        stopRecording();
    else
        startRecording();
}

void BrandedKeyRecorder::startRecording()
{
    // The guards in start and stop keep each disable paired with exactly one enable.
    if (m_recording)
        return;
    m_recording = true;
    m_liveKeys.clear();
    m_registry.disable({ShortcutRegistry::dictation, ShortcutRegistry::pushToTalk});
    Q_EMIT liveKeysChanged();
    Q_EMIT isRecordingChanged();
}

void BrandedKeyRecorder::stopRecording()
{
    if (!m_recording)
        return;
    m_recording = false;
    m_liveKeys.clear();
    m_registry.enable({ShortcutRegistry::dictation, ShortcutRegistry::pushToTalk});
    Q_EMIT liveKeysChanged();
    Q_EMIT isRecordingChanged();
}

void BrandedKeyRecorder::refreshDisplay()
{
    const std::optional<Shortcut> stored = m_registry.shortcut(m_name);
    const QString display = stored ? ShortcutText::linuxText(ShortcutText::displayText(*stored)) : QString();
    // Emits only when the text differs, so registry notifications for an unchanged shortcut stay
    // silent.
    if (display == m_display)
        return;
    m_display = display;
    Q_EMIT displayChanged();
}

void BrandedKeyRecorder::dismissAlert()
{
    m_showAlert = false;
    Q_EMIT alertChanged();
}

void BrandedKeyRecorder::updateLiveKeys(int key, int modifiers, bool pressed)
{
    // X11 reports the state before the event: add or remove the key's own modifier.
    int held = modifiers & kAllModifiers;
    // For example, with Ctrl held and Alt pressed, modifiers report only Ctrl and own adds Alt,
    // giving Ctrl+Alt; on Alt's release, modifiers still include Alt and it is removed.
    if (const int own = modifierOfKey(key))
        held = pressed ? (held | own) : (held & ~own);
    const QString live = ShortcutText::linuxText(ShortcutText::heldModifiersText(flagsOf(held)));
    if (live == m_liveKeys)
        return;
    m_liveKeys = live;
    Q_EMIT liveKeysChanged();
}

bool BrandedKeyRecorder::keyPressed(int key, int modifiers)
{
    if (!m_recording)
        return false;
    if (modifierOfKey(key) != 0) {
        updateLiveKeys(key, modifiers, true);
        return true;
    }
    // Escape with a modifier falls through and may be recorded as a shortcut.
    if (key == Qt::Key_Escape && (modifiers & kAllModifiers) == 0) {
        stopRecording();
        return true;
    }
    // For example, Shift+A is rejected here, while F5 alone passes.
    if ((modifiers & kShortcutModifiers) == 0 && !isFunctionKey(key)) {
        reject(QStringLiteral("Shortcuts need a modifier key (Ctrl, Alt, or Super) plus another key. "
                              "Function keys (F1-F12) work alone."));
        return true;
    }
    const std::optional<Shortcut> shortcut = ShortcutRegistry::shortcutFromKeyEvent(
        key, Qt::KeyboardModifiers::fromInt(modifiers & kAllModifiers));
    // A key the registry cannot express beeps but keeps recording.
    if (!shortcut) {
        Q_EMIT beepRequested();
        return true;
    }
    // The blocked list is consulted with the compact text's spaces removed.
    if (HotkeyManager::isBlocked(ShortcutText::compactText(*shortcut).remove(QLatin1Char(' ')))) {
        reject(QStringLiteral("This shortcut is reserved by the system."));
        return true;
    }
    if (m_state) {
        const QString clash = pushToTalkClash(m_state->pttModifier(), shortcut->modifiers);
        if (!clash.isEmpty()) {
            reject(QStringLiteral("This conflicts with Push to Talk which uses ") + clash
                + QStringLiteral(". Change Push to Talk first."));
            return true;
        }
    }
    // Saving may change whether the new shortcut can be grabbed, hence grabProblemChanged after
    // stopRecording re-enables the shortcuts.
    m_registry.setShortcut(m_name, *shortcut);
    refreshDisplay();
    stopRecording();
    Q_EMIT grabProblemChanged();
    return true;
}

void BrandedKeyRecorder::keyReleased(int key, int modifiers)
{
    if (m_recording && modifierOfKey(key) != 0)
        updateLiveKeys(key, modifiers, false);
}

void BrandedKeyRecorder::reject(const QString& message)
{
    m_alertMessage = message;
    m_showAlert = true;
    Q_EMIT alertChanged();
    // Rejecting ends recording and redraws the stored shortcut, so the user must start again.
    stopRecording();
    refreshDisplay();
}
