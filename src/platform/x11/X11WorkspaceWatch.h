#pragma once

#include "platform/WorkspaceWatch.h"

#include <memory>

class X11Connection;
union _XEvent; // NOLINT(bugprone-reserved-identifier): Xlib's own name

// Workspace switches from the window manager's _NET_CURRENT_DESKTOP property on
// the root window (EWMH).
class X11WorkspaceWatch final : public WorkspaceWatch {
public:
    explicit X11WorkspaceWatch(std::shared_ptr<X11Connection> connection);
    ~X11WorkspaceWatch() override;

    bool start(std::function<void()> onSwitch) override;
    void stop() override;

private:
    void onEvent(_XEvent& event);

    std::shared_ptr<X11Connection> m_connection;
    std::function<void()> m_onSwitch;
    unsigned long m_currentDesktopAtom = 0;
    int m_handlerId = 0;
};
