#pragma once

#include <QString>
#include <functional>

// Watches the presses of one key system-wide, whatever window has focus, without
// taking them from anyone: the key still reaches the program it was typed into.
// Only presses that go to other programs count: a press one of this program's own
// key grabs takes, a keystroke the program types itself and key repeats are not
// reported.
class KeyPressWatch {
public:
    using PressHandler = std::function<void()>;

    virtual ~KeyPressWatch() = default;
    // Watches `qtKey` (a Qt::Key, with any modifiers held) and calls `onPress` on the
    // GUI thread once per press, after the event loop has dispatched the event.
    // Replaces any previous watch. False when the desktop offers no such watch;
    // `unavailableReason()` then says why.
    virtual bool start(int qtKey, PressHandler onPress) = 0;
    virtual void stop() = 0;
    virtual bool isWatching() const = 0;
    virtual QString unavailableReason() const = 0;
};
