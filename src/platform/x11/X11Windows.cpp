#include "platform/x11/X11Windows.h"

#include "platform/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The WINDOW values of a root-window property; empty when the property is missing
// (no EWMH window manager) or unreadable.
QList<quint64> windowListProperty(X11Connection& connection, const char* name)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long bytesAfter = 0;
    unsigned char* data = nullptr;
    QList<quint64> windows;
    const int status
        = XGetWindowProperty(connection.display(), connection.rootWindow(), connection.atom(name), 0, 4096,
            False, XA_WINDOW, &actualType, &actualFormat, &count, &bytesAfter, &data);
    if (status == Success && data && actualType == XA_WINDOW && actualFormat == 32) {
        // Format-32 properties come back as arrays of long, whatever long's size.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            windows << values[i];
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
    const QList<quint64> active = windowListProperty(*m_connection, "_NET_ACTIVE_WINDOW");
    if (active.isEmpty() || active.first() == 0)
        return std::nullopt;
    return DesktopWindow{active.first(), className(active.first())};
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
    if (windowId == 0 || !clientWindowIds().contains(windowId))
        return false; // gone, or never one the window manager knew
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = m_connection->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager, which window managers obey without focus-stealing checks
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    const int status = m_connection->checkedCall([&] {
        XSendEvent(m_connection->display(), m_connection->rootWindow(), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
    return status == 0;
}

QList<quint64> X11Windows::clientWindowIds()
{
    return windowListProperty(*m_connection, "_NET_CLIENT_LIST");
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
