/*
 * Tracks which modifier keys are held, from XInput2 raw key events shared through the connection,
 * and calls the handler with the union of their ModifierFlag bits each time that union changes.
 * start() registers with the connection and seeds the held keys from those already down; onEvent()
 * updates them per press or release and reports only a new union; stop() unregisters and clears,
 * so a later start() begins afresh.
 */
#include "platform/x11/X11ModifierWatch.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

X11ModifierWatch::X11ModifierWatch(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

X11ModifierWatch::~X11ModifierWatch()
{
    stop();
}

QString X11ModifierWatch::unavailableReason() const
{
    if (m_connection->hasXInput2())
        return {};
    return QStringLiteral("Push-to-talk needs the XInput2 extension, which this X display does not offer.");
}

bool X11ModifierWatch::start(FlagsHandler onFlagsChanged)
{
    stop();
    if (!m_connection->hasXInput2())
        return false;
    m_handler = std::move(onFlagsChanged);
    m_handlerId = m_connection->addRawKeyEventHandler([this](XEvent& event) { onEvent(event); });
    // A modifier already held when the watch starts counts from the start.
    m_heldModifierKeys = m_connection->heldModifierKeys();
    m_reportedFlags = heldFlags();
    return true;
}

void X11ModifierWatch::stop()
{
    if (m_handlerId == 0)
        return;
    m_connection->removeRawKeyEventHandler(m_handlerId);
    m_handlerId = 0;
    m_handler = nullptr;
    m_heldModifierKeys.clear();
    m_reportedFlags = 0;
}

void X11ModifierWatch::onEvent(XEvent& event)
{
    // Only XInput2 cookies carry raw events; anything else on the shared connection is ignored.
    if (event.type != GenericEvent || event.xcookie.extension != m_connection->xinputOpcode())
        return;
    const int type = event.xcookie.evtype;
    if ((type != XI_RawKeyPress && type != XI_RawKeyRelease) || !event.xcookie.data)
        return;
    // The paste keystroke the program types itself is not the user's push-to-talk.
    if (m_connection->isTypingOwnKeys())
        return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    // An auto-repeat would only re-add a key already held.
    if (raw->flags & XIKeyRepeat)
        return;
    const auto keycode = static_cast<unsigned>(raw->detail);
    // Read at group 0, level 0, so a key gives the same flags whatever else is down.
    const KeySym keysym = XkbKeycodeToKeysym(m_connection->display(), static_cast<KeyCode>(keycode), 0, 0);
    const quint32 flags = X11Keys::modifierFlagsOfKeysym(keysym);
    if (flags == 0)
        return;
    // Keyed by keycode: with both Shift keys down, releasing one leaves shift set, the union is
    // unchanged and nothing is reported.
    if (type == XI_RawKeyPress)
        m_heldModifierKeys[keycode] = flags;
    else
        m_heldModifierKeys.erase(keycode);
    // Like a flags-changed event: a second release of a key already up says nothing.
    const quint32 held = heldFlags();
    if (held == m_reportedFlags)
        return;
    m_reportedFlags = held;
    // The copy keeps the function alive if the handler calls stop(), which clears m_handler.
    if (FlagsHandler handler = m_handler) // the handler may stop the watch
        handler(held);
}

quint32 X11ModifierWatch::heldFlags() const
{
    quint32 flags = 0;
    // The ORed flags of every key still down; an empty map gives 0.
    for (const auto& entry : m_heldModifierKeys)
        flags |= entry.second;
    return flags;
}
