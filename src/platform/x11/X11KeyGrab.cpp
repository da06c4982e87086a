/*
 * Registers global shortcuts as XGrabKey grabs on the root window and turns the shared
 * connection's key events into Pressed and Released calls to each grab's handler. grab() places a
 * combo at a keycode and X modifier mask in the current layout, grabs it in each CapsLock/NumLock
 * variant under a synchronous error check, and records it by id; ungrab() and the destructor
 * release it. onEvent() matches a press to a grab and remembers it by keycode so the release
 * reaches the same grab, and it re-places every grab when the keyboard or modifier mapping
 * changes.
 */
#include "platform/x11/X11KeyGrab.h"

#include "core/Shortcut.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keys.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <array>

X11KeyGrab::X11KeyGrab(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
    // The lambda captures this; the destructor removes the handler, so no event reaches a
    // destroyed object.
    m_handlerId = m_connection->addEventHandler([this](XEvent& event) { onEvent(event); });
}

X11KeyGrab::~X11KeyGrab()
{
    // ungrab erases the entry, so begin() moves on each pass until every grab is released on the
    // server.
    while (!m_grabs.empty())
        ungrab(m_grabs.begin()->first);
    m_connection->removeEventHandler(m_handlerId);
}

// Example: command|option gives ControlMask plus whatever mask the current modifier mapping gives
// Alt.
unsigned X11KeyGrab::xModifiers(quint32 modifierFlags) const
{
    const X11ModifierMasks masks = m_connection->modifierMasks();
    unsigned modifiers = 0;
    if (modifierFlags & ModifierFlag::shift)
        modifiers |= ShiftMask;
    if (modifierFlags & ModifierFlag::command)
        modifiers |= ControlMask;
    if (modifierFlags & ModifierFlag::option)
        modifiers |= masks.alt;
    if (modifierFlags & ModifierFlag::control)
        modifiers |= masks.super;
    return modifiers;
}

// A key event's state is masked with this before matching, so CapsLock, NumLock and other bits
// never stop a match.
unsigned X11KeyGrab::relevantModifiers() const
{
    const X11ModifierMasks masks = m_connection->modifierMasks();
    return ShiftMask | ControlMask | masks.alt | masks.super;
}

namespace {

// When NumLock has no mask (0), the third and fourth variants repeat the first two.
std::array<unsigned, 4> lockVariants(unsigned numLock)
{
    return {0u, LockMask, numLock, LockMask | numLock};
}

} // namespace

X11KeyGrab::Placement X11KeyGrab::placementOf(const KeyCombo& combo) const
{
    const KeySym keysym = X11Keys::keysymForQtKey(combo.qtKey);
    // Keycode 0 covers both a Qt key with no keysym and a keysym no key in the layout produces.
    const KeyCode keycode = keysym ? XKeysymToKeycode(m_connection->display(), keysym) : 0;
    return {keycode, xModifiers(combo.modifierFlags)};
}

int X11KeyGrab::grabVariants(const Placement& placement)
{
    // checkedCall waits for the server, so a BadAccess from any of the four grabs is known on
    // return.
    const int status = m_connection->checkedCall([&] {
        for (unsigned variant : lockVariants(m_connection->modifierMasks().numLock))
            XGrabKey(m_connection->display(), static_cast<int>(placement.keycode),
                placement.modifiers | variant, m_connection->rootWindow(), False, GrabModeAsync,
                GrabModeAsync);
    });
    if (status != 0)
        ungrabVariants(placement.keycode, placement.modifiers); // the variants that did succeed
    return status;
}

GrabResult X11KeyGrab::grab(const KeyCombo& combo, Handler handler)
{
    const Placement placement = placementOf(combo);
    // Fails before any request is sent.
    if (placement.keycode == 0)
        return {0, BadValue, GrabFailure::UnknownKey};
    // Two combos may land on the same keycode and mask; the second is refused here, before any
    // server request.
    for (const auto& [id, existing] : m_grabs) {
        if (existing.keycode == placement.keycode && existing.modifiers == placement.modifiers)
            return {0, BadAccess, GrabFailure::AlreadyTaken};
    }
    const int status = grabVariants(placement);
    // BadAccess means another client holds the combination; any other error code is reported as an
    // unknown key.
    if (status != 0)
        return {0, status, status == BadAccess ? GrabFailure::AlreadyTaken : GrabFailure::UnknownKey};
    // Ids start at 1 and only grow, so 0 can mean failure here and "no grab" in onEvent.
    const int id = m_nextGrabId++;
    m_grabs.emplace(id, Grab{combo, placement.keycode, placement.modifiers, std::move(handler)});
    return GrabResult{id, 0}; // no failure
}

// A key that moved is grabbed at its new place; one the new layout lacks, or that
// another program holds there, stays registered but silent until the next change.
void X11KeyGrab::regrabAfterLayoutChange()
{
    // Keys may have moved, so presses still down are forgotten and their releases go unreported.
    m_pressedGrabs.clear();
    for (auto& [id, grab] : m_grabs) {
        const Placement placement = placementOf(grab.combo);
        // Unchanged placement keeps the existing grab with no server request.
        if (placement.keycode == grab.keycode && placement.modifiers == grab.modifiers)
            continue;
        if (grab.keycode != 0)
            ungrabVariants(grab.keycode, grab.modifiers);
        // Reset first, so a failed regrab leaves keycode 0, which onEvent and ungrab skip and the
        // next mapping change retries.
        grab.keycode = 0;
        if (placement.keycode != 0 && grabVariants(placement) == 0) {
            grab.keycode = placement.keycode;
            grab.modifiers = placement.modifiers;
        }
    }
}

void X11KeyGrab::ungrab(int grabId)
{
    const auto it = m_grabs.find(grabId);
    if (it == m_grabs.end())
        return;
    if (it->second.keycode != 0)
        ungrabVariants(it->second.keycode, it->second.modifiers);
    // Drops this grab's presses still awaiting release, so a later release cannot look up the
    // removed id.
    for (auto pressed = m_pressedGrabs.begin(); pressed != m_pressedGrabs.end();) {
        pressed = pressed->second == grabId ? m_pressedGrabs.erase(pressed) : std::next(pressed);
    }
    m_grabs.erase(it);
}

void X11KeyGrab::ungrabVariants(unsigned keycode, unsigned modifiers)
{
    // Only our own grabs are released; another client's grab of the same key stays.
    m_connection->checkedCall([&] {
        for (unsigned variant : lockVariants(m_connection->modifierMasks().numLock))
            XUngrabKey(m_connection->display(), static_cast<int>(keycode), modifiers | variant,
                m_connection->rootWindow());
    });
}

void X11KeyGrab::onEvent(XEvent& event)
{
    // Keyboard and modifier mapping changes can move keys or masks; pointer remaps cannot.
    if (event.type == MappingNotify && event.xmapping.request != MappingPointer) {
        regrabAfterLayoutChange();
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease)
        return;
    // Keys typed through typeOwnKeys are never taken for the user's shortcuts.
    if (m_connection->isTypingOwnKeys())
        return;
    const unsigned keycode = event.xkey.keycode;
    int grabId = 0;
    KeyAction action = KeyAction::Pressed;
    if (event.type == KeyPress) {
        // Example: Ctrl+V with CapsLock on has state ControlMask|LockMask; masking leaves
        // ControlMask, which matches the grab.
        const unsigned modifiers = event.xkey.state & relevantModifiers();
        for (const auto& [id, grab] : m_grabs) {
            if (grab.keycode != 0 && grab.keycode == keycode && grab.modifiers == modifiers)
                grabId = id;
        }
        if (grabId != 0)
            m_pressedGrabs[keycode] = grabId;
    } else {
        // The release counts whatever modifiers were let go before the key.
        const auto pressed = m_pressedGrabs.find(keycode);
        if (pressed != m_pressedGrabs.end()) {
            grabId = pressed->second;
            m_pressedGrabs.erase(pressed);
            action = KeyAction::Released;
        }
    }
    // grabId stays 0 for an unmatched press or a release with no recorded press; no grab has id 0,
    // so nothing is called.
    const auto grab = m_grabs.find(grabId);
    if (grab == m_grabs.end())
        return;
    // The copy keeps the function alive if the call erases its Grab entry.
    Handler handler = grab->second.handler; // the handler may ungrab itself
    if (handler)
        handler(action);
}
