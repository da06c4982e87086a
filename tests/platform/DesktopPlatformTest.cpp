/*
 * Tests DesktopPlatform's backends in three groups. The unavailable backend refuses every keyboard
 * and window feature with a reason that names the session it was given. sessionOf picks the
 * session from the Qt platform name and the display variables. The X11 backend runs against a live
 * X server. The X11 tests play keystrokes through xdotool, a separate X client, then wait on the
 * Qt event loop (qWaitFor or settle) so the backend's callbacks can fill the collected vectors
 * before they are checked. Each X11 test builds its own platform in SetUp, releases its grabs by
 * grabId and puts the "us" layout back, because later tests share the display.
 */
#include "platform/DesktopPlatform.h"

#include "DesktopTestSupport.h"
#include "core/Shortcut.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace DesktopTest;

// A session without a backend says what is missing instead of failing silently.
TEST(UnavailablePlatform, EveryPartReportsWhatIsMissing)
{
    // The session name passed in is what each reason below must mention; the test checks for
    // "Wayland" in every message.
    auto platform = DesktopPlatform::createUnavailable(QStringLiteral("Wayland"));
    EXPECT_EQ(platform->backendName, QStringLiteral("unavailable"));

    // The modifier watch refuses to start, so the callback can never run; its reason names the
    // session.
    EXPECT_FALSE(platform->modifierWatch->start([](quint32) {}));
    EXPECT_TRUE(platform->modifierWatch->unavailableReason().contains(QStringLiteral("Wayland")));

    // The failed grabs in these tests all come back with grabId 0 and a failure kind, here
    // Unsupported.
    const GrabResult grab = platform->keyGrab->grab({Qt::Key_Space, ModifierFlag::option}, [](KeyAction) {});
    EXPECT_EQ(grab.failure, GrabFailure::Unsupported);
    EXPECT_EQ(grab.grabId, 0);

    EXPECT_FALSE(platform->inputControl->isAvailable());
    // The input-control reason points at the clipboard, and ClipboardStillWorks shows that the
    // clipboard itself is still usable.
    EXPECT_TRUE(platform->inputControl->unavailableReason().contains(QStringLiteral("clipboard")));
    // The paste is reported as Failed instead of being dropped without a word.
    EXPECT_EQ(platform->pasteInjector->postPaste(PasteChord::CtrlV, true), PasteOutcome::Failed);
    EXPECT_FALSE(platform->frontmostWindow->activeWindow().has_value());
    EXPECT_FALSE(platform->windowActivation->activate(42));

    // Exactly three missing features are listed, and each description names the session passed to
    // createUnavailable.
    ASSERT_EQ(platform->unavailableFeatures.size(), 3);
    for (const QString& feature : platform->unavailableFeatures)
        EXPECT_TRUE(feature.contains(QStringLiteral("Wayland"))) << feature.toStdString();
}

// Only the keystroke side is gone: setClipboardText still reaches Qt's system clipboard, which is
// read back through QGuiApplication.
TEST(UnavailablePlatform, ClipboardStillWorks)
{
    auto platform = DesktopPlatform::createUnavailable(QStringLiteral("Wayland"));
    platform->pasteInjector->setClipboardText(QStringLiteral("kept for the user"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("kept for the user"));
}

// Worked cases from the table. "xcb" gives X11 with or without DISPLAY, but XWayland once
// WAYLAND_DISPLAY is also set. "wayland" gives XWayland with both variables and Wayland with only
// WAYLAND_DISPLAY. "wayland-egl" with neither variable still gives Wayland. "offscreen" gives X11
// with DISPLAY and NoDisplay without it.
TEST(DesktopPlatformSession, ChosenFromTheQtPlatformAndTheDisplays)
{
    using S = DesktopPlatform::Session;
    struct Case {
        const char* qtPlatform;
        bool display;
        bool waylandDisplay;
        S session;
    };
    for (const Case& c : {Case{"xcb", true, false, S::X11}, Case{"xcb", false, false, S::X11},
             Case{"offscreen", true, false, S::X11}, Case{"xcb", true, true, S::XWayland},
             Case{"wayland", true, true, S::XWayland}, Case{"wayland", false, true, S::Wayland},
             Case{"wayland-egl", false, false, S::Wayland}, Case{"offscreen", false, false, S::NoDisplay}})
        EXPECT_EQ(DesktopPlatform::sessionOf(QString::fromLatin1(c.qtPlatform), c.display, c.waylandDisplay),
            c.session)
            << c.qtPlatform << " DISPLAY=" << c.display << " WAYLAND_DISPLAY=" << c.waylandDisplay;
}

// Every X11 test opens its own platform on the environment's display and stops before its body
// when there is no X display or the connection fails.
class X11PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT failing in SetUp ends the test before its body, so no test touches a null
        // platform.
        ASSERT_TRUE(hasX11Display());
        platform = DesktopPlatform::createX11(QString());
        ASSERT_NE(platform, nullptr);
    }

    std::unique_ptr<DesktopPlatform> platform;
};

TEST_F(X11PlatformTest, OffersInputControlOnTheTestServer)
{
    EXPECT_EQ(platform->backendName, QStringLiteral("X11"));
    EXPECT_TRUE(platform->inputControl->isAvailable())
        << platform->inputControl->unavailableReason().toStdString();
    EXPECT_TRUE(platform->unavailableFeatures.isEmpty());
    // When createX11 cannot connect to the display it is given, here ":4095", it returns null
    // instead of a half-working platform.
    EXPECT_EQ(DesktopPlatform::createX11(QStringLiteral(":4095")), nullptr);
    // The program's own choice on an X11 session.
    EXPECT_EQ(DesktopPlatform::create()->backendName, QStringLiteral("X11"));
    // shared() hands out the same instance on every call.
    EXPECT_EQ(&DesktopPlatform::shared(), &DesktopPlatform::shared());
}

// Each modifier key reports its bits on press and nothing once released, each change
// once; Right Ctrl is the function key and a Ctrl at the same time.
TEST_F(X11PlatformTest, ModifierWatchReportsEachModifierKey)
{
    struct Case {
        const char* keysym;
        std::vector<quint32> reported; // while held, then released
    };
    // Right Ctrl reports the command bit and the function bit together.
    constexpr quint32 rightCtrl = ModifierFlag::command | ModifierFlag::function;
    const std::vector<Case> cases{
        {"Shift_L", {ModifierFlag::shift, 0}},
        {"Control_L", {ModifierFlag::command, 0}},
        // xdotool presses the first Ctrl key of the modifier map along with Right Ctrl.
        {"Control_R", {ModifierFlag::command, rightCtrl, 0}},
        {"Alt_L", {ModifierFlag::option, 0}},
        {"Super_L", {ModifierFlag::control, 0}},
    };
    std::vector<quint32> seen;
    // The watch is started once for all cases. The callback gets the whole held-modifier mask on
    // each change.
    ASSERT_TRUE(platform->modifierWatch->start([&seen](quint32 flags) { seen.push_back(flags); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keysym);
        seen.clear();
        const QString key = QString::fromLatin1(c.keysym);
        ASSERT_TRUE(userKeys({QStringLiteral("keydown"), key, QStringLiteral("keyup"), key}));
        // A trailing 0 marks the end of a case, the release of the last modifier. Comparing the
        // whole sequence then checks that each change came once; for example, Shift_L must give
        // exactly {shift, 0}.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty() && seen.back() == 0; }, 10000));
        EXPECT_EQ(seen, c.reported);
    }
    // Letters are not modifiers: nothing reported.
    seen.clear();
    // Shift is typed after the letter so the wait has an end. An exact {shift, 0} shows that
    // pressing "a" added no report.
    ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("keydown"),
        QStringLiteral("Shift_L"), QStringLiteral("keyup"), QStringLiteral("Shift_L")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, 10000));
    EXPECT_EQ(seen, (std::vector<quint32>{ModifierFlag::shift, 0}));

    // After stop the callback must stay silent; settle gives any late event time to arrive.
    platform->modifierWatch->stop();
    seen.clear();
    ASSERT_TRUE(userKeys({QStringLiteral("keydown"), QStringLiteral("Alt_L"), QStringLiteral("keyup"),
        QStringLiteral("Alt_L")}));
    settle();
    EXPECT_TRUE(seen.empty());
}

// A grabbed key reports one press and one release, also with NumLock or CapsLock on.
TEST_F(X11PlatformTest, KeyGrabReportsPressAndReleaseWhateverTheLocks)
{
    std::vector<KeyAction> actions;
    // Ctrl maps to ModifierFlag::command, as the Control_L case shows, so this grab is the chord
    // ctrl+shift+F8.
    const GrabResult grab = platform->keyGrab->grab({Qt::Key_F8, ModifierFlag::command | ModifierFlag::shift},
        [&](KeyAction action) { actions.push_back(action); });
    ASSERT_TRUE(grab.ok()) << grab.status;

    // The empty string means no lock key. Num_Lock and Caps_Lock are switched on before the chord
    // and off after it, so the next case and later tests start with no lock on.
    for (const char* lock : {"", "Num_Lock", "Caps_Lock"}) {
        SCOPED_TRACE(lock);
        const QString lockKey = QString::fromLatin1(lock);
        if (!lockKey.isEmpty()) {
            ASSERT_TRUE(userKeys({QStringLiteral("key"), lockKey}));
        }
        actions.clear();
        ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("ctrl+shift+F8")}));
        // Waits for both actions, then requires exactly one press followed by one release.
        ASSERT_TRUE(QTest::qWaitFor([&] { return actions.size() >= 2; }, 10000));
        EXPECT_EQ(actions, (std::vector<KeyAction>{KeyAction::Pressed, KeyAction::Released}));
        if (!lockKey.isEmpty()) {
            ASSERT_TRUE(userKeys({QStringLiteral("key"), lockKey})); // back off
        }
    }

    // Other modifiers make another combination: not ours.
    actions.clear();
    // ctrl+F8 lacks shift, and the grab matches only its exact modifiers.
    ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("ctrl+F8")}));
    settle();
    EXPECT_TRUE(actions.empty());

    // After ungrab the same chord no longer reaches the callback.
    platform->keyGrab->ungrab(grab.grabId);
    ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("ctrl+shift+F8")}));
    settle();
    EXPECT_TRUE(actions.empty());
}

// The paste keystroke the program types itself never fires its own grabs; the
// same keys from the user do.
TEST_F(X11PlatformTest, OwnPasteKeystrokeDoesNotTriggerOwnGrabs)
{
    std::vector<KeyAction> actions;
    const GrabResult grab = platform->keyGrab->grab({Qt::Key_V, ModifierFlag::command | ModifierFlag::shift},
        [&](KeyAction action) { actions.push_back(action); });
    ASSERT_TRUE(grab.ok());

    // The program posts exactly the grabbed chord; no action may result from its own keystroke.
    EXPECT_EQ(platform->pasteInjector->postPaste(PasteChord::CtrlShiftV, false), PasteOutcome::Posted);
    settle();
    EXPECT_TRUE(actions.empty());

    // The same chord typed by xdotool, another X client, must give a press and a release.
    ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("ctrl+shift+v")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return actions.size() == 2; }, 10000));
    platform->keyGrab->ungrab(grab.grabId);
}

// After a layout change (to French AZERTY, where Q sits on the US A key) a grabbed
// key is grabbed at its new place.
TEST_F(X11PlatformTest, GrabsFollowTheirKeysToANewLayout)
{
    // setxkbmap exiting with 0 counts as success.
    const auto setLayout = [](const char* layout) {
        return QProcess::execute(QStringLiteral("setxkbmap"), {QString::fromLatin1(layout)}) == 0;
    };
    // The destructor restores "us" even when an ASSERT leaves the test early.
    struct BackToUs {
        std::function<bool(const char*)> setLayout;
        ~BackToUs() { setLayout("us"); } // the display is shared with later tests
    } backToUs{setLayout};

    std::vector<KeyAction> actions;
    const GrabResult grab = platform->keyGrab->grab(
        {Qt::Key_Q, ModifierFlag::control}, [&](KeyAction action) { actions.push_back(action); });
    ASSERT_TRUE(grab.ok());
    ASSERT_TRUE(setLayout("fr"));
    // The layout change reaches us as an event; type until the key is seen (or give up).
    bool seen = false;
    // Up to 20 tries of 250 ms each, about 5 s in all, because the layout change arrives as an
    // event and the grab only moves once it is handled.
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("super+q")}));
        seen = QTest::qWaitFor([&] { return !actions.empty(); }, 250);
    }
    EXPECT_TRUE(seen);
    platform->keyGrab->ungrab(grab.grabId);
}

TEST_F(X11PlatformTest, GrabHeldByAnotherClientIsRefusedWithBadAccess)
{
    // A second platform opens its own X connection, so the server sees it as another client
    // holding the grab.
    auto otherClient = DesktopPlatform::createX11(QString());
    ASSERT_NE(otherClient, nullptr);
    const GrabResult theirs
        = otherClient->keyGrab->grab({Qt::Key_F9, ModifierFlag::option}, [](KeyAction) {});
    ASSERT_TRUE(theirs.ok());

    const GrabResult ours = platform->keyGrab->grab({Qt::Key_F9, ModifierFlag::option}, [](KeyAction) {});
    EXPECT_EQ(ours.failure, GrabFailure::AlreadyTaken);
    EXPECT_EQ(ours.status, 10); // BadAccess
    EXPECT_EQ(ours.grabId, 0);

    // Our failed attempt left their grab alone; once they let go, the key is ours.
    otherClient->keyGrab->ungrab(theirs.grabId);
    // After the other client's ungrab, the same grab succeeds; a key with no mapping fails with
    // UnknownKey.
    EXPECT_TRUE(platform->keyGrab->grab({Qt::Key_F9, ModifierFlag::option}, [](KeyAction) {}).ok());
    EXPECT_EQ(
        platform->keyGrab->grab({Qt::Key_unknown, 0}, [](KeyAction) {}).failure, GrabFailure::UnknownKey);
}

TEST_F(X11PlatformTest, NamesAndActivatesWindowsThroughTheWindowManager)
{
    QWindow first;
    QWindow second;
    first.setTitle(QStringLiteral("first"));
    second.setTitle(QStringLiteral("second"));
    first.resize(200, 100);
    second.resize(200, 100);
    // No active window maps to 0, so each wait can compare straight against winId.
    const auto activeId = [&]() -> quint64 {
        const auto window = platform->frontmostWindow->activeWindow();
        return window ? window->id : 0;
    };

    first.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeId() == first.winId(); }, 10000));
    const auto active = platform->frontmostWindow->activeWindow();
    ASSERT_TRUE(active.has_value());
    // For a Qt window, the reported class name is the application name.
    EXPECT_EQ(active->className, QCoreApplication::applicationName());

    second.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeId() == second.winId(); }, 10000));
    const QList<DesktopWindow> windows = platform->frontmostWindow->windows();
    ASSERT_GE(windows.size(), 2);
    // windows() lists the oldest first, so the second-to-last entry is first, which was shown
    // before second.
    EXPECT_EQ(windows.at(windows.size() - 2).id, first.winId()); // oldest first

    ASSERT_TRUE(platform->windowActivation->activate(first.winId()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return activeId() == first.winId(); }, 10000));

    // The id is kept before destroy, which removes the native window.
    const quint64 goneId = second.winId();
    second.destroy();
    // Waits until the window manager's list no longer holds the destroyed window.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const DesktopWindow& window : platform->frontmostWindow->windows()) {
                if (window.id == goneId)
                    return false;
            }
            return true;
        },
        10000));
    // activate refuses an id that is gone, and id 0.
    EXPECT_FALSE(platform->windowActivation->activate(goneId));
    EXPECT_FALSE(platform->windowActivation->activate(0));
}
