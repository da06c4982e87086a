#pragma once

#include "platform/KeyPressWatch.h"

#include <QObject>
#include <memory>
#include <vector>

class X11Connection;
union _XEvent; // NOLINT(bugprone-reserved-identifier): Xlib's own name

// The key-press watch from XInput2 raw key events on the root window: seen whatever
// window has focus, and nothing is grabbed from anyone. A press is reported only
// after the events already sent with it have been read, so a press that one of the
// program's own grabs on the same connection takes (it then arrives here as a core
// key event too) is recognised and left out.
class X11KeyPressWatch final : public KeyPressWatch {
public:
    explicit X11KeyPressWatch(std::shared_ptr<X11Connection> connection);
    ~X11KeyPressWatch() override;

    bool start(int qtKey, PressHandler onPress) override;
    void stop() override;
    bool isWatching() const override { return m_handlerId != 0; }
    QString unavailableReason() const override;

private:
    struct Press {
        unsigned keycode = 0;
        unsigned long time = 0;
        bool takenByOwnGrab = false;
    };

    void onEvent(_XEvent& event);
    bool isWatchedKeycode(unsigned keycode) const;
    void reportPresses();

    std::shared_ptr<X11Connection> m_connection;
    PressHandler m_handler;
    unsigned long m_keysym = 0;
    int m_handlerId = 0;
    std::vector<Press> m_pending; // seen, not reported yet
    QObject m_postTarget; // posted reports end with the watch
};
