/*
 * Drives PasteManager against real X11 windows, a scripted desktop and a platform without input
 * control. TargetWindow runs the paste_target_window helper as a separate process and collects its
 * stdout lines. From those lines a test learns the window id from READY, and what arrived from the
 * TEXT, PASTE or KEY lines. The X11 tests take a target with frontmostApp while that window is in
 * front, bring another window forward, then call copyAndPaste and wait for the target's lines.
 * ScriptedDesktop shares one state object between its window and injector fakes to check timing
 * without a display, and BareXServer provides an Xvfb without a window manager.
 */
#include "paste/PasteManager.h"

#include "DesktopTestSupport.h"
#include "core/SettingsStore.h"
#include "core/Shortcut.h"
#include "input/HotkeyManager.h"
#include "platform/DesktopPlatform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace DesktopTest;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// A running paste_target_window and the lines it printed.
class TargetWindow {
public:
    // DISPLAY is overridden only when a display is given, so by default the helper joins the
    // test's own X server. The output handler is connected before start so the READY line cannot
    // be missed. Stderr is forwarded while stdout is parsed.
    TargetWindow(const QString& windowClass, const QString& mode, const QString& display = {})
    {
        if (!display.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), display);
            m_process.setProcessEnvironment(environment);
        }
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            // Only whole lines are taken, without their newline; a partial line stays in the
            // process buffer until a later signal completes it.
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).chopped(1);
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PASTE_TARGET_WINDOW), {windowClass, mode});
    }
    ~TargetWindow() { close(); }

    // Waits up to 20 s for READY and stores the number after it as id; returns false, leaving id
    // at 0, if the helper never prints it.
    bool waitUntilShown()
    {
        if (!QTest::qWaitFor([&] { return !linesStartingWith(QStringLiteral("READY ")).isEmpty(); }, 20000))
            return false;
        id = linesStartingWith(QStringLiteral("READY ")).first().toULongLong();
        return true;
    }

    // Waits for the window to be shown and to come to the front.
    ::testing::AssertionResult waitUntilActive(DesktopPlatform& platform)
    {
        if (!waitUntilShown())
            return ::testing::AssertionFailure() << "the target window did not start";
        // Polls for up to 10 s until the platform reports this window's id as active; an empty
        // answer counts as not yet.
        const bool active = QTest::qWaitFor(
            [&] {
                const auto window = platform.frontmostWindow->activeWindow();
                return window && window->id == id;
            },
            10000);
        return active ? ::testing::AssertionSuccess()
                      : ::testing::AssertionFailure() << "never came to the front";
    }

    // Lines are compared whole, so a TEXT line matches only the field's full content at that
    // moment.
    bool waitForLine(const QString& line)
    {
        return QTest::qWaitFor([&] { return m_lines.contains(line); }, 10000);
    }

    // Returns each matching line with the prefix removed, in the order the helper printed them.
    QStringList linesStartingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : m_lines) {
            if (line.startsWith(prefix))
                found << line.mid(prefix.size());
        }
        return found;
    }

    // Does nothing once the process has ended, so an explicit close followed by the destructor
    // kills only once.
    void close()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Zero until waitUntilShown parses the READY line.
    quint64 id = 0;

private:
    QProcess m_process;
    QStringList m_lines;
};

class PasteManagerTest : public ::testing::Test {
protected:
    // Each test gets fresh settings in its own temporary directory, so a keystroke setting changed
    // by one test never carries over to the next.
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        settings = std::make_unique<SettingsStore>(directory.filePath(QStringLiteral("settings.ini")));
        ASSERT_TRUE(hasX11Display());
        // An empty display name is given here, while the bare-server test passes its own display
        // instead.
        platform = DesktopPlatform::createX11(QString());
        ASSERT_NE(platform, nullptr);
        paste = std::make_unique<PasteManager>(*platform, *settings);
    }

    QTemporaryDir directory;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<DesktopPlatform> platform;
    // Declared last, so it is destroyed before the settings and platform it was built from.
    std::unique_ptr<PasteManager> paste;
};

// The helper's mode arguments: a text field that reports TEXT lines, or a key reader that reports
// PASTE and KEY lines.
const QString kField = QStringLiteral("field");
const QString kTerminal = QStringLiteral("terminal");

} // namespace

TEST_F(PasteManagerTest, PastesIntoTheTextFieldThatWasInFrontAtTheStart)
{
    TargetWindow notes(QStringLiteral("QuillvoxNotes"), kField);
    ASSERT_TRUE(notes.waitUntilActive(*platform));
    // The target is taken while notes is in front; the other window then comes forward, so the
    // paste has to bring notes back before typing.
    const PasteTarget target = paste->frontmostApp();
    EXPECT_EQ(target.appName, QStringLiteral("QuillvoxNotes"));
    EXPECT_EQ(target.windowId, notes.id);

    TargetWindow other(QStringLiteral("OtherProgram"), kField);
    ASSERT_TRUE(other.waitUntilActive(*platform));

    const QString text = QStringLiteral("Dictated text, with ünïcödé ✓");
    // Stdout is captured until the text has arrived, so the expected log below holds every line
    // PasteManager prints for this one paste.
    CaptureStdout();
    const bool scheduled = paste->copyAndPaste(text, target);
    const bool arrived = notes.waitForLine(QStringLiteral("TEXT ") + text);
    const std::string lines = GetCapturedStdout();
    EXPECT_TRUE(scheduled);
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(other.linesStartingWith(QStringLiteral("TEXT ")).isEmpty());
    EXPECT_EQ(lines,
        "[PasteManager] === START PASTE ===\n"
        "[PasteManager] Text: \"Dictated text, with ünïcödé ✓\"\n"
        "[PasteManager] Target: QuillvoxNotes\n"
        "[PasteManager] Ctrl+V posted\n");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text); // stays afterwards
}

// Terminals paste with Ctrl+Shift+V; the setting can force either keystroke.
TEST_F(PasteManagerTest, TerminalsGetTheKeystrokeOfTheSetting)
{
    TargetWindow terminal(QStringLiteral("XTerm"), kTerminal);
    ASSERT_TRUE(terminal.waitUntilActive(*platform));
    const PasteTarget target = paste->frontmostApp();
    TargetWindow other(QStringLiteral("OtherProgram"), kField);
    ASSERT_TRUE(other.waitUntilActive(*platform));

    struct Case {
        PasteKeystrokeSetting setting;
        QString text;
        QString expectedLine;
    };
    // With Automatic an XTerm gets Ctrl+Shift+V, which the helper answers with PASTE and the
    // clipboard text; with CtrlV it gets plain Ctrl+V, reported as a KEY line, so that case's text
    // never matters.
    const std::vector<Case> cases{
        {PasteKeystrokeSetting::Automatic, QStringLiteral("ls -la"), QStringLiteral("PASTE ls -la")},
        {PasteKeystrokeSetting::CtrlV, QStringLiteral("ignored"), QStringLiteral("KEY Ctrl+V")},
    };
    for (const Case& c : cases) {
        PasteManager::setPasteKeystroke(*settings, c.setting);
        // Each round starts with the other window in front, so every paste must switch to the
        // terminal again.
        ASSERT_TRUE(platform->windowActivation->activate(other.id));
        ASSERT_TRUE(other.waitUntilActive(*platform));
        EXPECT_TRUE(paste->copyAndPaste(c.text, target));
        EXPECT_TRUE(terminal.waitForLine(c.expectedLine)) << c.expectedLine.toStdString();
    }
}

// The user still holds Alt when the paste comes: it is let go first, and the
// program's own Ctrl+V reaches neither its push-to-talk nor anything else.
TEST_F(PasteManagerTest, ReleasesHeldModifiersAndIgnoresItsOwnKeystroke)
{
    TargetWindow terminal(QStringLiteral("Gnome-terminal"), kTerminal);
    ASSERT_TRUE(terminal.waitUntilActive(*platform));
    const PasteTarget target = paste->frontmostApp();

    HotkeyManager hotkeys(*platform->keyGrab, *platform->modifierWatch);
    // Counts presses of the ModifierFlag::command push-to-talk; it must still be 0 after the paste
    // has been typed.
    int pushToTalkDowns = 0;
    hotkeys.registerPushToTalk(
        ModifierFlag::command, [&] { ++pushToTalkDowns; }, [] {});

    // Alt_L is pressed as by the user; the helper prints a KEY line with Alt instead of PASTE if
    // the keystroke comes with Alt still down, and those KEY lines are shown on failure.
    ASSERT_TRUE(userKeys({QStringLiteral("keydown"), QStringLiteral("Alt_L")}));
    EXPECT_TRUE(paste->copyAndPaste(QStringLiteral("echo held"), target));
    const bool pasted = terminal.waitForLine(QStringLiteral("PASTE echo held"));
    // Alt is released before any check, so a failed wait cannot leave the key held for later
    // tests.
    ASSERT_TRUE(userKeys({QStringLiteral("keyup"), QStringLiteral("Alt_L")}));
    EXPECT_TRUE(pasted)
        << terminal.linesStartingWith(QStringLiteral("KEY ")).join(QLatin1Char(',')).toStdString();
    // settle gives late key events time to reach the hotkey manager before the count is read.
    settle();
    EXPECT_EQ(pushToTalkDowns, 0);
}

// A remembered window that has gone falls back to the first window of the same program,
// also when the X server has handed its id to a window of another program.
TEST_F(PasteManagerTest, GoneWindowFallsBackToTheFirstWindowWithItsName)
{
    TargetWindow older(QStringLiteral("QuillvoxNotes"), kField);
    ASSERT_TRUE(older.waitUntilActive(*platform));
    TargetWindow newer(QStringLiteral("QuillvoxNotes"), kField);
    ASSERT_TRUE(newer.waitUntilActive(*platform));
    PasteTarget gone;
    {
        // closing lives only in this block: gone records its name and id, and the window is killed
        // when the block ends.
        TargetWindow closing(QStringLiteral("QuillvoxNotes"), kField);
        ASSERT_TRUE(closing.waitUntilActive(*platform));
        gone = paste->frontmostApp();
    }
    TargetWindow other(QStringLiteral("OtherProgram"), kField);
    ASSERT_TRUE(other.waitUntilActive(*platform));

    struct Case {
        PasteTarget remembered;
        QString text;
        QString fieldAfterwards;
    };
    // The first case remembers the vanished id. The second pairs the program name with other's id,
    // as if the server had reused it. Both must land in older, whose field then reads one, then
    // onetwo.
    const std::vector<Case> cases{
        {gone, QStringLiteral("one"), QStringLiteral("one")},
        {PasteTarget{gone.appName, other.id}, QStringLiteral("two"), QStringLiteral("onetwo")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(platform->windowActivation->activate(other.id));
        ASSERT_TRUE(other.waitUntilActive(*platform));
        EXPECT_TRUE(paste->copyAndPaste(c.text, c.remembered));
        EXPECT_TRUE(older.waitForLine(QStringLiteral("TEXT ") + c.fieldAfterwards)) << c.text.toStdString();
    }
    EXPECT_TRUE(other.linesStartingWith(QStringLiteral("TEXT ")).isEmpty());
    // newer stays empty, so the fallback picks older, the first QuillvoxNotes window listed, not
    // the most recent one.
    EXPECT_TRUE(newer.linesStartingWith(QStringLiteral("TEXT ")).isEmpty());

    // No target at all: whatever is in front gets it.
    ASSERT_TRUE(platform->windowActivation->activate(other.id));
    ASSERT_TRUE(other.waitUntilActive(*platform));
    // An empty PasteTarget makes copyAndPaste type into whatever window is already in front.
    EXPECT_TRUE(paste->copyAndPaste(QStringLiteral("to the front"), PasteTarget{}));
    EXPECT_TRUE(other.waitForLine(QStringLiteral("TEXT to the front")));
}

namespace {

// An X server of the test's own, without a window manager.
class BareXServer {
public:
    BareXServer()
    {
        // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
        m_server.start(QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("+extension"), QStringLiteral("XTEST"),
                QStringLiteral("+extension"), QStringLiteral("XInputExtension")});
        // Waits up to 20 s for the display line or for Xvfb to exit; in either failure display
        // stays empty and the test reports it.
        const bool announced = QTest::qWaitFor(
            [&] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; }, 20000);
        if (announced && m_server.canReadLine())
            display = QStringLiteral(":") + QString::fromLatin1(m_server.readLine()).trimmed();
    }
    ~BareXServer()
    {
        // terminate asks Xvfb to stop, and kill follows if it is still running after 5 s.
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
    }

    QString display; // empty when no server could be started

private:
    QProcess m_server;
};

// A desktop whose window manager brings a window to the front only after being
// asked `activationChecks` times who is in front, and whose user lets go of a
// modifier only after `heldChecks` paste attempts (-1: never).
struct ScriptedDesktop {
    // Counts down on each activeWindow query once an activation has been requested; see
    // activeWindow.
    int activationChecks = 0;
    // Number of paste attempts during which a modifier is still held; -1 keeps it held forever.
    int heldChecks = 0;
    // Window 2, Other, starts in front; 0 in requested means no activation has been asked for yet.
    quint64 active = 2;
    quint64 requested = 0;
    // One entry per postPaste call, recording whether that attempt was told to post even with
    // modifiers held.
    std::vector<bool> forcedFlags; // one per paste attempt
    // The window that was in front when a paste was posted; 0 until then, which is what the timing
    // test waits on.
    quint64 postedInto = 0;

    std::unique_ptr<DesktopPlatform> platform();
};

class ScriptedWindows final : public FrontmostWindow, public WindowActivation {
public:
    explicit ScriptedWindows(ScriptedDesktop& desktop)
        : m_desktop(desktop)
    {
    }
    std::optional<DesktopWindow> activeWindow() override
    {
        // Post-decrement: with activationChecks 3 the first three queries after activate see 3, 2
        // and 1 and keep the old window, and the fourth sees 0 and switches to the requested one.
        // Later queries drive the counter negative and change nothing more.
        if (m_desktop.requested != 0 && m_desktop.activationChecks-- == 0)
            m_desktop.active = m_desktop.requested;
        // Id 1 is reported as Notes and every other id as Other, matching the fixed list from
        // windows().
        return DesktopWindow{
            m_desktop.active, m_desktop.active == 1 ? QStringLiteral("Notes") : QStringLiteral("Other")};
    }
    QList<DesktopWindow> windows() override
    {
        return {{1, QStringLiteral("Notes")}, {2, QStringLiteral("Other")}};
    }
    bool activate(quint64 windowId) override
    {
        m_desktop.requested = windowId;
        return true;
    }

private:
    ScriptedDesktop& m_desktop;
};

class ScriptedInjector final : public PasteInjector {
public:
    explicit ScriptedInjector(ScriptedDesktop& desktop)
        : m_desktop(desktop)
    {
    }
    void setClipboardText(const QString&) override { }
    PasteOutcome postPaste(PasteChord, bool evenIfModifiersHeld) override
    {
        m_desktop.forcedFlags.push_back(evenIfModifiersHeld);
        // An attempt counts as held while heldChecks is negative or the attempts so far do not
        // exceed it. With 3, attempts 1 to 3 return ModifiersHeld and the fourth posts; a forced
        // attempt posts regardless.
        const bool held = m_desktop.heldChecks < 0
            || static_cast<int>(m_desktop.forcedFlags.size()) <= m_desktop.heldChecks;
        if (held && !evenIfModifiersHeld)
            return PasteOutcome::ModifiersHeld;
        // Recording the window in front at posting time shows whether a forced paste went to a
        // window other than the target.
        m_desktop.postedInto = m_desktop.active;
        return PasteOutcome::Posted;
    }

private:
    ScriptedDesktop& m_desktop;
};

// Reports input control as available, so PasteManager goes on to schedule the keystroke.
class AvailableInputControl final : public InputControl {
public:
    bool isAvailable() const override { return true; }
    QString unavailableReason() const override { return {}; }
};

std::unique_ptr<DesktopPlatform> ScriptedDesktop::platform()
{
    // Two ScriptedWindows share this desktop's state, so an activate through windowActivation is
    // seen by frontmostWindow; the ScriptedDesktop must outlive the platform it returns.
    auto desktop = std::make_unique<DesktopPlatform>();
    desktop->frontmostWindow = std::make_unique<ScriptedWindows>(*this);
    desktop->windowActivation = std::make_unique<ScriptedWindows>(*this);
    desktop->pasteInjector = std::make_unique<ScriptedInjector>(*this);
    desktop->inputControl = std::make_unique<AvailableInputControl>();
    return desktop;
}

} // namespace

// The keystroke waits until the window asked for is in front and the user has let
// go of the modifiers, for at most a second; then it is typed anyway.
TEST(PasteManagerTiming, KeystrokeWaitsForTheTargetWindowAndForHeldModifiers)
{
    // One attempt right away plus one per recheck interval inside the wait limit, with integer
    // division dropping any remainder.
    const int maxAttempts = 1 + PasteManager::maxWaitMs / PasteManager::recheckMs;
    struct Case {
        const char* what;
        int activationChecks;
        int heldChecks;
        quint64 postedInto;
        int attempts;
        bool forced;
    };
    // With the scripts above, a slow window manager only delays the switch, so one unforced
    // attempt posts into 1. A window that never comes forward gets a single forced post into 2,
    // the window still in front. A modifier that is never released uses every attempt, and the
    // last one is forced.
    const std::vector<Case> cases{
        {"activated at once, nothing held", 0, 0, 1, 1, false},
        {"slow window manager", 3, 0, 1, 1, false},
        {"modifier let go after three checks", 0, 3, 1, 4, false},
        {"window never comes to the front", 1000000, 0, 2, 1, true},
        {"modifier never let go", 0, -1, 1, maxAttempts, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir directory;
        SettingsStore settings(directory.filePath(QStringLiteral("settings.ini")));
        ScriptedDesktop desktop;
        desktop.activationChecks = c.activationChecks;
        desktop.heldChecks = c.heldChecks;
        auto platform = desktop.platform();
        PasteManager paste(*platform, settings);

        CaptureStdout();
        EXPECT_TRUE(paste.copyAndPaste(QStringLiteral("text"), PasteTarget{QStringLiteral("Notes"), 1}));
        // The attempts run on timers, so the event loop has to turn until something is posted, for
        // up to 10 s.
        const bool posted = QTest::qWaitFor([&] { return desktop.postedInto != 0; }, 10000);
        const std::string lines = GetCapturedStdout();
        ASSERT_TRUE(posted);
        EXPECT_EQ(desktop.postedInto, c.postedInto);
        EXPECT_EQ(static_cast<int>(desktop.forcedFlags.size()), c.attempts);
        EXPECT_EQ(desktop.forcedFlags.back(), c.forced);
        // At most one attempt may be forced, and it must be the last one.
        EXPECT_EQ(std::count(desktop.forcedFlags.begin(), desktop.forcedFlags.end(), true), c.forced ? 1 : 0);
        // Even a forced paste ends with the same final log line.
        EXPECT_TRUE(lines.ends_with("[PasteManager] Ctrl+V posted\n")) << lines;
    }
}

// Without a window manager the window in front is the one with the input focus,
// and activation sets the focus itself.
TEST(PasteManagerWithoutWindowManager, ActivatesThroughTheInputFocus)
{
    BareXServer server;
    ASSERT_FALSE(server.display.isEmpty()) << "could not start a private Xvfb";
    auto platform = DesktopPlatform::createX11(server.display);
    ASSERT_NE(platform, nullptr);
    QTemporaryDir directory;
    SettingsStore settings(directory.filePath(QStringLiteral("settings.ini")));
    PasteManager::setPasteKeystroke(settings, PasteKeystrokeSetting::CtrlV); // no clipboard on that display
    PasteManager paste(*platform, settings);

    TargetWindow terminal(QStringLiteral("XTerm"), kTerminal, server.display);
    ASSERT_TRUE(terminal.waitUntilShown());
    // Waiting until the platform lists the terminal before the second window starts fixes the
    // stacking order that is checked below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform->frontmostWindow->windows().size() == 1; }, 10000));
    TargetWindow other(QStringLiteral("OtherProgram"), kField, server.display);
    ASSERT_TRUE(other.waitUntilShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform->frontmostWindow->windows().size() == 2; }, 10000));
    EXPECT_EQ(platform->frontmostWindow->windows().first().id, terminal.id); // bottom of the stack first

    // Without a window manager this activation goes through the input focus, and frontmostApp
    // follows once the focus has moved.
    ASSERT_TRUE(platform->windowActivation->activate(other.id));
    EXPECT_TRUE(QTest::qWaitFor([&] { return paste.frontmostApp().windowId == other.id; }, 10000));
    EXPECT_EQ(paste.frontmostAppName(), QStringLiteral("OtherProgram"));

    EXPECT_TRUE(
        paste.copyAndPaste(QStringLiteral("ignored"), PasteTarget{QStringLiteral("XTerm"), terminal.id}));
    EXPECT_TRUE(terminal.waitForLine(QStringLiteral("KEY Ctrl+V")));
    // The paste moved the focus back to the terminal before typing.
    EXPECT_EQ(paste.frontmostApp().windowId, terminal.id);
}

TEST(PasteManagerWithoutInputControl, LeavesTheWholeTextOnTheClipboard)
{
    QTemporaryDir directory;
    SettingsStore settings(directory.filePath(QStringLiteral("settings.ini")));
    // A platform without input control, named Wayland, so copyAndPaste only puts the text on the
    // clipboard and returns false.
    auto wayland = DesktopPlatform::createUnavailable(QStringLiteral("Wayland"));
    PasteManager paste(*wayland, settings);

    struct Case {
        QString text;
        QString logged; // the first 80 characters, never half of one
    };
    const QString thumbsUp = QStringLiteral("👍🏽"); // four UTF-16 code units, one character
    // 100 x's log as 80. With 79 x's then the emoji, the emoji is logged whole as 83 code units,
    // because cutting at 80 units would split it. Short text logs unchanged.
    const std::vector<Case> cases{
        {QString(100, QLatin1Char('x')), QString(80, QLatin1Char('x'))},
        {QString(79, QLatin1Char('x')) + thumbsUp + QStringLiteral("tail"),
            QString(79, QLatin1Char('x')) + thumbsUp},
        {QStringLiteral("short"), QStringLiteral("short")},
    };
    for (const Case& c : cases) {
        CaptureStdout();
        EXPECT_FALSE(paste.copyAndPaste(c.text, PasteTarget{}));
        // The pause confirms that nothing more is printed afterwards, as no keystroke was
        // scheduled.
        settle(300); // nothing scheduled
        EXPECT_EQ(QString::fromStdString(GetCapturedStdout()),
            QStringLiteral(
                "[PasteManager] === START PASTE ===\n"
                "[PasteManager] Text: \"%1\"\n"
                "[PasteManager] Target: nil\n"
                "[PasteManager] Input control not available — skipping paste, text is on clipboard\n")
                .arg(c.logged));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text);
    }
    // This platform names no application in front.
    EXPECT_EQ(paste.frontmostAppName(), std::nullopt);
}

TEST(PasteKeystroke, ChosenFromTheWindowClassAndTheSetting)
{
    using S = PasteKeystrokeSetting;
    struct Case {
        const char* windowClass;
        S setting;
        PasteChord chord;
    };
    // Automatic matches terminal classes regardless of case (XTerm, xterm, kitty) and falls back
    // to Ctrl+V for other or empty classes; an explicit setting overrides the class either way.
    for (const Case& c : {Case{"XTerm", S::Automatic, PasteChord::CtrlShiftV},
             Case{"xterm", S::Automatic, PasteChord::CtrlShiftV},
             Case{"kitty", S::Automatic, PasteChord::CtrlShiftV},
             Case{"firefox", S::Automatic, PasteChord::CtrlV}, Case{"", S::Automatic, PasteChord::CtrlV},
             Case{"XTerm", S::CtrlV, PasteChord::CtrlV},
             Case{"firefox", S::CtrlShiftV, PasteChord::CtrlShiftV}})
        EXPECT_EQ(PasteManager::chordFor(QString::fromLatin1(c.windowClass), c.setting), c.chord)
            << c.windowClass;

    QTemporaryDir directory;
    SettingsStore settings(directory.filePath(QStringLiteral("settings.ini")));
    // A fresh settings file reads as Automatic, each stored value reads back as set, and an
    // unrecognized stored string such as cmdV reads as Automatic.
    EXPECT_EQ(PasteManager::pasteKeystroke(settings), S::Automatic);
    for (S setting : {S::CtrlShiftV, S::CtrlV, S::Automatic}) {
        PasteManager::setPasteKeystroke(settings, setting);
        EXPECT_EQ(PasteManager::pasteKeystroke(settings), setting);
    }
    settings.setString(PasteManager::pasteKeystrokeKey, QStringLiteral("cmdV"));
    EXPECT_EQ(PasteManager::pasteKeystroke(settings), S::Automatic);
}
