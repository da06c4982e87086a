#pragma once

#include <QtGlobal>

// Translations between the program's key vocabulary and X key symbols.
namespace X11Keys {

// The X keysym of a Qt::Key, 0 when it has none here.
unsigned long keysymForQtKey(int qtKey);

// The ModifierFlag bits (core/Shortcut.h) a modifier key's keysym stands for:
// Ctrl = command (Right Ctrl also function), Alt = option, Super = control.
// 0 for keys that are not modifiers.
quint32 modifierFlagsOfKeysym(unsigned long keysym);

} // namespace X11Keys
