#pragma once

#include "platform/KeyGrab.h"

#include <map>
#include <memory>

class X11Connection;
union _XEvent; // NOLINT(bugprone-reserved-identifier): Xlib's own name

// Global key grabs with XGrabKey on the root window, in every NumLock/CapsLock
// variant so the locks do not matter. A combination another client already holds
// fails with BadAccess, seen by a synchronous error check. The grabs follow the
// keys to their new places when the keyboard layout changes.
class X11KeyGrab final : public KeyGrab {
public:
    explicit X11KeyGrab(std::shared_ptr<X11Connection> connection);
    ~X11KeyGrab() override;

    GrabResult grab(const KeyCombo& combo, Handler handler) override;
    void ungrab(int grabId) override;

private:
    struct Grab {
        KeyCombo combo;
        unsigned keycode = 0; // where the combo is in the current layout
        unsigned modifiers = 0;
        Handler handler;
    };
    struct Placement {
        unsigned keycode = 0;
        unsigned modifiers = 0;
    };

    Placement placementOf(const KeyCombo& combo) const; // keycode 0: not in the layout
    int grabVariants(const Placement& placement);
    void regrabAfterLayoutChange();
    unsigned xModifiers(quint32 modifierFlags) const;
    unsigned relevantModifiers() const;
    void ungrabVariants(unsigned keycode, unsigned modifiers);
    void onEvent(_XEvent& event);

    std::shared_ptr<X11Connection> m_connection;
    int m_handlerId = 0;
    std::map<int, Grab> m_grabs;
    std::map<unsigned, int> m_pressedGrabs; // keycode -> grab id, until its release
    int m_nextGrabId = 1;
};
