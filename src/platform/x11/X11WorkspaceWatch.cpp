/*
 * Calls a callback each time the window manager changes the root window's _NET_CURRENT_DESKTOP
 * property. start registers an event handler on the shared X connection and selects
 * property-change events on the root window; stop undoes both in reverse, and the destructor calls
 * stop. Because start calls stop first, a second start replaces the earlier callback instead of
 * adding a second handler.
 */
#include "platform/x11/X11WorkspaceWatch.h"

#include "platform/x11/X11Connection.h"

#include <X11/Xlib.h>
#include <utility>

X11WorkspaceWatch::X11WorkspaceWatch(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

X11WorkspaceWatch::~X11WorkspaceWatch()
{
    stop();
}

bool X11WorkspaceWatch::start(std::function<void()> onSwitch)
{
    stop();
    m_onSwitch = std::move(onSwitch);
    m_currentDesktopAtom = m_connection->atom("_NET_CURRENT_DESKTOP");
    m_handlerId = m_connection->addEventHandler([this](XEvent& event) { onEvent(event); });
    // Property changes are the only core events this connection takes from the root.
    XSelectInput(m_connection->display(), m_connection->rootWindow(), PropertyChangeMask);
    XFlush(m_connection->display());
    return true;
}

void X11WorkspaceWatch::stop()
{
    // A handler id of 0 marks the watch as stopped, so stop does nothing before start, after an
    // earlier stop, or when the destructor runs after an explicit stop.
    if (m_handlerId == 0)
        return;
    XSelectInput(m_connection->display(), m_connection->rootWindow(), NoEventMask);
    XFlush(m_connection->display());
    m_connection->removeEventHandler(m_handlerId);
    m_handlerId = 0;
    m_onSwitch = nullptr;
}

void X11WorkspaceWatch::onEvent(XEvent& event)
{
    // Other root-window property changes also arrive here; only the current-desktop atom cached in
    // start fires the callback.
    if (event.type == PropertyNotify && event.xproperty.window == m_connection->rootWindow()
        && event.xproperty.atom == m_currentDesktopAtom && m_onSwitch)
        m_onSwitch();
}
