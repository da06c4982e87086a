#include "platform/x11/X11Windows.h"

#include "platform/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The WINDOW values of a root-window property; none when the property is missing
// (no EWMH window manager keeps it).
std::optional<QList<quint64>> windowListProperty(X11Connection& connection, const char* name)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long bytesAfter = 0;
    unsigned char* data = nullptr;
    const int status
        = XGetWindowProperty(connection.display(), connection.rootWindow(), connection.atom(name), 0, 4096,
            False, XA_WINDOW, &actualType, &actualFormat, &count, &bytesAfter, &data);
    std::optional<QList<quint64>> windows;
    if (status == Success && data && actualType == XA_WINDOW && actualFormat == 32) {
        windows.emplace();
        // Format-32 properties come back as arrays of long, whatever long's size.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            *windows << values[i];
    }
    if (data)
        XFree(data);
    return windows;
}

} // namespace

X11Windows::X11Windows(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

std::optional<DesktopWindow> X11Windows::activeWindow()
{
    quint64 active = 0;
    if (const auto property = windowListProperty(*m_connection, "_NET_ACTIVE_WINDOW"))
        active = property->isEmpty() ? 0 : property->first();
    else
        active = topLevelOfFocus(); // no EWMH window manager
    if (active == 0)
        return std::nullopt;
    return DesktopWindow{active, className(active)};
}

QList<DesktopWindow> X11Windows::windows()
{
    QList<DesktopWindow> result;
    for (quint64 id : clientWindowIds())
        result << DesktopWindow{id, className(id)};
    return result;
}

bool X11Windows::activate(quint64 windowId)
{
    const std::optional<QList<quint64>> managed = windowListProperty(*m_connection, "_NET_CLIENT_LIST");
    const QList<quint64> candidates = managed ? *managed : viewableTopLevels();
    if (windowId == 0 || !candidates.contains(windowId))
        return false; // gone, or never a window of a program
    Display* display = m_connection->display();
    if (!managed) {
        // Without a window manager the focus is ours to set.
        return m_connection->checkedCall([&] {
            XRaiseWindow(display, windowId);
            XSetInputFocus(display, windowId, RevertToParent, CurrentTime);
        }) == 0;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = m_connection->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager, which window managers obey without focus-stealing checks
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    return m_connection->checkedCall([&] {
        XSendEvent(display, m_connection->rootWindow(), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }) == 0;
}

QList<quint64> X11Windows::clientWindowIds()
{
    if (auto managed = windowListProperty(*m_connection, "_NET_CLIENT_LIST"))
        return *managed;
    return viewableTopLevels();
}

// Without a window manager: the shown children of the root window that name their
// program, bottom of the stack first.
QList<quint64> X11Windows::viewableTopLevels()
{
    Display* display = m_connection->display();
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    QList<quint64> windows;
    if (!XQueryTree(display, m_connection->rootWindow(), &root, &parent, &children, &count))
        return windows;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        Status found = 0;
        m_connection->checkedCall([&] { found = XGetWindowAttributes(display, children[i], &attributes); });
        if (found && attributes.map_state == IsViewable && !attributes.override_redirect
            && !className(children[i]).isEmpty())
            windows << children[i];
    }
    if (children)
        XFree(children);
    return windows;
}

// The child of the root window that holds the input focus (or contains it); 0 for none.
quint64 X11Windows::topLevelOfFocus()
{
    Display* display = m_connection->display();
    Window current = 0;
    int revertTo = 0;
    XGetInputFocus(display, &current, &revertTo);
    while (current != 0 && current != PointerRoot && current != m_connection->rootWindow()) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Status found = 0;
        m_connection->checkedCall(
            [&] { found = XQueryTree(display, current, &root, &parent, &children, &count); });
        if (children)
            XFree(children);
        if (!found)
            return 0;
        if (parent == root)
            return current;
        current = parent;
    }
    return 0;
}

QString X11Windows::className(quint64 windowId)
{
    XClassHint hint{nullptr, nullptr};
    Status found = 0;
    // The window may vanish between the list and this read: that is an error to trap.
    m_connection->checkedCall([&] { found = XGetClassHint(m_connection->display(), windowId, &hint); });
    QString name;
    if (found && hint.res_class)
        name = QString::fromLocal8Bit(hint.res_class);
    if (hint.res_class)
        XFree(hint.res_class);
    if (hint.res_name)
        XFree(hint.res_name);
    return name;
}
