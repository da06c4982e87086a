#pragma once

#include "platform/DesktopWindows.h"

#include <memory>

class X11Connection;

// The window in front and its activation through the window manager's EWMH
// properties (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST); without such a window manager,
// through the input focus and the top-level windows. The display name of a window
// is its WM_CLASS class.
class X11Windows final : public FrontmostWindow, public WindowActivation {
public:
    explicit X11Windows(std::shared_ptr<X11Connection> connection);

    std::optional<DesktopWindow> activeWindow() override;
    QList<DesktopWindow> windows() override;
    bool activate(quint64 windowId) override;

private:
    QList<quint64> clientWindowIds();
    QList<quint64> viewableTopLevels();
    quint64 topLevelOfFocus();
    QString className(quint64 windowId);

    std::shared_ptr<X11Connection> m_connection;
};
