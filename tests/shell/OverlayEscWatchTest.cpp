// Esc pressed in another program reaches the pill's cancel hook, on a real X server
// of the test's own: the real overlay window and the desktop's key-press watch,
// the delegate over fakes otherwise, with the real Esc grab of a recording.
#include "app/AppDelegate.h"
#include "app/DictationController.h"
#include "core/LogManager.h"
#include "input/HotkeyManager.h"
#include "platform/DesktopPlatform.h"
#include "platform/EscCountingWindow.h"
#include "shell/ShellFakes.h"
#include "support/TestAppState.h"
#include "ui/overlay/OverlayPanel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool pressKeys(const QStringList& keys)
{
    return xdotool(QStringList{QStringLiteral("key")} + keys);
}

int countOf(const QString& message)
{
    QCoreApplication::processEvents();
    int count = 0;
    for (const LogEntry& entry : LogManager::shared().entries()) {
        if (entry.tag == QLatin1String("App") && entry.message == message)
            ++count;
    }
    return count;
}

const QString onCancelLine = QStringLiteral(" onCancel fired from overlay");
const QString cancelIdleLine = QStringLiteral(" cancelRecording mode=idle");
const QString cancelRecordingLine = QStringLiteral(" cancelRecording mode=recording");
const QString escHotkeyLine = QStringLiteral(" Esc hotkey fired!");

// Another program with a window of its own, holding the keyboard focus.
class OtherProgram {
public:
    ::testing::AssertionResult start()
    {
        m_process.start(QStringLiteral("xmessage"),
            {QStringLiteral("-name"), QStringLiteral("escwatch-other"), QStringLiteral("another program")});
        if (!m_process.waitForStarted(5000))
            return ::testing::AssertionFailure() << "xmessage did not start";
        if (!xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--classname"),
                QStringLiteral("escwatch-other"), QStringLiteral("windowfocus"), QStringLiteral("--sync")}))
            return ::testing::AssertionFailure() << "could not focus the xmessage window";
        return ::testing::AssertionSuccess();
    }
    ~OtherProgram()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

class OverlayEscWatchTest : public ::testing::Test {
protected:
    TestAppState app;
    std::unique_ptr<DesktopPlatform> platform;
    std::unique_ptr<HotkeyManager> hotkeys;
    FakeAccount account;
    FakeShortcuts shortcuts;
    FakeTextDelivery paste;
    FakeDictationSync sync;
    bool logWindowShown = false;
    OverlayPanel* overlay = nullptr;
    std::unique_ptr<AppDelegate> delegate;

    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on its own Xvfb";
        platform = DesktopPlatform::createX11(QString());
        ASSERT_NE(platform, nullptr);
        hotkeys = std::make_unique<HotkeyManager>(*platform->keyGrab, *platform->modifierWatch);
        LogManager::shared().clear();
        launchMainApplication();
    }

    void TearDown() override
    {
        delegate.reset();
        hotkeys.reset();
    }

    void launchMainApplication()
    {
        account.signedIn = true;
        app.settings->setInteger(SettingsStore::Keys::onboardingCompletedVersion, 3);
        ShellParts parts;
        parts.account = &account;
        parts.shortcuts = &shortcuts;
        parts.escHotkey = hotkeys.get();
        parts.paste = &paste;
        parts.sync = &sync;
        parts.permissions = &app.permissions;
        parts.fluidEngineSupported = [] { return false; };
        parts.checkForUpdates = [] {};
        parts.toggleDebugConsole = [] {};
        parts.quit = [] {};
        parts.makeTray = [] { return std::make_unique<FakeTray>(); };
        parts.makeOverlay = [this] {
            auto panel = std::make_unique<OverlayPanel>(*app.state, *app.settings);
            panel->setKeyPressWatch(platform->keyPressWatch.get());
            overlay = panel.get();
            return panel;
        };
        parts.makeSettings = [](ShortcutChanged) { return std::make_unique<FakeSettingsWindow>(); };
        parts.makeOnboarding
            = [](std::function<void()>, ShortcutChanged) { return std::make_unique<FakeOnboardingWindow>(); };
        parts.makeLogWindow = [this] { return std::make_unique<FakeLogWindow>(&logWindowShown); };
        parts.bundleId = QStringLiteral("com.quillvox.Test");
        delegate = std::make_unique<AppDelegate>(*app.state, *app.settings, std::move(parts));
        QSignalSpy decided(delegate.get(), &AppDelegate::launchDecided);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(decided.wait(5000));
        ASSERT_NE(overlay, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->isVisible(); }, 5000));
    }

    // Waits until `message` has been logged `count` times, then a little longer
    // for any further one.
    int settledCountOf(const QString& message, int count)
    {
        static_cast<void>(QTest::qWaitFor([&] { return countOf(message) >= count; }, 5000));
        QTest::qWait(300);
        return countOf(message);
    }
};

} // namespace

TEST_F(OverlayEscWatchTest, EscInAnotherProgramCallsTheCancelHookOncePerPress)
{
    // Shown many times, the panel still watches once.
    overlay->show();
    overlay->show();
    OtherProgram other;
    ASSERT_TRUE(other.start());
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);

    ASSERT_TRUE(pressKeys({QStringLiteral("Escape")}));
    EXPECT_EQ(settledCountOf(onCancelLine, 1), 1);
    EXPECT_EQ(countOf(cancelIdleLine), 1);

    ASSERT_TRUE(pressKeys({QStringLiteral("a"), QStringLiteral("Return")}));
    QTest::qWait(400);
    EXPECT_EQ(countOf(onCancelLine), 1);

    ASSERT_TRUE(pressKeys({QStringLiteral("Escape"), QStringLiteral("Escape")}));
    EXPECT_EQ(settledCountOf(onCancelLine, 3), 3);
    EXPECT_EQ(countOf(cancelIdleLine), 3);
    EXPECT_EQ(app.state->mode(), AppState::Mode::Idle);
    EXPECT_EQ(app.recorder->stops, 0);

    // The panel stops its watch when it goes.
    delegate.reset();
    overlay = nullptr;
    EXPECT_FALSE(platform->keyPressWatch->isWatching());
}

// During a recording the program grabs Esc itself: that press cancels through the
// grab alone, once.
TEST_F(OverlayEscWatchTest, EscDuringARecordingCancelsItOnce)
{
    OtherProgram other;
    ASSERT_TRUE(other.start());
    app.state->setIsModelLoaded(true); // the engine in front does not matter here
    delegate->controller()->startRecording();
    ASSERT_EQ(app.state->mode(), AppState::Mode::Recording);
    ASSERT_TRUE(hotkeys->isEscRegistered());

    ASSERT_TRUE(pressKeys({QStringLiteral("Escape")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.state->mode() == AppState::Mode::Idle; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(countOf(escHotkeyLine), 1);
    EXPECT_EQ(countOf(cancelRecordingLine), 1);
    EXPECT_EQ(countOf(onCancelLine), 0);
    EXPECT_EQ(countOf(cancelIdleLine), 0);
    EXPECT_EQ(app.recorder->stops, 1);

    // Afterwards Esc belongs to the other program again and reaches the hook.
    ASSERT_FALSE(hotkeys->isEscRegistered());
    ASSERT_TRUE(pressKeys({QStringLiteral("Escape")}));
    EXPECT_EQ(settledCountOf(onCancelLine, 1), 1);
    EXPECT_EQ(countOf(cancelIdleLine), 1);
}

// Esc typed into one of our own windows is the event filter's: one cancel, and the
// window never sees the key.
TEST_F(OverlayEscWatchTest, EscInOurOwnWindowCancelsOnceOnly)
{
    EscCountingWindow window;
    ASSERT_TRUE(window.showFocused(QRect(100, 100, 200, 100)));

    ASSERT_TRUE(pressKeys({QStringLiteral("Escape")}));
    EXPECT_EQ(settledCountOf(onCancelLine, 1), 1);
    EXPECT_EQ(countOf(cancelIdleLine), 1);
    EXPECT_EQ(window.escPresses, 0);
}

// Where the desktop offers no such watch the panel says so once, however often shown.
TEST(OverlayWithoutKeyPressWatch, SaysOnceThatEscElsewhereDoesNotCancel)
{
    LogManager::shared().clear();
    TestAppState app;
    auto unavailable = DesktopPlatform::createUnavailable(QStringLiteral("Wayland"));
    OverlayPanel panel(*app.state, *app.settings);
    panel.setKeyPressWatch(unavailable->keyPressWatch.get());
    panel.show();
    panel.show();
    QCoreApplication::processEvents(); // log entries are appended on the event loop
    int lines = 0;
    for (const LogEntry& entry : LogManager::shared().entries()) {
        if (entry.message.startsWith(QStringLiteral(" Esc in other windows does not cancel: "))) {
            ++lines;
            EXPECT_TRUE(entry.message.contains(QStringLiteral("Wayland"))) << entry.message.toStdString();
        }
    }
    EXPECT_EQ(lines, 1);
}
