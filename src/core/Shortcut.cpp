/*
 * Translates between the stored shortcut form (modifier mask plus virtual key code) and text.
 * kKeys links each stored code to its compact name, its Linux name and its Qt key. Both lookups
 * scan that table in order and return the first match. Rendering runs compactText, then
 * displayText, then linuxText, each taking the previous output. heldModifiersText and
 * pushToTalkKeyName build display text directly.
 */
#include "core/Shortcut.h"

#include <QStringList>
#include <Qt>
#include <array>

namespace {

// Virtual key codes of the stored format, with their names in the compact text
// and on Linux, and the matching Qt key.
constexpr std::array<KeyInfo, 82> kKeys{{
    {0, "A", "A", Qt::Key_A},
    {1, "S", "S", Qt::Key_S},
    {2, "D", "D", Qt::Key_D},
    {3, "F", "F", Qt::Key_F},
    {4, "H", "H", Qt::Key_H},
    {5, "G", "G", Qt::Key_G},
    {6, "Z", "Z", Qt::Key_Z},
    {7, "X", "X", Qt::Key_X},
    {8, "C", "C", Qt::Key_C},
    {9, "V", "V", Qt::Key_V},
    {11, "B", "B", Qt::Key_B},
    {12, "Q", "Q", Qt::Key_Q},
    {13, "W", "W", Qt::Key_W},
    {14, "E", "E", Qt::Key_E},
    {15, "R", "R", Qt::Key_R},
    {16, "Y", "Y", Qt::Key_Y},
    {17, "T", "T", Qt::Key_T},
    {18, "1", "1", Qt::Key_1},
    {19, "2", "2", Qt::Key_2},
    {20, "3", "3", Qt::Key_3},
    {21, "4", "4", Qt::Key_4},
    {22, "6", "6", Qt::Key_6},
    {23, "5", "5", Qt::Key_5},
    {24, "=", "=", Qt::Key_Equal},
    {25, "9", "9", Qt::Key_9},
    {26, "7", "7", Qt::Key_7},
    {27, "-", "-", Qt::Key_Minus},
    {28, "8", "8", Qt::Key_8},
    {29, "0", "0", Qt::Key_0},
    {30, "]", "]", Qt::Key_BracketRight},
    {31, "O", "O", Qt::Key_O},
    {32, "U", "U", Qt::Key_U},
    {33, "[", "[", Qt::Key_BracketLeft},
    {34, "I", "I", Qt::Key_I},
    {35, "P", "P", Qt::Key_P},
    {36, "↩", "Enter", Qt::Key_Return},
    {37, "L", "L", Qt::Key_L},
    {38, "J", "J", Qt::Key_J},
    {39, "'", "'", Qt::Key_Apostrophe},
    {40, "K", "K", Qt::Key_K},
    {41, ";", ";", Qt::Key_Semicolon},
    {42, "\\", "\\", Qt::Key_Backslash},
    {43, ",", ",", Qt::Key_Comma},
    {44, "/", "/", Qt::Key_Slash},
    {45, "N", "N", Qt::Key_N},
    {46, "M", "M", Qt::Key_M},
    {47, ".", ".", Qt::Key_Period},
    {48, "⇥", "Tab", Qt::Key_Tab},
    {49, "Space", "Space", Qt::Key_Space},
    {50, "`", "`", Qt::Key_QuoteLeft},
    {51, "⌫", "Backspace", Qt::Key_Backspace},
    {53, "⎋", "Esc", Qt::Key_Escape},
    {64, "F17", "F17", Qt::Key_F17},
    {79, "F18", "F18", Qt::Key_F18},
    {80, "F19", "F19", Qt::Key_F19},
    {90, "F20", "F20", Qt::Key_F20},
    {96, "F5", "F5", Qt::Key_F5},
    {97, "F6", "F6", Qt::Key_F6},
    {98, "F7", "F7", Qt::Key_F7},
    {99, "F3", "F3", Qt::Key_F3},
    {100, "F8", "F8", Qt::Key_F8},
    {101, "F9", "F9", Qt::Key_F9},
    {103, "F11", "F11", Qt::Key_F11},
    {105, "F13", "F13", Qt::Key_F13},
    {106, "F16", "F16", Qt::Key_F16},
    {107, "F14", "F14", Qt::Key_F14},
    {109, "F10", "F10", Qt::Key_F10},
    {111, "F12", "F12", Qt::Key_F12},
    {113, "F15", "F15", Qt::Key_F15},
    {114, "Help", "Insert", Qt::Key_Insert},
    {115, "↖", "Home", Qt::Key_Home},
    {116, "⇞", "Page Up", Qt::Key_PageUp},
    {117, "⌦", "Delete", Qt::Key_Delete},
    {118, "F4", "F4", Qt::Key_F4},
    {119, "↘", "End", Qt::Key_End},
    {120, "F2", "F2", Qt::Key_F2},
    {121, "⇟", "Page Down", Qt::Key_PageDown},
    {122, "F1", "F1", Qt::Key_F1},
    {123, "←", "Left", Qt::Key_Left},
    {124, "→", "Right", Qt::Key_Right},
    {125, "↓", "Down", Qt::Key_Down},
    {126, "↑", "Up", Qt::Key_Up},
}};

const QString kControl = QStringLiteral("⌃");
const QString kOption = QStringLiteral("⌥");
const QString kShift = QStringLiteral("⇧");
const QString kCommand = QStringLiteral("⌘");
const QString kSeparator = QStringLiteral(" + ");

} // namespace

namespace ShortcutText {

// An absent code gives nullopt, which compactText turns into "Key N" text and isStorable treats as
// unusable.
std::optional<KeyInfo> keyByCode(quint32 keyCode)
{
    for (const KeyInfo& key : kKeys) {
        if (key.keyCode == keyCode)
            return key;
    }
    return std::nullopt;
}

// Reverse lookup for recorded key events; any Qt key not listed gives nullopt, so no shortcut can
// be built from it.
std::optional<KeyInfo> keyByQtKey(int qtKey)
{
    for (const KeyInfo& key : kKeys) {
        if (key.qtKey == qtKey)
            return key;
    }
    return std::nullopt;
}

QString compactText(const Shortcut& shortcut)
{
    // Symbols are appended in the fixed order ⌃⌥⇧⌘ whatever the bit order. For example, modifiers
    // 0x900 (command|option) with key code 36 give "⌥⌘↩".
    QString text;
    if (shortcut.modifiers & ShortcutModifier::control)
        text += kControl;
    if (shortcut.modifiers & ShortcutModifier::option)
        text += kOption;
    if (shortcut.modifiers & ShortcutModifier::shift)
        text += kShift;
    if (shortcut.modifiers & ShortcutModifier::command)
        text += kCommand;
    const auto key = keyByCode(shortcut.keyCode);
    // An unknown code still yields readable text, e.g. code 200 gives "Key 200".
    text += key ? QString::fromUtf8(key->internalName) : QStringLiteral("Key %1").arg(shortcut.keyCode);
    return text;
}

QString displayText(const QString& compact)
{
    QString text = compact;
    // Each symbol is replaced in place, so "⌥⌘↩" becomes "⌥ + ⌘ + ↩". The separator holds no
    // symbol, so a later pass never matches text an earlier pass added.
    for (const QString& symbol : {kControl, kOption, kShift, kCommand})
        text.replace(symbol, symbol + kSeparator);
    // This only happens when the text ends in a modifier, e.g. "⌃" alone becomes "⌃ + " and is
    // chopped back to "⌃".
    if (text.endsWith(kSeparator))
        text.chop(kSeparator.size());
    return text;
}

QString displayText(const Shortcut& shortcut)
{
    return displayText(compactText(shortcut));
}

// Takes event-flag bits (ModifierFlag), not the stored mask. For example, 0xA0000 (shift|option)
// gives "⌥ + ⇧", and 0 gives an empty string. The function bit is not rendered.
QString heldModifiersText(quint32 modifierFlags)
{
    QStringList held;
    if (modifierFlags & ModifierFlag::control)
        held << kControl;
    if (modifierFlags & ModifierFlag::option)
        held << kOption;
    if (modifierFlags & ModifierFlag::shift)
        held << kShift;
    if (modifierFlags & ModifierFlag::command)
        held << kCommand;
    return held.join(kSeparator);
}

QString linuxText(const QString& internalText)
{
    QString text = internalText;
    // ⌃ becomes Super and ⌘ becomes Ctrl, following the Linux meaning of the stored mask bits.
    text.replace(kControl, QStringLiteral("Super"));
    text.replace(kOption, QStringLiteral("Alt"));
    text.replace(kShift, QStringLiteral("Shift"));
    text.replace(kCommand, QStringLiteral("Ctrl"));
    // Key glyphs become their Linux names ("⌘ + ↩" -> "Ctrl + Enter").
    for (const KeyInfo& key : kKeys) {
        const QString internal = QString::fromUtf8(key.internalName);
        // Only single-character names that differ from their Linux name are swapped. Letters,
        // digits and multi-letter names such as Space or F5 are left as they are.
        if (internal != QLatin1String(key.linuxName) && internal.size() == 1)
            text.replace(internal, QString::fromUtf8(key.linuxName));
    }
    return text;
}

// Any other value, including an empty one, falls back to "Alt".
QString pushToTalkKeyName(const QString& pttModifier)
{
    if (pttModifier == QLatin1String("fn"))
        return QStringLiteral("Right Ctrl");
    if (pttModifier == QLatin1String("control"))
        return QStringLiteral("Super");
    if (pttModifier == QLatin1String("none"))
        return QStringLiteral("None");
    return QStringLiteral("Alt");
}

} // namespace ShortcutText
