// The system-wide key-press watch against the real X server of the test services:
// the user's presses are played through xdotool, another X client.
#include "DesktopTestSupport.h"
#include "core/Shortcut.h"
#include "platform/DesktopPlatform.h"
#include "platform/EscCountingWindow.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace DesktopTest;

namespace {

class KeyPressWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hasX11Display());
        platform = DesktopPlatform::createX11(QString());
        ASSERT_NE(platform, nullptr);
    }

    KeyPressWatch& watch() { return *platform->keyPressWatch; }

    // Plays `keys` and returns how many presses the watch reported, waiting for
    // `expected` of them and then a little longer for any extra one.
    int reportedFor(const QStringList& keys, int expected)
    {
        reported = 0;
        EXPECT_TRUE(userKeys(keys));
        static_cast<void>(
            QTest::qWaitFor([&] { return reported >= expected; }, 5000)); // checked by the caller
        settle(300);
        return reported;
    }

    std::unique_ptr<DesktopPlatform> platform;
    int reported = 0;
};

} // namespace

TEST_F(KeyPressWatchTest, ReportsEachPressOfItsKeyOnceAndLeavesItToTheFocusedWindow)
{
    EscCountingWindow focused;
    ASSERT_TRUE(focused.showFocused(QRect(50, 50, 200, 100)));
    ASSERT_TRUE(watch().start(Qt::Key_Escape, [this] { ++reported; }));
    EXPECT_TRUE(watch().isWatching());

    struct Case {
        QStringList keys;
        int presses;
    };
    const std::vector<Case> cases{
        {{QStringLiteral("key"), QStringLiteral("Escape")}, 1},
        {{QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Escape"),
             QStringLiteral("Escape")},
            3},
        // Modifiers held do not matter: it is still the Esc key.
        {{QStringLiteral("key"), QStringLiteral("shift+Escape")}, 1},
        {{QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("Return"), QStringLiteral("F1")}, 0},
    };
    int escSent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(reportedFor(c.keys, c.presses), c.presses);
        escSent += c.presses;
    }
    // Watched, not taken: every Esc also reached the window it was typed into.
    EXPECT_TRUE(QTest::qWaitFor([&] { return focused.escPresses >= escSent; }, 3000));

    watch().stop();
    EXPECT_FALSE(watch().isWatching());
    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("Escape")}, 0), 0);
}

TEST_F(KeyPressWatchTest, StartingAgainReplacesTheWatch)
{
    int first = 0;
    ASSERT_TRUE(watch().start(Qt::Key_Escape, [&first] { ++first; }));
    ASSERT_TRUE(watch().start(Qt::Key_Escape, [this] { ++reported; }));
    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("Escape")}, 1), 1);
    EXPECT_EQ(first, 0);

    // Another key replaces Esc.
    ASSERT_TRUE(watch().start(Qt::Key_F7, [this] { ++reported; }));
    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("Escape")}, 0), 0);
    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("F7")}, 1), 1);
    EXPECT_FALSE(watch().start(Qt::Key_unknown, [] {}));
}

// The paste keystroke the program types itself is not the user's key.
TEST_F(KeyPressWatchTest, KeystrokesTheProgramTypesItselfAreNotReported)
{
    ASSERT_TRUE(watch().start(Qt::Key_V, [this] { ++reported; }));
    reported = 0;
    EXPECT_EQ(platform->pasteInjector->postPaste(PasteChord::CtrlV, false), PasteOutcome::Posted);
    settle();
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("ctrl+v")}, 1), 1);
}

// While a recording runs the program grabs Esc itself: that press comes to us, not
// to another program, and only the grab reacts to it.
TEST_F(KeyPressWatchTest, PressesTheProgramsOwnGrabTakesAreNotReported)
{
    int grabbedPresses = 0;
    const GrabResult grab = platform->keyGrab->grab({Qt::Key_Escape, 0}, [&](KeyAction action) {
        if (action == KeyAction::Pressed)
            ++grabbedPresses;
    });
    ASSERT_TRUE(grab.ok()) << grab.status;
    ASSERT_TRUE(watch().start(Qt::Key_Escape, [this] { ++reported; }));

    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Escape")}, 0), 0);
    EXPECT_EQ(grabbedPresses, 2);
    // Shift+Esc is not the grabbed combination: it goes to the focused program.
    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("shift+Escape")}, 1), 1);
    EXPECT_EQ(grabbedPresses, 2);

    platform->keyGrab->ungrab(grab.grabId);
    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("Escape")}, 1), 1);
    EXPECT_EQ(grabbedPresses, 2);
}

// Push-to-talk's modifier watch reads the same raw key events on the same
// connection: stopping either watch leaves the other working.
TEST_F(KeyPressWatchTest, SharesTheRawKeyEventsWithTheModifierWatch)
{
    std::vector<quint32> flags;
    ASSERT_TRUE(platform->modifierWatch->start([&flags](quint32 held) { flags.push_back(held); }));
    ASSERT_TRUE(watch().start(Qt::Key_Escape, [this] { ++reported; }));

    platform->modifierWatch->stop();
    EXPECT_EQ(reportedFor({QStringLiteral("key"), QStringLiteral("Escape")}, 1), 1);

    ASSERT_TRUE(platform->modifierWatch->start([&flags](quint32 held) { flags.push_back(held); }));
    watch().stop();
    flags.clear();
    ASSERT_TRUE(userKeys({QStringLiteral("keydown"), QStringLiteral("Shift_L"), QStringLiteral("keyup"),
        QStringLiteral("Shift_L")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return flags.size() >= 2; }, 5000));
    EXPECT_EQ(flags, (std::vector<quint32>{ModifierFlag::shift, 0}));
    platform->modifierWatch->stop();
}

TEST(UnavailableKeyPressWatch, SaysWhyItCannotWatch)
{
    auto platform = DesktopPlatform::createUnavailable(QStringLiteral("Wayland"));
    EXPECT_FALSE(platform->keyPressWatch->start(Qt::Key_Escape, [] {}));
    EXPECT_FALSE(platform->keyPressWatch->isWatching());
    EXPECT_TRUE(platform->keyPressWatch->unavailableReason().contains(QStringLiteral("Wayland")));
}
