#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Modifier masks of a stored shortcut (the Carbon mask of the stored format).
namespace ShortcutModifier {
constexpr quint32 command = 0x100; // Ctrl on Linux
constexpr quint32 shift = 0x200;
constexpr quint32 option = 0x800; // Alt on Linux
constexpr quint32 control = 0x1000; // Super on Linux
constexpr quint32 all = command | shift | option | control;
} // namespace ShortcutModifier

// Modifier-flag bits of key events, the internal form of push-to-talk and of the
// modifiers held while recording a shortcut.
namespace ModifierFlag {
constexpr quint32 shift = 0x20000;
constexpr quint32 control = 0x40000; // Super on Linux
constexpr quint32 option = 0x80000; // Alt on Linux
constexpr quint32 command = 0x100000; // Ctrl on Linux
constexpr quint32 function = 0x800000; // Right Ctrl on Linux
} // namespace ModifierFlag

// One key of the stored key-code table. `keyCode` is the stored virtual key code
// (Space = 49); `qtKey` is the Qt::Key value the desktop layer maps to the display's
// key symbols.
struct KeyInfo {
    quint32 keyCode;
    const char* internalName; // name in the compact text ("Space", "A", "↩")
    const char* linuxName; // name shown to the user ("Space", "A", "Enter")
    int qtKey;
};

// A toggle shortcut: modifier mask and virtual key code (default Alt+Space).
struct Shortcut {
    quint32 modifiers = ShortcutModifier::option;
    quint32 keyCode = 49;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;

    static Shortcut defaultDictation() { return {}; }
};

namespace ShortcutText {

std::optional<KeyInfo> keyByCode(quint32 keyCode);
std::optional<KeyInfo> keyByQtKey(int qtKey);

// Modifier symbols ⌃⌥⇧⌘ (in that order) followed by the key name, e.g. "⌥Space".
QString compactText(const Shortcut& shortcut);

// The display rule of a recorded shortcut: every modifier symbol gets " + " after
// it, and a trailing " + " is dropped: "⌥Space" -> "⌥ + Space".
QString displayText(const QString& compact);
QString displayText(const Shortcut& shortcut);

// The modifiers held while recording, from modifier-flag bits, in the order
// ⌃ ⌥ ⇧ ⌘, joined by " + "; empty when none is held.
QString heldModifiersText(quint32 modifierFlags);

// The one renderer of internal display texts for the user on Linux:
// "⌥ + Space" -> "Alt + Space", "⌘ + Q" -> "Ctrl + Q", "⌃" -> "Super".
QString linuxText(const QString& internalText);

// Name of a push-to-talk setting's key ("fn" -> "Right Ctrl", "none" -> "None").
QString pushToTalkKeyName(const QString& pttModifier);

} // namespace ShortcutText
