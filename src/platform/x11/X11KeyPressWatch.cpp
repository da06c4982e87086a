#include "platform/x11/X11KeyPressWatch.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <utility>

X11KeyPressWatch::X11KeyPressWatch(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

X11KeyPressWatch::~X11KeyPressWatch()
{
    stop();
}

QString X11KeyPressWatch::unavailableReason() const
{
    if (m_connection->hasXInput2())
        return {};
    return QStringLiteral(
        "Watching keys typed into other windows needs the XInput2 extension, which this X display does "
        "not offer.");
}

bool X11KeyPressWatch::start(int qtKey, PressHandler onPress)
{
    stop();
    const unsigned long keysym = X11Keys::keysymForQtKey(qtKey);
    if (!m_connection->hasXInput2() || keysym == 0)
        return false;
    m_keysym = keysym;
    m_handler = std::move(onPress);
    m_handlerId = m_connection->addRawKeyEventHandler([this](XEvent& event) { onEvent(event); });
    return true;
}

void X11KeyPressWatch::stop()
{
    if (m_handlerId == 0)
        return;
    m_connection->removeRawKeyEventHandler(m_handlerId);
    m_handlerId = 0;
    m_handler = nullptr;
    m_keysym = 0;
    m_pending.clear();
}

// Looked up on every press, so the watch follows the key to a new keyboard layout.
bool X11KeyPressWatch::isWatchedKeycode(unsigned keycode) const
{
    return XkbKeycodeToKeysym(m_connection->display(), static_cast<KeyCode>(keycode), 0, 0) == m_keysym;
}

void X11KeyPressWatch::onEvent(XEvent& event)
{
    // A core key press reaches this connection only through one of the program's own
    // grabs: that press went to us, not to another program.
    if (event.type == KeyPress) {
        for (Press& press : m_pending) {
            if (press.keycode == event.xkey.keycode && press.time == event.xkey.time)
                press.takenByOwnGrab = true;
        }
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != m_connection->xinputOpcode()
        || event.xcookie.evtype != XI_RawKeyPress || !event.xcookie.data)
        return;
    // The keystrokes the program types itself are not the user's.
    if (m_connection->isTypingOwnKeys())
        return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const auto keycode = static_cast<unsigned>(raw->detail);
    if ((raw->flags & XIKeyRepeat) || !isWatchedKeycode(keycode))
        return;
    const bool reportPosted = !m_pending.empty();
    m_pending.push_back(Press{keycode, raw->time, false});
    if (!reportPosted)
        QMetaObject::invokeMethod(
            &m_postTarget, [this] { reportPresses(); }, Qt::QueuedConnection);
}

void X11KeyPressWatch::reportPresses()
{
    // The server sends a grabbed press's core event right after its raw event; after
    // a round trip both are here and handed out, so each press is known for what it is.
    XSync(m_connection->display(), False);
    m_connection->processPendingEvents();
    const std::vector<Press> presses = std::exchange(m_pending, {});
    const PressHandler handler = m_handler; // the handler may stop the watch
    for (const Press& press : presses) {
        if (!isWatching())
            return;
        if (!press.takenByOwnGrab && handler)
            handler();
    }
}
