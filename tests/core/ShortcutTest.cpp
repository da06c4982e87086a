/*
 * Tests the text forms of a Shortcut and the key table behind them: compactText joins modifier
 * symbols and the key name, displayText puts " + " between those parts, and linuxText renames the
 * symbols and some keys with Linux names. Held-modifier text, lookups in both directions of the
 * key table and the push-to-talk key names are checked too.
 */
#include "core/Shortcut.h"

#include <gtest/gtest.h>

using namespace ShortcutText;

TEST(Shortcut, DefaultIsAltSpace)
{
    const Shortcut s = Shortcut::defaultDictation();
    // The raw modifier and key code are pinned here together with every text form of the same
    // shortcut.
    EXPECT_EQ(s.modifiers, 2048u);
    EXPECT_EQ(s.keyCode, 49u);
    EXPECT_EQ(compactText(s), QStringLiteral("⌥Space"));
    EXPECT_EQ(displayText(s), QStringLiteral("⌥ + Space"));
    EXPECT_EQ(linuxText(displayText(s)), QStringLiteral("Alt + Space"));
}

TEST(Shortcut, DisplayTexts)
{
    struct Case {
        Shortcut shortcut;
        const char* compact;
        const char* display;
        const char* linux;
    };
    using namespace ShortcutModifier;
    // Symbols always come out in the order ⌃⌥⇧⌘ whatever order the flags were combined in;
    // linuxText turns ⌘ into Ctrl and ⌃ into Super, and a code missing from the key table is shown
    // as "Key" with its number.
    const std::vector<Case> cases{
        {{command, 12}, "⌘Q", "⌘ + Q", "Ctrl + Q"},
        {{control | option | shift | command, 2}, "⌃⌥⇧⌘D", "⌃ + ⌥ + ⇧ + ⌘ + D",
            "Super + Alt + Shift + Ctrl + D"},
        {{shift | control, 36}, "⌃⇧↩", "⌃ + ⇧ + ↩", "Super + Shift + Enter"},
        {{0, 122}, "F1", "F1", "F1"},
        {{option, 123}, "⌥←", "⌥ + ←", "Alt + Left"},
        {{command, 999}, "⌘Key 999", "⌘ + Key 999", "Ctrl + Key 999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compactText(c.shortcut), QString::fromUtf8(c.compact));
        EXPECT_EQ(displayText(c.shortcut), QString::fromUtf8(c.display));
        EXPECT_EQ(linuxText(displayText(c.shortcut)), QString::fromUtf8(c.linux));
    }
}

TEST(Shortcut, DisplayRuleOnCompactTexts)
{
    // Only modifier symbols get a separator; a text ending in one loses it.
    EXPECT_EQ(displayText(QStringLiteral("⌥")), QStringLiteral("⌥"));
    // A separator goes between two modifier symbols, but none is left trailing after the last one.
    EXPECT_EQ(displayText(QStringLiteral("⌃⌥")), QStringLiteral("⌃ + ⌥"));
    EXPECT_EQ(displayText(QStringLiteral("Space")), QStringLiteral("Space"));
    EXPECT_EQ(displayText(QString()), QString());
}

TEST(Shortcut, HeldModifiersInFixedOrder)
{
    using namespace ModifierFlag;
    // No modifiers give an empty text, not a lone separator.
    EXPECT_EQ(heldModifiersText(0), QString());
    EXPECT_EQ(heldModifiersText(command | control), QStringLiteral("⌃ + ⌘"));
    EXPECT_EQ(heldModifiersText(shift | option | control | command), QStringLiteral("⌃ + ⌥ + ⇧ + ⌘"));
    EXPECT_EQ(heldModifiersText(function), QString()); // fn is not one of the four
    EXPECT_EQ(linuxText(heldModifiersText(option | shift)), QStringLiteral("Alt + Shift"));
}

TEST(Shortcut, KeyTableLookups)
{
    EXPECT_EQ(keyByCode(9)->qtKey, Qt::Key_V);
    EXPECT_EQ(keyByQtKey(Qt::Key_Space)->keyCode, 49u);
    // Lookups return an optional, and code 10 has no entry; the two lines above dereference
    // directly only because their entries are known to exist.
    EXPECT_FALSE(keyByCode(10).has_value());
    // Codes and Qt keys are unique, so the two lookups invert each other.
    for (quint32 code = 0; code < 128; ++code) {
        if (const auto key = keyByCode(code)) {
            EXPECT_EQ(keyByQtKey(key->qtKey)->keyCode, code);
        }
    }
}

TEST(Shortcut, PushToTalkKeyNames)
{
    // "fn" maps to Right Ctrl and "control" to Super; an unknown name falls back to Alt, the same
    // as "option".
    EXPECT_EQ(pushToTalkKeyName(QStringLiteral("fn")), "Right Ctrl");
    EXPECT_EQ(pushToTalkKeyName(QStringLiteral("option")), "Alt");
    EXPECT_EQ(pushToTalkKeyName(QStringLiteral("control")), "Super");
    EXPECT_EQ(pushToTalkKeyName(QStringLiteral("none")), "None");
    EXPECT_EQ(pushToTalkKeyName(QStringLiteral("weird")), "Alt");
}
