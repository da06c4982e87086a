/*
 * Runs the global Esc grab and the push-to-talk modifier watch on top of the desktop layer's
 * KeyGrab and ModifierWatch. Esc presses reach handleHotkeyPressed through the grab callback,
 * which calls the stored handler. Modifier changes reach handleModifierFlags, which turns them
 * into posted down and up callbacks. Each register call first undoes the previous one, so at most
 * one Esc grab and one watch exist at a time.
 */
#include "input/HotkeyManager.h"

#include "core/LogManager.h"
#include "platform/DesktopPlatform.h"

#include <Qt>

namespace {

void printHotkeyLine(const QString& message)
{
    printLine(QStringLiteral("[HotkeyManager] ") + message);
}

} // namespace

HotkeyManager& HotkeyManager::shared()
{
    // Built once on first call from the platform's grabber and watcher. It is never deleted, so
    // its destructor does not run at exit.
    static HotkeyManager* const instance = [] {
        DesktopPlatform& platform = DesktopPlatform::shared();
        return new HotkeyManager(*platform.keyGrab, *platform.modifierWatch);
    }();
    return *instance;
}

HotkeyManager::HotkeyManager(KeyGrab& keyGrab, ModifierWatch& modifierWatch, QObject* parent)
    : QObject(parent)
    , m_keyGrab(keyGrab)
    , m_modifierWatch(modifierWatch)
{
}

HotkeyManager::~HotkeyManager()
{
    unregisterEsc();
    unregisterPushToTalk();
}

void HotkeyManager::ensureEventHandler()
{
    // Only the first call records and logs; later registrations return at once.
    if (m_handlerInstalled)
        return;
    m_handlerInstalled = true;
    printHotkeyLine(QStringLiteral("Hotkey event handler installed"));
}

void HotkeyManager::registerEsc(std::function<void()> handler)
{
    unregisterEsc();
    m_escHandler = std::move(handler);
    ensureEventHandler();
    // Only presses reach the handler; Esc releases are ignored.
    const GrabResult result = m_keyGrab.grab({Qt::Key_Escape, 0}, [this](KeyAction action) {
        if (action == KeyAction::Pressed)
            handleHotkeyPressed(escHotkeyId);
    });
    m_escGrabId = result.grabId;
    // A refused grab is only logged: the handler stays set and nothing fires.
    printHotkeyLine(QStringLiteral("Register Esc: status=%1").arg(result.status));
}

void HotkeyManager::unregisterEsc()
{
    if (m_escGrabId != 0) {
        m_keyGrab.ungrab(m_escGrabId);
        m_escGrabId = 0;
        printHotkeyLine(QStringLiteral("Unregistered Esc hotkey"));
    }
    m_escHandler = nullptr;
}

int HotkeyManager::handleHotkeyPressed(quint32 hotkeyId)
{
    printHotkeyLine(QStringLiteral("Hotkey pressed id=%1").arg(hotkeyId));
    if (hotkeyId == escHotkeyId && m_escHandler) {
        // Calling a copy keeps the function alive even if the handler clears m_escHandler while it
        // runs.
        std::function<void()> handler = m_escHandler; // it may unregister Esc
        handler();
    }
    return 0;
}

void HotkeyManager::registerPushToTalk(
    quint64 modifierMask, std::function<void()> onDown, std::function<void()> onUp)
{
    unregisterPushToTalk();
    m_pttModifierMask = modifierMask;
    m_pttKeyDown = std::move(onDown);
    m_pttKeyUp = std::move(onUp);
    // A fresh registration starts released, so the first hold reports down before up.
    m_pttActive = false;
    m_pttWatching = m_modifierWatch.start([this](quint32 flags) { handleModifierFlags(flags); });
    if (!m_pttWatching) {
        // Said plainly instead of a push-to-talk that silently never fires.
        printHotkeyLine(QStringLiteral("Push-to-talk unavailable: ") + m_modifierWatch.unavailableReason());
        return;
    }
    printHotkeyLine(
        QStringLiteral("Push-to-talk registered for modifier ModifierFlags(rawValue: %1)").arg(modifierMask));
}

void HotkeyManager::unregisterPushToTalk()
{
    if (m_pttWatching) {
        m_modifierWatch.stop();
        m_pttWatching = false;
    }
    m_pttKeyDown = nullptr;
    m_pttKeyUp = nullptr;
    m_pttActive = false;
}

void HotkeyManager::handleModifierFlags(quint64 modifierFlags)
{
    // Other modifiers held at the same time do not matter (Alt+Shift is still Alt).
    const bool held = m_pttModifierMask != 0 && (modifierFlags & m_pttModifierMask) == m_pttModifierMask;
    std::function<void()> callback;
    // Only transitions fire. With mask 0x80000 (option), flags 0xA0000 post down, a repeat of
    // 0xA0000 posts nothing, and 0x20000 posts up. A zero mask never counts as held.
    if (held && !m_pttActive) {
        m_pttActive = true;
        callback = m_pttKeyDown;
    } else if (!held && m_pttActive) {
        m_pttActive = false;
        callback = m_pttKeyUp;
    }
    if (callback)
        QMetaObject::invokeMethod(this, std::move(callback), Qt::QueuedConnection);
}

const QStringList& HotkeyManager::blockedShortcuts()
{
    static const QStringList list = [] {
        QStringList entries{QStringLiteral("⌘ Q"), QStringLiteral("⌘ W"), QStringLiteral("⌘ Tab"),
            QStringLiteral("⌘ Space"), QStringLiteral("⌘ H"), QStringLiteral("⌘ M"), QStringLiteral("⌘ ,"),
            QStringLiteral("⌘ C"), QStringLiteral("⌘ V"), QStringLiteral("⌘ X"), QStringLiteral("⌘ Z"),
            QStringLiteral("⌘ A"), QStringLiteral("⌘ S"), QStringLiteral("⌘ F"), QStringLiteral("⌘ ⇧ Z"),
            QStringLiteral("⌃ Space"), QStringLiteral("⌃ ⌘ Space"), QStringLiteral("⌘ ⇧ 3"),
            QStringLiteral("⌘ ⇧ 4"), QStringLiteral("⌘ ⇧ 5"), QStringLiteral("⌘ ⌥ Esc"),
            QStringLiteral("⌃ ⌘ Q"), QStringLiteral("⌘ ⌥ D"), QStringLiteral("⌃ Up"),
            QStringLiteral("⌃ Down"), QStringLiteral("⌃ Left"), QStringLiteral("⌃ Right"),
            QStringLiteral("⌘ `"), QStringLiteral("⌘ N"), QStringLiteral("⌘ O"), QStringLiteral("⌘ P"),
            QStringLiteral("⌘ T")};
        // Bare letters, digits, Return, Tab and Delete are blocked too, so a shortcut without
        // modifiers is refused.
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            entries << QString(QLatin1Char(letter));
        for (char digit : QByteArrayLiteral("1234567890"))
            entries << QString(QLatin1Char(digit));
        entries << QStringLiteral("Return") << QStringLiteral("Tab") << QStringLiteral("Delete");
        return entries;
    }();
    return list;
}

bool HotkeyManager::isBlocked(const QString& display)
{
    for (const QString& entry : blockedShortcuts()) {
        // Spaces are stripped from the entry only. So "⌘ ⇧ Z" matches "⌘⇧Z" but not "⇧⌘Z", nor a
        // text with " + " separators.
        if (QString(entry).remove(QLatin1Char(' ')) == display)
            return true;
    }
    return false;
}
