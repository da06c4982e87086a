/*
 * Tests ShortcutRegistry, which keeps one shortcut per name in SettingsStore, grabs it through the
 * platform's key grab and calls the handler bound with onKeyUp when the keys are released. The
 * fixture builds a settings store in a temporary directory and a registry over an X11 platform,
 * then types key combinations through userKeys and counts key-ups. Cases cover parsing stored
 * text, grabbing again after a restart, disabling and enabling names, and reporting in words for
 * the user when another program holds the keys. The last test turns Qt key events into shortcuts
 * and needs no display.
 */
#include "input/ShortcutRegistry.h"

#include "DesktopTestSupport.h"
#include "core/SettingsStore.h"
#include "platform/DesktopPlatform.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace DesktopTest;

namespace {

// Key codes in the Shortcut form, named for the keys they are used as below; keySpace is also the
// code of the default dictation shortcut.
constexpr quint32 keyF6 = 97;
constexpr quint32 keyF7 = 98;
constexpr quint32 keyF9 = 101;
constexpr quint32 keySpace = 49;
constexpr quint32 keyK = 40;

class ShortcutRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        // The path is kept so a test can destroy the store and open the same file again.
        settingsPath = directory.filePath(QStringLiteral("settings.ini"));
        settings = std::make_unique<SettingsStore>(settingsPath);
        ASSERT_TRUE(hasX11Display());
        platform = DesktopPlatform::createX11(QString());
        ASSERT_NE(platform, nullptr);
        registry = std::make_unique<ShortcutRegistry>(*settings, *platform->keyGrab);
    }

    // Presses and releases `combo` (xdotool names); returns the key-ups seen.
    int keyUpsAfterTyping(const QString& combo, int expected)
    {
        // Holds the combo for 200 ms and checks nothing fired on key-down, then releases it and
        // waits up to ten seconds for the expected count; with 0 expected there is nothing to wait
        // for, only the settle below.
        const int before = keyUps;
        EXPECT_TRUE(userKeys({QStringLiteral("keydown"), combo}));
        settle(200);
        EXPECT_EQ(keyUps, before) << "a shortcut fires on key-up only";
        EXPECT_TRUE(userKeys({QStringLiteral("keyup"), combo}));
        if (expected > 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return keyUps - before >= expected; }, 10000));
        }
        settle(200); // and no more than that
        return keyUps - before;
    }

    void bindDictation()
    {
        // Each key-up of the dictation shortcut adds one, which keyUpsAfterTyping counts.
        registry->onKeyUp(ShortcutRegistry::dictation, [this] { ++keyUps; });
    }

    QTemporaryDir directory;
    QString settingsPath;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<DesktopPlatform> platform;
    std::unique_ptr<ShortcutRegistry> registry;
    int keyUps = 0;
};

} // namespace

TEST_F(ShortcutRegistryTest, DefaultsAndStoredValues)
{
    // With nothing stored, dictation uses its default and pushToTalk has no shortcut at all.
    EXPECT_EQ(registry->shortcut(ShortcutRegistry::dictation), Shortcut::defaultDictation());
    EXPECT_EQ(registry->shortcut(ShortcutRegistry::pushToTalk), std::nullopt);

    struct Case {
        const char* stored;
        std::optional<Shortcut> dictation;
    };
    const Shortcut altSpace{ShortcutModifier::option, keySpace};
    // Hand-edited values that do not parse fall back to the default; "" is a cleared shortcut.
    for (const Case& c : {Case{"256 12", Shortcut{ShortcutModifier::command, 12}}, Case{"", std::nullopt},
             Case{"garbage", altSpace}, Case{"2048", altSpace}, Case{"65536 49", altSpace},
             Case{"2048 200", altSpace}, Case{"-1 49", altSpace}}) {
        settings->setString(
            ShortcutRegistry::settingsKey(ShortcutRegistry::dictation), QString::fromLatin1(c.stored));
        // shortcut reads the store on each call, so a direct setString shows at once.
        EXPECT_EQ(registry->shortcut(ShortcutRegistry::dictation), c.dictation) << c.stored;
    }
    settings->setString(
        ShortcutRegistry::settingsKey(ShortcutRegistry::pushToTalk), QStringLiteral("garbage"));
    // Unparsable text for pushToTalk falls back to its own default, which is no shortcut.
    EXPECT_EQ(registry->shortcut(ShortcutRegistry::pushToTalk), std::nullopt);
}

TEST_F(ShortcutRegistryTest, StoredShortcutIsGrabbedAgainAfterARestart)
{
    const Shortcut ctrlShiftF6{ShortcutModifier::command | ShortcutModifier::shift, keyF6};
    QSignalSpy changed(registry.get(), &ShortcutRegistry::shortcutChanged);
    // An empty string back means the keys were grabbed; shortcutChanged fires once.
    EXPECT_EQ(registry->setShortcut(ShortcutRegistry::dictation, ctrlShiftF6), QString());
    EXPECT_EQ(changed.count(), 1);
    // The registry refers to the store, so it goes first; both are then rebuilt from the same file
    // as after a restart.
    registry.reset();
    settings.reset();

    settings = std::make_unique<SettingsStore>(settingsPath);
    registry = std::make_unique<ShortcutRegistry>(*settings, *platform->keyGrab);
    EXPECT_EQ(registry->shortcut(ShortcutRegistry::dictation), ctrlShiftF6);
    bindDictation();
    // The stored command modifier is typed as Ctrl, matching linuxText's naming.
    EXPECT_EQ(keyUpsAfterTyping(QStringLiteral("ctrl+shift+F6"), 1), 1);

    // A newly recorded shortcut reaches the same handler; the old keys are let go.
    registry->setShortcut(ShortcutRegistry::dictation, Shortcut{ShortcutModifier::control, keyF7});
    // The old combination is no longer grabbed, so typing it fires nothing.
    EXPECT_EQ(keyUpsAfterTyping(QStringLiteral("ctrl+shift+F6"), 0), 0);
    EXPECT_EQ(keyUpsAfterTyping(QStringLiteral("super+F7"), 1), 1);

    // Cleared: nothing grabbed, nothing fires.
    registry->setShortcut(ShortcutRegistry::dictation, std::nullopt);
    EXPECT_EQ(registry->shortcut(ShortcutRegistry::dictation), std::nullopt);
    EXPECT_EQ(keyUpsAfterTyping(QStringLiteral("super+F7"), 0), 0);
}

TEST_F(ShortcutRegistryTest, DisabledNamesTriggerNothingUntilEnabled)
{
    // (Ctrl+Alt with a function key would be a console switch.)
    registry->setShortcut(
        ShortcutRegistry::dictation, Shortcut{ShortcutModifier::command | ShortcutModifier::option, keyK});
    bindDictation();
    // Disabled names fire nothing although the dictation shortcut stays set.
    registry->disable({ShortcutRegistry::dictation, ShortcutRegistry::pushToTalk});
    EXPECT_FALSE(registry->isEnabled(ShortcutRegistry::dictation));
    EXPECT_EQ(keyUpsAfterTyping(QStringLiteral("ctrl+alt+k"), 0), 0);

    // Enabling again restores firing without setting the shortcut anew.
    registry->enable({ShortcutRegistry::dictation, ShortcutRegistry::pushToTalk});
    EXPECT_TRUE(registry->isEnabled(ShortcutRegistry::pushToTalk));
    EXPECT_EQ(keyUpsAfterTyping(QStringLiteral("ctrl+alt+k"), 1), 1);
}

TEST_F(ShortcutRegistryTest, ShortcutHeldByAnotherProgramIsReportedInWordsForTheUser)
{
    // Someone else holds Alt+Space (the window manager usually does already).
    auto otherProgram = DesktopPlatform::createX11(QString());
    ASSERT_NE(otherProgram, nullptr);
    // The grab result is not checked: if the window manager already holds Alt+Space, the registry
    // hits the same problem either way.
    otherProgram->keyGrab->grab({Qt::Key_Space, ModifierFlag::option}, [](KeyAction) {});

    QSignalSpy problems(registry.get(), &ShortcutRegistry::grabProblemChanged);
    // The problem is reported once the handler is bound; the spy, made before that, sees exactly
    // one report.
    bindDictation();
    const QString expected = QStringLiteral("Alt + Space is already used by another program");
    EXPECT_EQ(registry->grabProblem(ShortcutRegistry::dictation), expected);
    ASSERT_EQ(problems.count(), 1);
    // The signal carries the shortcut name first and the message second.
    EXPECT_EQ(problems.at(0).at(0).toString(), ShortcutRegistry::dictation);
    EXPECT_EQ(problems.at(0).at(1).toString(), expected);

    auto conflictKeys = otherProgram->keyGrab->grab(
        {Qt::Key_F9, ModifierFlag::command | ModifierFlag::option}, [](KeyAction) {});
    ASSERT_TRUE(conflictKeys.ok());
    // setShortcut returns the problem as text, with the modifiers in Linux names and ⌥ (Alt)
    // before ⌘ (Ctrl).
    EXPECT_EQ(registry->setShortcut(ShortcutRegistry::dictation,
                  Shortcut{ShortcutModifier::command | ShortcutModifier::option, keyF9}),
        QStringLiteral("Alt + Ctrl + F9 is already used by another program"));

    // A free combination clears the problem.
    problems.clear();
    // A free combination returns an empty string and emits one more report whose message is empty.
    EXPECT_EQ(registry->setShortcut(ShortcutRegistry::dictation, Shortcut{ShortcutModifier::control, keyF7}),
        QString());
    EXPECT_EQ(registry->grabProblem(ShortcutRegistry::dictation), QString());
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems.at(0).at(1).toString(), QString());
}

TEST(ShortcutRegistryKeyEvents, MakesShortcutsFromKeyDownEvents)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<Shortcut> expected;
    };
    // Qt's Control becomes the command modifier and Meta becomes control; Backtab comes out as a
    // shift shortcut, while modifier-only keys and keys missing from the key table give no
    // shortcut.
    const std::vector<Case> cases{
        {Qt::Key_Space, Qt::AltModifier, Shortcut{ShortcutModifier::option, keySpace}},
        {Qt::Key_Q, Qt::ControlModifier, Shortcut{ShortcutModifier::command, 12}},
        {Qt::Key_A, Qt::MetaModifier | Qt::ShiftModifier,
            Shortcut{ShortcutModifier::control | ShortcutModifier::shift, 0}},
        {Qt::Key_Backtab, Qt::ShiftModifier, Shortcut{ShortcutModifier::shift, 48}},
        {Qt::Key_F5, Qt::NoModifier, Shortcut{0, 96}},
        {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_Alt, Qt::AltModifier, std::nullopt},
        {Qt::Key_MediaPlay, Qt::NoModifier, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutRegistry::shortcutFromKeyEvent(c.key, c.modifiers), c.expected) << c.key;
}
