/*
 * Checks the mapping from Qt keys to X11 keysyms that grabs rely on: every key a stored shortcut
 * code decodes to needs a nonzero keysym, and sample keys need exact values.
 */
#include "platform/x11/X11Keys.h"

#include "core/Shortcut.h"

#include <gtest/gtest.h>

// Every key a stored shortcut can name must be grabbable.
TEST(X11Keys, EveryStoredKeyHasAKeysym)
{
    // Codes 0 to 127 are scanned and undecodable codes skipped; more than 70 must decode, so the
    // test cannot pass on an empty table.
    int keys = 0;
    for (quint32 code = 0; code < 128; ++code) {
        const auto key = ShortcutText::keyByCode(code);
        if (!key)
            continue;
        ++keys;
        // 0 is the answer for a key with no keysym, as Key_unknown shows below.
        EXPECT_NE(X11Keys::keysymForQtKey(key->qtKey), 0ul) << key->linuxName;
    }
    EXPECT_GT(keys, 70);
}

TEST(X11Keys, KeysymsOfTypicalKeys)
{
    struct Case {
        int qtKey;
        unsigned long keysym;
    };
    // Values from X11/keysymdef.h.
    for (const Case& c : {Case{Qt::Key_A, 0x61}, Case{Qt::Key_Z, 0x7a}, Case{Qt::Key_5, 0x35},
             Case{Qt::Key_Space, 0x20}, Case{Qt::Key_QuoteLeft, 0x60}, Case{Qt::Key_Escape, 0xff1b},
             Case{Qt::Key_Return, 0xff0d}, Case{Qt::Key_F1, 0xffbe}, Case{Qt::Key_F12, 0xffc9},
             Case{Qt::Key_Up, 0xff52}, Case{Qt::Key_PageDown, 0xff56}, Case{Qt::Key_unknown, 0}})
        EXPECT_EQ(X11Keys::keysymForQtKey(c.qtKey), c.keysym) << c.qtKey;
}
