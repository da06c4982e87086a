#include "platform/x11/X11PasteInjector.h"

#include "platform/x11/X11Connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

X11PasteInjector::X11PasteInjector(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
}

void X11PasteInjector::setClipboardText(const QString& text)
{
    setQtClipboardText(text);
}

// The key that gives `keysym` in the layout group now in use (a French keyboard has
// V elsewhere than a Dvorak one); any group, then the core mapping, as fallbacks.
unsigned X11PasteInjector::keycodeInCurrentLayout(unsigned long keysym)
{
    Display* display = m_connection->display();
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    XkbStateRec state{};
    const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    for (int wantedGroup : {group, 0}) {
        for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
            if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), wantedGroup, 0) == keysym)
                return static_cast<unsigned>(keycode);
        }
    }
    return XKeysymToKeycode(display, keysym);
}

PasteOutcome X11PasteInjector::postPaste(PasteChord chord, bool evenIfModifiersHeld)
{
    if (!m_connection->hasXTest())
        return PasteOutcome::Failed;
    Display* display = m_connection->display();
    const unsigned v = keycodeInCurrentLayout(XK_v);
    const unsigned control = XKeysymToKeycode(display, XK_Control_L);
    const unsigned shift = XKeysymToKeycode(display, XK_Shift_L);
    if (v == 0 || control == 0 || (chord == PasteChord::CtrlShiftV && shift == 0))
        return PasteOutcome::Failed;

    // A modifier still held (Alt of push-to-talk, Super, ...) would turn the paste into
    // another shortcut in the target. XTest releases only what XTest pressed; a key
    // held on a real keyboard stays down until the user lets go.
    const std::map<unsigned, quint32> held = m_connection->heldModifierKeys();
    if (!held.empty()) {
        std::vector<KeyStroke> releases;
        releases.reserve(held.size());
        for (const auto& entry : held)
            releases.push_back({entry.first, false});
        m_connection->typeOwnKeys(releases);
        if (!m_connection->heldModifierKeys().empty() && !evenIfModifiersHeld)
            return PasteOutcome::ModifiersHeld;
    }

    std::vector<KeyStroke> strokes{{control, true}};
    if (chord == PasteChord::CtrlShiftV)
        strokes.push_back({shift, true});
    strokes.push_back({v, true});
    strokes.push_back({v, false});
    if (chord == PasteChord::CtrlShiftV)
        strokes.push_back({shift, false});
    strokes.push_back({control, false});
    m_connection->typeOwnKeys(strokes);
    return PasteOutcome::Posted;
}
