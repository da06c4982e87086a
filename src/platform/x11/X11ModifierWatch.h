#pragma once

#include "platform/ModifierWatch.h"

#include <map>
#include <memory>

class X11Connection;
union _XEvent; // NOLINT(bugprone-reserved-identifier): Xlib's own name

// Push-to-talk's modifier watch from XInput2 raw key events on the root window:
// seen whatever window has focus, and nothing is grabbed from anyone. Reports each
// change of the held flags once.
class X11ModifierWatch final : public ModifierWatch {
public:
    explicit X11ModifierWatch(std::shared_ptr<X11Connection> connection);
    ~X11ModifierWatch() override;

    bool start(FlagsHandler onFlagsChanged) override;
    void stop() override;
    QString unavailableReason() const override;

private:
    void onEvent(_XEvent& event);
    quint32 heldFlags() const;

    std::shared_ptr<X11Connection> m_connection;
    FlagsHandler m_handler;
    int m_handlerId = 0;
    std::map<unsigned, quint32> m_heldModifierKeys; // keycode -> its flags
    quint32 m_reportedFlags = 0;
};
