#pragma once

#include "core/Shortcut.h"
#include "core/interfaces/EscHotkey.h"

#include <QObject>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class KeyGrab;
class ModifierWatch;

// System-wide keys while another program is in front: the Esc hot key that cancels
// a recording, and push-to-talk, which follows one modifier key and reports each
// hold as one "down" and then exactly one "up". Also owns the shortcuts the user
// may not choose for dictation. GUI thread only.
class HotkeyManager : public QObject, public EscHotkey {
    Q_OBJECT

public:
    // Every hot key the program registers carries this signature ('QVOX') and an id.
    static constexpr quint32 hotkeySignature = 0x51564F58;
    static constexpr quint32 escHotkeyId = 2;

    // The program's instance, on DesktopPlatform::shared(); created on first use.
    static HotkeyManager& shared();
    HotkeyManager(KeyGrab& keyGrab, ModifierWatch& modifierWatch, QObject* parent = nullptr);
    ~HotkeyManager() override;

    void registerEsc(std::function<void()> handler) override;
    void unregisterEsc() override;
    bool isEscRegistered() const { return m_escGrabId != 0; }

    // Watches `modifierMask` (ModifierFlag bits, never empty); `onDown` and `onUp` are
    // posted to the GUI thread. Replaces any earlier registration.
    void registerPushToTalk(quint64 modifierMask, std::function<void()> onDown, std::function<void()> onUp);
    void unregisterPushToTalk();
    bool isPushToTalkWatching() const { return m_pttWatching; }
    bool isPushToTalkActive() const { return m_pttActive; }

    // The shortcuts reserved by the desktop or too common to take, in display form.
    static const QStringList& blockedShortcuts();
    // True when `display` equals an entry with its spaces removed (symbol order counts).
    static bool isBlocked(const QString& display);

    // What the desktop layer calls: a hot key fired (returns the status handed back,
    // 0), and the held modifiers changed.
    int handleHotkeyPressed(quint32 hotkeyId);
    void handleModifierFlags(quint64 modifierFlags);

private:
    void ensureEventHandler();

    KeyGrab& m_keyGrab;
    ModifierWatch& m_modifierWatch;
    int m_escGrabId = 0;
    std::function<void()> m_escHandler;
    bool m_handlerInstalled = false;
    bool m_pttWatching = false;
    quint64 m_pttModifierMask = ModifierFlag::option;
    std::function<void()> m_pttKeyDown;
    std::function<void()> m_pttKeyUp;
    bool m_pttActive = false;
};
