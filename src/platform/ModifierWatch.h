#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// Watches the modifier keys system-wide, whatever window has focus, without taking
// them from anyone. Reports the held modifiers as ModifierFlag bits (core/Shortcut.h)
// on every change of a modifier key.
class ModifierWatch {
public:
    using FlagsHandler = std::function<void(quint32 modifierFlags)>;

    virtual ~ModifierWatch() = default;
    // Replaces any previous watch. False when the desktop offers no such watch;
    // `unavailableReason()` then says why.
    virtual bool start(FlagsHandler onFlagsChanged) = 0;
    virtual void stop() = 0;
    virtual QString unavailableReason() const = 0;
};
