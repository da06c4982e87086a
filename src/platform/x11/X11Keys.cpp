/*
 * Translates Qt key codes to X keysyms, through ranges first and then a short table, and modifier
 * keysyms to the program's ModifierFlag bits.
 */
#include "platform/x11/X11Keys.h"

#include "core/Shortcut.h"

#include <Qt>
#include <X11/keysym.h>
#include <array>
#include <utility>

namespace {

// Keys with no range in keysymForQtKey; Up and Down are checked separately there.
constexpr std::array<std::pair<int, unsigned long>, 14> kSpecialKeys{{
    {Qt::Key_Space, XK_space},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_PageUp, XK_Prior},
    {Qt::Key_PageDown, XK_Next},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Right, XK_Right},
}};

} // namespace

namespace X11Keys {

unsigned long keysymForQtKey(int qtKey)
{
    // Checked before the Latin-1 range, which also holds A to Z and would give the uppercase
    // keysym. Example: Qt::Key_C is Key_A + 2, giving XK_a + 2, which is XK_c.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return XK_a + static_cast<unsigned long>(qtKey - Qt::Key_A); // the unshifted letter
    // The printable Latin-1 keys share their codes with their keysyms.
    if (qtKey > Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde)
        return static_cast<unsigned long>(qtKey);
    // F1 to F35 run consecutively in both Qt and X, so F5 maps to XK_F1 + 4.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35)
        return XK_F1 + static_cast<unsigned long>(qtKey - Qt::Key_F1);
    if (qtKey == Qt::Key_Up)
        return XK_Up;
    if (qtKey == Qt::Key_Down)
        return XK_Down;
    for (const auto& [key, keysym] : kSpecialKeys) {
        if (key == qtKey)
            return keysym;
    }
    // 0 for any other key; callers treat it as a key they cannot use.
    return 0;
}

quint32 modifierFlagsOfKeysym(unsigned long keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return ModifierFlag::shift;
    case XK_Control_L:
        return ModifierFlag::command;
    // The extra function bit lets callers tell Right Ctrl from Left Ctrl.
    case XK_Control_R:
        return ModifierFlag::command | ModifierFlag::function;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return ModifierFlag::option;
    case XK_Super_L:
    case XK_Super_R:
        return ModifierFlag::control;
    default:
        return 0;
    }
}

} // namespace X11Keys
