/*
 * Tests HotkeyManager on a real X11 display: push-to-talk follows one modifier flag reported by a
 * ModifierWatch and posts a down callback and an up callback, Esc is grabbed as a hotkey that
 * calls the latest handler, and a fixed list of blocked shortcuts is matched by display text. Each
 * test builds an X11 DesktopPlatform, wraps its modifier watch in ObservedWatch so the test can
 * wait until keys typed through XTest have been reported, and hands the key grab and the wrapped
 * watch to a fresh manager. Callbacks are posted to the event loop, so tests run processEvents
 * before checking what fired. Several tests capture stdout to compare the manager's log lines word
 * for word.
 */
#include "input/HotkeyManager.h"

#include "DesktopTestSupport.h"
#include "core/Shortcut.h"
#include "platform/DesktopPlatform.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

using namespace DesktopTest;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// Passes the real watch's reports on and remembers the last one, so a test knows
// when the user's key sequence has been seen completely.
class ObservedWatch final : public ModifierWatch {
public:
    // Holds only a reference, so the inner watch must outlive this wrapper; the fixture declares
    // platform before watch, so platform is destroyed after it.
    explicit ObservedWatch(ModifierWatch& inner)
        : m_inner(inner)
    {
    }
    bool start(FlagsHandler onFlagsChanged) override
    {
        // The handler captures this, so the wrapper must stay alive while the inner watch runs it;
        // the counters change before the manager sees the flags, so a waiting test never misses a
        // report.
        return m_inner.start([this, onFlagsChanged](quint32 flags) {
            ++reports;
            lastFlags = flags;
            onFlagsChanged(flags);
        });
    }
    void stop() override { m_inner.stop(); }
    QString unavailableReason() const override { return m_inner.unavailableReason(); }

    int reports = 0;
    quint32 lastFlags = 0;

private:
    ModifierWatch& m_inner;
};

class HotkeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test in this fixture types real keys, so without an X11 display SetUp fails
        // instead of running them.
        ASSERT_TRUE(hasX11Display());
        platform = DesktopPlatform::createX11(QString());
        ASSERT_NE(platform, nullptr);
        // The manager gets the wrapper, not the inner watch, so each report passes through the
        // counters.
        watch = std::make_unique<ObservedWatch>(*platform->modifierWatch);
        manager = std::make_unique<HotkeyManager>(*platform->keyGrab, *watch);
    }

    // Records push-to-talk as a string: "D" for each down, "U" for each up.
    void watchPushToTalk(quint64 mask)
    {
        // Cleared on each registration so a case sees only its own downs and ups.
        events.clear();
        manager->registerPushToTalk(
            mask, [this] { events += QLatin1Char('D'); }, [this] { events += QLatin1Char('U'); });
    }

    std::unique_ptr<DesktopPlatform> platform;
    std::unique_ptr<ObservedWatch> watch;
    std::unique_ptr<HotkeyManager> manager;
    QString events;
};

} // namespace

// Real modifier keys typed by the user through XTest, for each push-to-talk setting.
TEST_F(HotkeyManagerTest, PushToTalkFollowsTheModifierKeyOfEachSetting)
{
    struct Case {
        const char* what;
        quint64 mask;
        QStringList keys;
        const char* expected;
    };
    const QString down = QStringLiteral("keydown");
    const QString up = QStringLiteral("keyup");
    const std::vector<Case> cases{
        {"Alt, with Shift pressed and let go meanwhile", ModifierFlag::option,
            {down, "Alt_L", down, "Shift_L", up, "Shift_L", up, "Alt_L"}, "DU"},
        {"Super", ModifierFlag::control, {down, "Super_L", up, "Super_L"}, "DU"},
        {"Right Ctrl", ModifierFlag::function, {down, "Control_R", up, "Control_R"}, "DU"},
        {"Left Ctrl is not the function key", ModifierFlag::function, {down, "Control_L", up, "Control_L"},
            ""},
        {"Super while watching Alt", ModifierFlag::option, {down, "Super_L", up, "Super_L"}, ""},
        {"Alt twice", ModifierFlag::option, {down, "Alt_L", up, "Alt_L", down, "Alt_R", up, "Alt_R"}, "DUDU"},
    };
    // Each case registers again without unregistering; "Super while watching Alt" stays empty
    // right after the Super case, so a new registration replaces the old one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        watchPushToTalk(c.mask);
        ASSERT_TRUE(manager->isPushToTalkWatching());
        // Taken before typing, so the wait below needs a report newer than any from an earlier
        // case.
        const int reportsBefore = watch->reports;
        ASSERT_TRUE(userKeys(c.keys));
        // Every sequence ends with all keys up: wait for that report, then run the posted calls.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return watch->reports > reportsBefore && watch->lastFlags == 0; }, 10000));
        settle(200); // a sequence with two holds may arrive in two reads
        QCoreApplication::processEvents();
        EXPECT_EQ(events, QString::fromLatin1(c.expected));
        // After a full sequence nothing is held, so the manager must not consider push-to-talk
        // active.
        EXPECT_FALSE(manager->isPushToTalkActive());
    }
}

// Flag sequences as the desktop reports them: one down, then exactly one up.
TEST_F(HotkeyManagerTest, PushToTalkTurnsFlagChangesIntoOneDownAndOneUp)
{
    using namespace ModifierFlag;
    struct Case {
        const char* what;
        quint64 mask;
        std::vector<quint64> flags;
        const char* expected;
    };
    // Only the watched flag matters: other modifiers coming and going change nothing, a repeated
    // down gives one "D", and a down never released gives no "U".
    const std::vector<Case> cases{
        {"other modifiers do not matter", option, {option, option | shift, option, 0}, "DU"},
        {"function with Ctrl, then Ctrl only", function, {function | command, command}, "DU"},
        {"a repeated down is one down", option, {option, option}, "D"},
        {"other modifiers alone", option, {shift, shift | command, 0}, ""},
        {"held, let go, held again", control, {control | option, option, control, 0}, "DUDU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        watchPushToTalk(c.mask);
        for (quint64 flags : c.flags)
            manager->handleModifierFlags(flags);
        EXPECT_TRUE(events.isEmpty()) << "down and up are posted, not called from the key event";
        QCoreApplication::processEvents();
        EXPECT_EQ(events, QString::fromLatin1(c.expected));
    }

    // Unregistering while held delivers no up; a new registration starts released.
    watchPushToTalk(option);
    // Holds the watched key down; the "D" this posts is the only event the check below expects.
    manager->handleModifierFlags(option);
    // Unregistering drops the held state without posting an up, and later flags reach no callback.
    manager->unregisterPushToTalk();
    EXPECT_FALSE(manager->isPushToTalkWatching());
    manager->handleModifierFlags(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(events, QStringLiteral("D"));
}

TEST_F(HotkeyManagerTest, PushToTalkLinesSayWhatIsWatched)
{
    CaptureStdout();
    manager->registerPushToTalk(
        ModifierFlag::option, [] {}, [] {});
    // The modifier is printed as its raw flag value in this form.
    EXPECT_EQ(GetCapturedStdout(),
        "[HotkeyManager] Push-to-talk registered for modifier ModifierFlags(rawValue: 524288)\n");

    // Without a watch (a Wayland session) it says so instead of staying silent.
    auto wayland = DesktopPlatform::createUnavailable(QStringLiteral("Wayland"));
    HotkeyManager waylandManager(*wayland->keyGrab, *wayland->modifierWatch);
    CaptureStdout();
    waylandManager.registerPushToTalk(
        ModifierFlag::function, [] {}, [] {});
    const std::string line = GetCapturedStdout();
    // rfind with position 0 is a starts-with test: the line begins with the fixed prefix and the
    // reason follows it.
    EXPECT_EQ(line.rfind("[HotkeyManager] Push-to-talk unavailable: Push-to-talk is not available", 0), 0u)
        << line;
    EXPECT_NE(line.find("Wayland"), std::string::npos);
    EXPECT_FALSE(waylandManager.isPushToTalkWatching());
}

TEST_F(HotkeyManagerTest, EscFiresWhileRegisteredAndNeverAfter)
{
    int first = 0;
    int second = 0;
    CaptureStdout();
    manager->registerEsc([&] { ++first; });
    // Registering again first unregisters the old Esc hotkey, which shows as the four log lines
    // below; only the second handler stays bound.
    manager->registerEsc([&] { ++second; }); // replaces the first
    // The handler-installed line appears once, on the first registration, and status=0 marks each
    // successful grab.
    EXPECT_EQ(GetCapturedStdout(),
        "[HotkeyManager] Hotkey event handler installed\n"
        "[HotkeyManager] Register Esc: status=0\n"
        "[HotkeyManager] Unregistered Esc hotkey\n"
        "[HotkeyManager] Register Esc: status=0\n");
    ASSERT_TRUE(manager->isEscRegistered());

    CaptureStdout();
    ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("Escape")}));
    const bool fired = QTest::qWaitFor([&] { return second == 1; }, 10000);
    // The log shows the id of the Esc hotkey; only the second handler ran, so the first is gone.
    EXPECT_EQ(GetCapturedStdout(), "[HotkeyManager] Hotkey pressed id=2\n");
    ASSERT_TRUE(fired);
    EXPECT_EQ(first, 0);

    CaptureStdout();
    manager->unregisterEsc();
    manager->unregisterEsc(); // nothing left to remove: no line
    EXPECT_EQ(GetCapturedStdout(), "[HotkeyManager] Unregistered Esc hotkey\n");
    ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("Escape")}));
    // Gives a wrongly delivered Esc time to arrive before the count is checked.
    settle();
    EXPECT_EQ(second, 1);
}

TEST_F(HotkeyManagerTest, EscHeldByAnotherProgramIsReportedAndNeverFires)
{
    auto otherProgram = DesktopPlatform::createX11(QString());
    ASSERT_NE(otherProgram, nullptr);
    // A second platform has its own connection to the display and grabs Esc with no modifiers
    // before the manager tries.
    ASSERT_TRUE(otherProgram->keyGrab->grab({Qt::Key_Escape, 0}, [](KeyAction) {}).ok());

    int fired = 0;
    CaptureStdout();
    manager->registerEsc([&] { ++fired; });
    const std::string lines = GetCapturedStdout();
    // Searched for rather than compared, because other lines may come before it; the nonzero
    // status means the grab was refused.
    EXPECT_NE(lines.find("[HotkeyManager] Register Esc: status=10\n"), std::string::npos) << lines;
    // A refused grab leaves Esc unregistered, so unregisterEsc later prints nothing.
    EXPECT_FALSE(manager->isEscRegistered());

    ASSERT_TRUE(userKeys({QStringLiteral("key"), QStringLiteral("Escape")}));
    settle();
    EXPECT_EQ(fired, 0);
    CaptureStdout();
    manager->unregisterEsc();
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(HotkeyManagerTest, OtherHotkeyIdsAreLoggedButCallNothing)
{
    int fired = 0;
    manager->registerEsc([&] { ++fired; });
    for (quint32 id : {1u, 3u}) {
        CaptureStdout();
        // Any id is logged and returns 0, but only escHotkeyId calls the registered handler.
        EXPECT_EQ(manager->handleHotkeyPressed(id), 0);
        EXPECT_EQ(GetCapturedStdout(),
            QStringLiteral("[HotkeyManager] Hotkey pressed id=%1\n").arg(id).toStdString());
    }
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(manager->handleHotkeyPressed(HotkeyManager::escHotkeyId), 0);
    EXPECT_EQ(fired, 1);
}

TEST(HotkeyManagerBlockedList, ComparesWithoutSpacesAndKeepsTheSymbolOrder)
{
    // The list size is pinned, so adding or removing an entry changes this test.
    EXPECT_EQ(HotkeyManager::blockedShortcuts().size(), 71);
    struct Case {
        const char* display;
        bool blocked;
    };
    // Matching is exact on the text: symbol order matters (⌘⇧Z is blocked, ⇧⌘Z is not), a space or
    // a lower-case letter makes no match, and plain keys such as A, 0 and Delete are blocked on
    // their own.
    for (const Case& c : {Case{"⌘Q", true}, Case{"⌃⌥⌘Q", false}, Case{"⌘⇧Z", true}, Case{"⇧⌘Z", false},
             Case{"F5", false}, Case{"⌥Space", false}, Case{"⌃Space", true}, Case{"⌘⌥Esc", true},
             Case{"A", true}, Case{"0", true}, Case{"Delete", true}, Case{"⌘ Q", false}, Case{"⌘q", false}})
        EXPECT_EQ(HotkeyManager::isBlocked(QString::fromUtf8(c.display)), c.blocked) << c.display;
}
