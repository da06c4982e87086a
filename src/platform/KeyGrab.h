#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// A key combination as the desktop layer grabs it: a Qt::Key and ModifierFlag bits
// (core/Shortcut.h; shift, control = Super, option = Alt, command = Ctrl).
struct KeyCombo {
    int qtKey = 0;
    quint32 modifierFlags = 0;
};

enum class KeyAction { Pressed, Released };

enum class GrabFailure {
    None,
    AlreadyTaken, // another program holds the combination
    UnknownKey, // the keyboard layout has no such key
    Unsupported, // the desktop session offers no global grabs
};

struct GrabResult {
    int grabId = 0; // 0 when the grab failed
    int status = 0; // 0, or the desktop's error code (X11: BadAccess = 10)
    GrabFailure failure = GrabFailure::None;

    bool ok() const { return failure == GrabFailure::None; }
};

// System-wide key grabs: the global Esc of a recording and the named shortcuts.
// A grabbed combination reaches only us, as a press and, once, a release (key
// repeat gives further presses only).
class KeyGrab {
public:
    using Handler = std::function<void(KeyAction)>;

    virtual ~KeyGrab() = default;
    virtual GrabResult grab(const KeyCombo& combo, Handler handler) = 0;
    // No effect for an id that is not grabbed.
    virtual void ungrab(int grabId) = 0;
};
