#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's own name
union _XEvent; // NOLINT(bugprone-reserved-identifier): Xlib's own name
class QSocketNotifier;

// One key event the program types itself through XTest.
struct KeyStroke {
    unsigned keycode = 0;
    bool press = true;
};

// Modifier masks of the display's current modifier mapping (Alt and Super are
// usually Mod1 and Mod4, NumLock Mod2, but a layout may move them).
struct X11ModifierMasks {
    unsigned alt = 0;
    unsigned super = 0;
    unsigned numLock = 0;
};

// The desktop layer's own Xlib connection. The Qt event loop reads it through a
// QSocketNotifier and hands every event to the registered handlers. GUI thread only.
class X11Connection : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<void(_XEvent& event)>;

    // Null when the display cannot be opened ("" = $DISPLAY).
    static std::shared_ptr<X11Connection> open(const QString& displayName);
    ~X11Connection() override;

    _XDisplay* display() const { return m_display; }
    unsigned long rootWindow() const { return m_root; }
    bool hasXTest() const { return m_hasXTest; }
    bool hasXInput2() const { return m_xinputOpcode >= 0; }
    int xinputOpcode() const { return m_xinputOpcode; }
    X11ModifierMasks modifierMasks() const { return m_modifierMasks; }

    int addEventHandler(EventHandler handler);
    void removeEventHandler(int handlerId);

    // Runs `requests`, waits for the server and returns the code of the first X error
    // they raised (0 when none). Errors outside such a call are logged and ignored.
    int checkedCall(const std::function<void()>& requests);

    // A handler of XInput2 raw key events. While any such handler exists the connection
    // selects them on the root window (from the master keyboards): the watches share
    // the one selection, so removing one does not silence the others.
    int addRawKeyEventHandler(EventHandler handler);
    void removeRawKeyEventHandler(int handlerId);

    // Types `strokes` through XTest and waits until the server has delivered what they
    // cause. Meanwhile isTypingOwnKeys() is true, so key handlers can skip our own keys.
    void typeOwnKeys(const std::vector<KeyStroke>& strokes);
    bool isTypingOwnKeys() const { return m_typingOwnKeys; }

    unsigned long atom(const char* name);

    // The modifier keys down right now (on any keyboard): keycode -> ModifierFlag bits.
    std::map<unsigned, quint32> heldModifierKeys();

    // Hands every event already received to the handlers.
    void processPendingEvents();

private:
    explicit X11Connection(_XDisplay* display);
    void readModifierMasks();
    void dispatch(_XEvent& event);
    void selectRawKeyEvents(bool enabled);

    _XDisplay* m_display = nullptr;
    unsigned long m_root = 0;
    bool m_hasXTest = false;
    int m_xinputOpcode = -1;
    X11ModifierMasks m_modifierMasks;
    QSocketNotifier* m_notifier = nullptr;
    std::map<int, EventHandler> m_handlers;
    int m_nextHandlerId = 1;
    bool m_dispatching = false;
    bool m_typingOwnKeys = false;
    std::set<int> m_rawKeyEventHandlers;
};
