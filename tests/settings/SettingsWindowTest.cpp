// The settings window on an X server of its own: opened from the tray through
// the application shell, every page in both themes (read back by content and
// saved as screenshots), the shortcut recorder driven by real key presses, and
// each setting taking effect.
#include "SettingsFakes.h"
#include "TestHubServer.h"
#include "app/AppDelegate.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "core/AppState.h"
#include "core/SettingsStore.h"
#include "input/ShortcutRegistry.h"
#include "platform/DesktopPlatform.h"
#include "shell/ShellFakes.h"
#include "ui/settings/BrandedKeyRecorder.h"
#include "ui/settings/EngineModelOperations.h"
#include "ui/settings/GeneralPageModel.h"
#include "ui/settings/ModelsPageModel.h"
#include "ui/settings/SettingsPanel.h"
#include "ui/settings/SettingsWindowModel.h"
#include "ui/settings/UpdatesPageModel.h"
#include "update/UpdaterManager.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs xdotool and waits for it to exit. It returns true only for exit status 0, so a missing tool
// or a failed send fails the caller's assertion.
bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Every visible text in the item tree below `root`.
void collectTexts(QQuickItem* item, QStringList* texts)
{
    // A hidden or fully transparent item cuts off its whole subtree, so no descendant of it is
    // collected.
    if (!item->isVisible() || item->opacity() == 0)
        return;
    const QVariant text = item->property("text");
    // Requiring a font property limits the result to items that draw text themselves. Items that
    // only carry a "text" property are skipped, as are empty texts.
    if (text.isValid() && !text.toString().isEmpty() && item->metaObject()->indexOfProperty("font") >= 0)
        *texts << text.toString();
    for (QQuickItem* child : item->childItems())
        collectTexts(child, texts);
}

// The first item named `name` in the visual tree (popups included).
QQuickItem* findVisual(QQuickItem* root, const QString& name)
{
    // Depth-first, pre-order: an item is tested before its children, and the first match in child
    // order wins.
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findVisual(child, name))
            return found;
    }
    return nullptr;
}

// A visible menu item with this text.
QQuickItem* findMenuItem(QQuickItem* root, const QString& text)
{
    // Only the match itself must be visible. The search still descends through hidden items, so a
    // menu item can be found as soon as it shows.
    if (root->isVisible() && root->inherits("QQuickMenuItem") && root->property("text").toString() == text)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findMenuItem(child, text))
            return found;
    }
    return nullptr;
}

// Each test gets a fresh temporary folder, a real X11 platform whose key grabs reach the X server,
// and fake shell parts. buildShell must run before the window can be opened or inspected.
class SettingsWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    FakePermissions permissions;
    // Owned by the AppState once buildShell moves it in. Tests keep this pointer only to read the
    // monitor counters and failure switch.
    TwoMicRecorder* recorder = nullptr;
    std::unique_ptr<AppState> state;
    std::unique_ptr<DesktopPlatform> platform;
    std::unique_ptr<ShortcutRegistry> registry;
    FakeSettingsAccount account;
    ScriptedModels models;
    FakeClock clock;
    std::unique_ptr<UpdaterManager> updater;
    // Counts key releases of the dictation shortcut delivered through the real X grab. A rising
    // count is how the tests prove a shortcut works system-wide.
    int dictationKeyUps = 0;

    // The shell around the window.
    FakeAccount shellAccount;
    FakeShortcuts shortcuts;
    FakeEscHotkey esc;
    FakeTextDelivery paste;
    FakeDictationSync sync;
    // Both are set from inside the shell's factory lambdas, so they stay null until
    // applicationDidFinishLaunching builds the tray and the window.
    FakeTray* tray = nullptr;
    SettingsPanel* panel = nullptr;
    std::unique_ptr<AppDelegate> delegate;

    // Tests may replace these two before buildShell. AppState receives the fluid factory, and the
    // settings panel receives the model operations.
    std::function<std::unique_ptr<FluidEngine>()> makeFluid
        = [] { return std::make_unique<FakeFluidEngine>(); };
    ModelOperations* modelOperations = &models;

    void SetUp() override
    {
        // Real key grabs and xdotool need an X server; anywhere else the whole suite stops here.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on its own Xvfb";
        // Keeping the settings file in the temporary folder gives every test empty settings.
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        platform = DesktopPlatform::createX11(QString());
        ASSERT_TRUE(platform);
        // The registry grabs through the real platform's key grab, not RecordingKeyGrab, so
        // shortcuts respond to XTest key presses.
        registry = std::make_unique<ShortcutRegistry>(*settings, *platform->keyGrab);
        registry->onKeyUp(ShortcutRegistry::dictation, [this] { ++dictationKeyUps; });
        // The empty feed URL is why the tray's update check later reports that no feed is set up.
        updater = std::make_unique<UpdaterManager>([] { return QUrl(); }, QVersionNumber(0, 1, 0));
        account.account
            = {QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.org"), QString(), QString()};
        // Noon on the fixed clock selects the Home greeting phrase that the page test expects.
        clock.moment = QDateTime(QDate(2025, 3, 7), QTime(12, 0));
    }

    void buildShell()
    {
        AppStateParts parts;
        auto mic = std::make_unique<TwoMicRecorder>();
        recorder = mic.get();
        parts.recorder = std::move(mic);
        parts.engine = std::make_unique<FakeWhisperEngine>();
        parts.makeFluidEngine = makeFluid;
        parts.permissions = &permissions;
        state = std::make_unique<AppState>(*settings, std::move(parts));

        ShellParts shell;
        shell.account = &shellAccount;
        shell.shortcuts = &shortcuts;
        shell.escHotkey = &esc;
        shell.paste = &paste;
        shell.sync = &sync;
        shell.permissions = &permissions;
        shell.fluidEngineSupported = [] { return true; };
        // Mirrors the tray's update action: it switches the panel to Updates first, then starts
        // the check there.
        shell.checkForUpdates = [this] {
            panel->showPage(SettingsPage::Updates);
            panel->updates().checkForUpdates();
        };
        shell.quit = [] {};
        shell.makeTray = [this] {
            auto fake = std::make_unique<FakeTray>();
            tray = fake.get();
            return fake;
        };
        shell.makeOverlay = [] { return std::make_unique<FakeOverlayWindow>(); };
        // The shell calls this when it first needs the window; it fills the panel with the
        // fixture's state, registry, fakes and autostart folder.
        shell.makeSettings = [this](const ShortcutChanged& changed) {
            SettingsPanel::Parts p;
            p.state = state.get();
            p.settings = settings.get();
            p.registry = registry.get();
            p.account = &account;
            p.permissions = &permissions;
            p.models = modelOperations;
            p.updater = updater.get();
            p.clock = &clock;
            p.autostart = AutostartEntry(
                dir.filePath(QStringLiteral("autostart")), QStringLiteral("/usr/bin/quillvox"));
            p.version = QStringLiteral("0.1.0");
            p.build = QStringLiteral("7");
            p.onShortcutChanged = changed;
            auto window = std::make_unique<SettingsPanel>(std::move(p));
            panel = window.get();
            return window;
        };
        shell.makeOnboarding = [](const std::function<void()>&, const ShortcutChanged&) {
            return std::make_unique<FakeOnboardingWindow>();
        };
        // Static, so the one flag is shared by every test in this binary.
        static bool logShown = false;
        shell.makeLogWindow = [] { return std::make_unique<FakeLogWindow>(&logShown); };
        delegate = std::make_unique<AppDelegate>(*state, *settings, std::move(shell));
        shellAccount.signedIn = true;
        // A signed-in account plus a completed onboarding version makes launch show the settings
        // window rather than onboarding. The assertion below waits up to 5 s for that.
        settings->setInteger(SettingsStore::Keys::onboardingCompletedVersion, 3);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel && panel->isVisible(); }, 5000))
            << "a signed-in, onboarded launch shows the window";
        // Hidden again, so each test opens the window through the tray as a user would.
        panel->hide();
    }

    void TearDown() override
    {
        // The delegate was built from *state, so it is reset before the state.
        delegate.reset();
        state.reset();
    }

    // Opens the window from the tray, the way a user does.
    void openFromTray()
    {
        // Waiting for the window to be active as well as exposed matters because xdotool keys go
        // to whichever window has focus.
        ASSERT_TRUE(tray);
        tray->leftClick();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel->window()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel->window()));
    }

    QQuickItem* item(const QString& name) { return findVisual(panel->window().contentItem(), name); }

    void click(QQuickItem* target)
    {
        ASSERT_TRUE(target);
        // Clicks the target's centre, mapped into window coordinates. The 50 ms wait lets the
        // click be handled before the caller checks results.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&panel->window(), Qt::LeftButton, {}, centre.toPoint());
        QTest::qWait(50);
    }

    void goTo(const QString& page)
    {
        // Sidebar buttons are named "sidebar_" plus the page label. The 150 ms wait lets the page
        // switch settle before texts or pixels are read.
        click(item(QStringLiteral("sidebar_") + page));
        ASSERT_EQ(panel->shell().selectedPage(), page);
        QTest::qWait(150);
    }

    QStringList texts()
    {
        QStringList all;
        collectTexts(panel->window().contentItem(), &all);
        return all;
    }

    // The screenshot of the window, saved when QUILLVOX_SCREENSHOT_DIR is set.
    QImage screenshot(const QString& name)
    {
        // Lets pending repaints land so the grab shows the current state.
        QTest::qWait(150);
        const QImage image = panel->window().grabWindow();
        const QByteArray folder = qgetenv("QUILLVOX_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            image.save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
        return image;
    }

    // Types a key combination with XTest into whatever has the keyboard focus.
    void pressKeys(const QString& keys)
    {
        // xdotool sends through XTest, so the keys pass the X server's grabs just as real typing
        // does. Keys are 40 ms apart, and 250 ms is left for delivery.
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys}));
        QTest::qWait(250);
    }
};

struct PageExpectation {
    const char* page;
    QStringList mustShow;
};

// Fills the counters, last transcription, installed model and permissions first, then checks every
// page in light and then dark for its texts and colours. It finishes with a scripted download on
// Models and the input-control hint on Privacy.
TEST_F(SettingsWindowTest, EveryPageInBothThemesShowsWhatItMust)
{
    buildShell();
    // 100 words over 90 s is the 66.7, shown as "67", that Home must show as average speed.
    settings->setInteger(SettingsStore::Keys::wordsToday, 42);
    settings->setInteger(SettingsStore::Keys::totalDictations, 12);
    settings->setInteger(SettingsStore::Keys::totalWords, 100);
    settings->setReal(SettingsStore::Keys::totalDurationSeconds, 90.0);
    settings->setInteger(SettingsStore::Keys::streakDays, 3);
    state->setLastTranscription(QStringLiteral("Meet me at the station at noon."));
    models.installed = {QStringLiteral("parakeet")};
    state->setSelectedModel(QStringLiteral("parakeet"));
    state->setIsModelLoaded(true);
    state->setLoadedModelName(QStringLiteral("parakeet"));
    // Microphone granted and input control not, so Privacy shows one "Granted" row and one row
    // offering "Grant".
    permissions.microphone = PermissionProbe::Authorized;
    permissions.inputControl = false;
    openFromTray();

    const QList<PageExpectation> pages{
        {"Home",
            {"Hey Ada, we're all ears. Use", "Alt", "Space", "42", "67", "wpm", "avg speed", "streak", "12",
                "Just now", "Meet me at the station at noon.", "Recent"}},
        {"General",
            {"General", "Shortcuts", "Dictation", "Alt + Space", "Push to Talk", "Right Ctrl",
                "Hold a key to record, release to stop", "Microphone", "System Default", "Mic Level",
                "Check your microphone input", "Test", "Language", "Auto-detect", "Launch at login",
                "Start Quillvox automatically when you log in", "Show tray icon"}},
        {"Models",
            {"Models", "Speech Engine", "Parakeet", "ACTIVE", "Qwen3-ASR", "Download", "Status",
                "Ready — parakeet", "Reload"}},
        {"Privacy & Data",
            {"Privacy & Data", "Private by Design", "Permissions", "Microphone", "Granted", "Input control",
                "Required for global shortcuts & auto-paste", "Grant", "Reset"}},
        {"Updates",
            {"Updates", "Quillvox v0.1.0", "Build 7 · You're up to date", "Check for Updates",
                "Version History", "v1.4.0", "v1.0.0", "Initial release"}},
    };
    const ThemeColors light = SettingsTheme::colors(SettingsTheme::Kind::Light);
    const ThemeColors dark = SettingsTheme::colors(SettingsTheme::Kind::Dark);
    for (const bool isDark : {false, true}) {
        // The theme is toggled only when it differs from the target, so the loop works whatever
        // theme the window opens in.
        if (isDark != panel->shell().isDark())
            click(item(QStringLiteral("themeToggle")));
        ASSERT_EQ(panel->shell().isDark(), isDark);
        if (isDark) {
            EXPECT_EQ(settings->string(SettingsStore::Keys::settingsTheme), QStringLiteral("dark"));
        }
        for (const PageExpectation& expected : pages) {
            const QString page = QString::fromUtf8(expected.page);
            goTo(page);
            const QStringList shown = texts();
            for (const QString& text : expected.mustShow)
                EXPECT_TRUE(shown.contains(text))
                    << page.toStdString() << " lacks \"" << text.toStdString() << "\"";
            // Removing " & data" gives the privacy page the file names settings-privacy-light and
            // settings-privacy-dark.
            QString file = QStringLiteral("settings-%1-%2")
                               .arg(page.toLower().remove(QStringLiteral(" & data")),
                                   isDark ? QStringLiteral("dark") : QStringLiteral("light"));
            const QImage image = screenshot(file);
            // The page area and the sidebar are painted in the theme's colours.
            const ThemeColors& colours = isDark ? dark : light;
            // The pixel 4 px in from the bottom-right corner must match the background exactly.
            // The sidebar sample at x = 100, 60 px below the middle, only needs lightness within
            // 20 of it.
            EXPECT_EQ(QColor(image.pixel(image.width() - 4, image.height() - 4)).name(), colours.bg.name())
                << file.toStdString();
            const QColor sidebar = image.pixel(100, image.height() / 2 + 60);
            EXPECT_LT(std::abs(sidebar.lightness() - colours.bg.lightness()), 20) << file.toStdString();
            // If both themes shared one background, this check and the exact match above could not
            // both pass.
            EXPECT_NE(QColor(image.pixel(image.width() - 4, image.height() - 4)).name(),
                (isDark ? light : dark).bg.name());
        }
    }
    // Models: a download in progress shows its share, rate and status; the other
    // rows' actions wait for it.
    click(item(QStringLiteral("themeToggle")));
    // The loop ends in dark, so the click above returns to light, matching the "-light" screenshot
    // name.
    goTo(QStringLiteral("Models"));
    // The click reaches ScriptedModels::download, which only records the id and keeps the
    // callbacks. Nothing advances until the test calls progress or finish.
    click(findVisual(item(QStringLiteral("modelRow_qwen3")), QStringLiteral("downloadButton")));
    ASSERT_EQ(models.downloads, QStringList{QStringLiteral("qwen3")});
    // Two progress reports 700 ms apart come before the row's text is read. That text must end
    // with a MB/s rate and the truncated 42%.
    models.progress(0.1);
    QTest::qWait(700);
    models.progress(0.42);
    QTest::qWait(100);
    const QStringList downloading = texts();
    EXPECT_TRUE(downloading.contains(QStringLiteral("Downloading qwen3… 42%")));
    const QString percent = findVisual(item(QStringLiteral("modelRow_qwen3")), QStringLiteral("rowPercent"))
                                ->property("text")
                                .toString();
    EXPECT_TRUE(percent.endsWith(QStringLiteral(" MB/s · 42%"))) << percent.toStdString();
    EXPECT_FALSE(downloading.contains(QStringLiteral("Reload")));
    screenshot(QStringLiteral("settings-models-downloading-light"));
    // With no failure, finish() marks the id installed and runs the completion. The status must
    // turn ready for that model within 2 s.
    models.finish();
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts().contains(QStringLiteral("Ready — qwen3")); }, 2000));

    // Privacy: input control missing shows its state and the reason.
    goTo(QStringLiteral("Privacy & Data"));
    EXPECT_TRUE(
        texts().contains(QStringLiteral("Voice is transcribed 100% on-device. Your audio and transcriptions "
                                        "never leave your computer. Only anonymous usage stats (word count, "
                                        "duration) are synced.")));
    click(item(QStringLiteral("inputControlPermission"))
              ->findChild<QQuickItem*>(QStringLiteral("grantButton")));
    // The texts are joined, so the phrase may sit anywhere inside a longer text.
    EXPECT_TRUE(texts().join(' ').contains(QStringLiteral("X11 session")));
}

// Drives the shortcut recorder with XTest presses: a rejected combination, a reserved one, an
// Escape cancel, then a good combination. Each time it checks, through dictationKeyUps, which
// shortcut the X server actually delivers.
TEST_F(SettingsWindowTest, RecorderTakesRealKeyPressesAndTheNewShortcutIsGrabbed)
{
    buildShell();
    openFromTray();
    goTo(QStringLiteral("General"));
    QQuickItem* field = item(QStringLiteral("recorderField"));
    QQuickItem* fieldText = item(QStringLiteral("recorderText"));
    ASSERT_TRUE(field && fieldText);
    EXPECT_EQ(fieldText->property("text").toString(), QStringLiteral("Alt + Space"));

    // The stored shortcut works system-wide before recording.
    pressKeys(QStringLiteral("alt+space"));
    // The first release through the real grab, before the recorder is touched.
    EXPECT_EQ(dictationKeyUps, 1);

    // Rejected: Shift alone is not a modifier; the alert says why; nothing changes.
    click(field);
    ASSERT_TRUE(panel->recorder().isRecording());
    EXPECT_EQ(fieldText->property("text").toString(), QStringLiteral("Type shortcut…"));
    // Shift and A together are rejected; recording stops at once, and the alert carries the
    // reason.
    pressKeys(QStringLiteral("shift+a"));
    EXPECT_FALSE(panel->recorder().isRecording());
    EXPECT_TRUE(panel->recorder().showAlert());
    EXPECT_TRUE(texts().contains(QStringLiteral("Can't use this shortcut")));
    screenshot(QStringLiteral("settings-general-recorder-alert-light"));
    click(item(QStringLiteral("alertOk")));
    EXPECT_FALSE(panel->recorder().showAlert());

    // Reserved by the system.
    click(field);
    pressKeys(QStringLiteral("ctrl+q"));
    EXPECT_EQ(panel->recorder().alertMessage(), QStringLiteral("This shortcut is reserved by the system."));
    panel->recorder().dismissAlert();

    // Escape while recording: nothing stored, no alert, the old shortcut grabbed again.
    click(field);
    // Escape cancels without storing or alerting. The count reaching 2 on the next Alt+Space shows
    // the previous grab is active again.
    pressKeys(QStringLiteral("Escape"));
    EXPECT_FALSE(panel->recorder().isRecording());
    EXPECT_FALSE(panel->recorder().showAlert());
    pressKeys(QStringLiteral("alt+space"));
    EXPECT_EQ(dictationKeyUps, 2);

    // Live keys while modifiers are held, then a good combination is stored and grabbed.
    click(field);
    // Holding modifiers with keydown lets the field show them live, before any ordinary key
    // arrives. The display lists Shift before Ctrl even though Ctrl went down first.
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")}));
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("shift")}));
    QTest::qWait(250);
    EXPECT_EQ(fieldText->property("text").toString(), QStringLiteral("Shift + Ctrl"));
    screenshot(QStringLiteral("settings-general-recording-light"));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("k")}));
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("shift")}));
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")}));
    QTest::qWait(250);
    EXPECT_FALSE(panel->recorder().isRecording());
    EXPECT_EQ(fieldText->property("text").toString(), QStringLiteral("Shift + Ctrl + K"));
    // The registry's stored form of the new combination. The presses that follow prove it works
    // rather than relying on the string.
    EXPECT_EQ(settings->string(ShortcutRegistry::settingsKey(ShortcutRegistry::dictation)),
        QStringLiteral("768 40"));

    pressKeys(QStringLiteral("alt+space"));
    // No rise in the count: the old combination no longer reaches the registry.
    EXPECT_EQ(dictationKeyUps, 2) << "the old shortcut is released";
    pressKeys(QStringLiteral("ctrl+shift+k"));
    EXPECT_EQ(dictationKeyUps, 3) << "the new shortcut is grabbed";
    goTo(QStringLiteral("Home"));
    const QStringList home = texts();
    // Home splits the shortcut into its parts, so the modifier and the key appear as separate
    // texts.
    EXPECT_TRUE(home.contains(QStringLiteral("Shift")) && home.contains(QStringLiteral("K")));
}

// A key grab held by another X client shows up as an explanation beside the recorded shortcut.
TEST_F(SettingsWindowTest, AGrabAnotherProgramHoldsIsShownBesideTheShortcut)
{
    buildShell();
    // Another client holds Super+J: our grab of it fails.
    auto other = DesktopPlatform::createX11(QString());
    ASSERT_TRUE(other);
    const GrabResult held = other->keyGrab->grab({Qt::Key_J, ModifierFlag::control}, [](KeyAction) {});
    ASSERT_TRUE(held.ok());
    openFromTray();
    goTo(QStringLiteral("General"));
    // The other client's grab takes Super+J before any window sees it, so it
    // reaches the recorder as our window would deliver it.
    panel->recorder().startRecording();
    // The key event is fed straight to the recorder, because the other client's grab would swallow
    // an XTest press.
    panel->recorder().keyPressed(Qt::Key_J, Qt::MetaModifier);
    EXPECT_EQ(panel->recorder().display(), QStringLiteral("Super + J"));
    // The problem text appears after the grab attempt, so it is polled for up to 2 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return item(QStringLiteral("grabProblem"))->isVisible(); }, 2000));
    EXPECT_EQ(item(QStringLiteral("grabProblem"))->property("text").toString(),
        QStringLiteral("This shortcut does not work right now: Super + J is already used by another program. "
                       "Record another one."));
    screenshot(QStringLiteral("settings-general-grab-conflict-light"));
}

TEST_F(SettingsWindowTest, EverySettingTakesEffect)
{
    buildShell();
    openFromTray();

    // Theme: the switch writes the setting and the window repaints.
    const QColor before = panel->window().grabWindow().pixel(830, 570);
    click(item(QStringLiteral("themeToggle")));
    EXPECT_EQ(settings->string(SettingsStore::Keys::settingsTheme), QStringLiteral("dark"));
    QTest::qWait(150);
    EXPECT_NE(QColor(panel->window().grabWindow().pixel(830, 570)), before);

    // Microphone: chosen from the menu; the level test starts and follows it.
    goTo(QStringLiteral("General"));
    click(item(QStringLiteral("microphoneChange")));
    QQuickItem* usb = nullptr;
    // The menu is created when opened, so its item is polled for up to 3 s, and the menu gets 300
    // ms more to finish opening.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (usb = findMenuItem(panel->window().contentItem(), QStringLiteral("USB Microphone"))); },
        3000));
    QTest::qWait(300); // the menu's opening transition
    click(usb);
    EXPECT_EQ(state->selectedInputDevice(), QStringLiteral("usb-mic"));
    EXPECT_TRUE(texts().contains(QStringLiteral("USB Microphone")));
    click(item(QStringLiteral("micTestButton")));
    EXPECT_TRUE(panel->general().testing());
    // Exactly one TwoMicRecorder::startMonitoring call: the test button started monitoring once.
    EXPECT_EQ(recorder->monitorStarts, 1);
    // A level pushed into the state must reach the general page model within 150 ms.
    state->setAudioLevels({0.7f});
    QTest::qWait(150);
    EXPECT_NEAR(panel->general().level(), 0.7, 1e-6);
    screenshot(QStringLiteral("settings-general-mic-test-dark"));

    // Language.
    panel->general().selectLanguage(QStringLiteral("de"));
    // Selecting the "de" code must show its language name on the page.
    EXPECT_TRUE(texts().contains(QStringLiteral("German")));

    // Launch at login: a real autostart entry appears and goes.
    const QString entry = dir.filePath(QStringLiteral("autostart/quillvox.desktop"));
    // The first click writes a desktop entry into the fixture's autostart folder, whose Exec line
    // is the path given to AutostartEntry. The second click deletes it.
    click(item(QStringLiteral("launchAtLoginSwitch")));
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=/usr/bin/quillvox\n"));
    click(item(QStringLiteral("launchAtLoginSwitch")));
    EXPECT_FALSE(QFile::exists(entry));

    // Push-to-talk: Alt is refused while dictation uses Alt + Space; None is taken
    // and the shell drops the push-to-talk watch.
    const int registrationsBefore = shortcuts.pttRegistrations;
    // Opens the push-to-talk picker, polls up to 3 s for the menu item with this exact label, and
    // waits 300 ms for the menu before clicking.
    auto choosePushToTalk = [&](const QString& label) {
        click(item(QStringLiteral("pttPickerButton")));
        QQuickItem* choice = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (choice = findMenuItem(panel->window().contentItem(), label)); }, 3000));
        QTest::qWait(300);
        click(choice);
    };
    // Alt is refused because the dictation shortcut already holds Alt, so an alert opens and the
    // stored choice is kept.
    choosePushToTalk(QStringLiteral("○ Alt"));
    EXPECT_TRUE(panel->picker().showAlert());
    EXPECT_TRUE(
        texts().contains(QStringLiteral("Dictation already uses Alt. Change the dictation shortcut first.")));
    click(item(QStringLiteral("alertOk")));
    choosePushToTalk(QStringLiteral("○ None"));
    EXPECT_EQ(settings->string(SettingsStore::Keys::pttModifier), QStringLiteral("none"));
    // Choosing None clears the shell's mask; the General page then shows "Not set".
    EXPECT_FALSE(shortcuts.pttMask.has_value());
    EXPECT_TRUE(texts().contains(QStringLiteral("Not set")));
    choosePushToTalk(QStringLiteral("○ Right Ctrl"));
    EXPECT_EQ(shortcuts.pttRegistrations, registrationsBefore + 1);
    EXPECT_EQ(shortcuts.pttMask.value_or(0), ModifierFlag::function);

    // Leaving the page ends the microphone test.
    goTo(QStringLiteral("Home"));
    EXPECT_FALSE(panel->general().testing());

    // The window comes back where the user left it.
    panel->window().setPosition(120, 90);
    QTest::qWait(100);
    panel->hide();
    tray->leftClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel->window()));
    EXPECT_EQ(panel->window().position(), QPoint(120, 90));
    EXPECT_EQ(panel->shell().selectedPage(), QStringLiteral("Home"));
}

TEST_F(SettingsWindowTest, ErrorsSignOutAndTheTrayUpdateCheck)
{
    buildShell();
    openFromTray();
    state->setError(QStringLiteral("Model still loading..."));
    QTest::qWait(100);
    EXPECT_TRUE(item(QStringLiteral("errorBanner"))->isVisible());
    EXPECT_TRUE(texts().contains(QStringLiteral("Model still loading...")));
    // Dismissing clears the error in the state, not only the banner.
    click(item(QStringLiteral("errorDismiss")));
    EXPECT_TRUE(state->error().isEmpty());

    // Account: the menu shows the e-mail; Sign Out reaches the account.
    EXPECT_TRUE(texts().contains(QStringLiteral("Ada Lovelace")));
    click(item(QStringLiteral("accountButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts().contains(QStringLiteral("ada@example.org")); }, 2000));
    screenshot(QStringLiteral("settings-account-menu-light"));
    // Gives the account menu 300 ms to settle before Sign Out is clicked.
    QTest::qWait(300);
    click(item(QStringLiteral("signOutButton")));
    EXPECT_EQ(account.signOuts, 1);

    // The pill's gear asks for the Privacy page through the state; the window follows.
    state->setOpenSettingsToPrivacy(true);
    EXPECT_EQ(panel->shell().selectedPage(), QStringLiteral("Privacy & Data"));

    // The tray's "Check for Updates..." shows the Updates page with the outcome.
    panel->hide();
    // The tray's action runs shell.checkForUpdates from buildShell, which shows Updates before
    // starting the check.
    tray->checkForUpdates();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel->window()));
    EXPECT_EQ(panel->shell().selectedPage(), QStringLiteral("Updates"));
    // The check is allowed 5 s to end. With the empty feed URL from SetUp it reports that no feed
    // is set up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updater->isChecking(); }, 5000));
    EXPECT_TRUE(texts().contains(QStringLiteral("No update feed is set up for this build")));
}

// A model really downloaded from a hub on 127.0.0.1 by the Parakeet engine, then
// active, from the Models page.
TEST_F(SettingsWindowTest, ModelsPageDownloadsAModelAndMakesItActive)
{
    // The generated model archive must be named by this variable; otherwise the test fails here
    // rather than reaching the network.
    const QByteArray generated = qgetenv("QUILLVOX_PARAKEET_GENERATED");
    ASSERT_FALSE(generated.isEmpty()) << "the test needs the generated Parakeet model";
    QFile nemo(QDir(QString::fromLocal8Bit(generated)).filePath(QStringLiteral("small.nemo")));
    ASSERT_TRUE(nemo.open(QIODevice::ReadOnly)) << nemo.fileName().toStdString();
    // The local hub serves the archive under the engine's repository and file name, and the engine
    // is pointed at it through hubLocation.
    TestHubServer hub;
    hub.addFile(FluidTranscriptionEngine::parakeetRepository, FluidTranscriptionEngine::parakeetArchiveName,
        {nemo.readAll(), {}, {}});
    const QString cache = dir.filePath(QStringLiteral("parakeet"));
    // Replaced before buildShell, so the AppState built there gets a real engine. That engine
    // keeps its model folder inside the test's temporary folder.
    makeFluid = [&hub, cache] {
        FluidTranscriptionEngine::Options options;
        options.parakeetFolder = cache;
        options.hubLocation = [&hub] {
            return download::HubLocation{hub.endpoint(), FluidTranscriptionEngine::parakeetRepository};
        };
        return std::make_unique<FluidTranscriptionEngine>(options);
    };
    std::unique_ptr<EngineModelOperations> engines;
    modelOperations = nullptr;
    // The operations need the state, which the shell builds: make them on first use.
    class Deferred : public ModelOperations {
    public:
        // Every call is forwarded to target(), which creates the real operations on first use.
        std::function<ModelOperations&()> target;
        QList<WhisperModelInfo> catalog() const override { return target().catalog(); }
        bool canRun(const QString& id) const override { return target().canRun(id); }
        bool isInstalled(const QString& id) const override { return target().isInstalled(id); }
        void download(const QString& id, EngineProgress p, EngineCompletion d) override
        {
            target().download(id, std::move(p), std::move(d));
        }
        void load(const QString& id, EngineCompletion d) override { target().load(id, std::move(d)); }
        bool remove(const QString& id, QString* e) override { return target().remove(id, e); }
    } deferred;
    // EngineModelOperations needs *state, which exists only after buildShell. Building it inside
    // target() delays construction until the panel first calls an operation.
    deferred.target = [&]() -> ModelOperations& {
        if (!engines)
            engines = std::make_unique<EngineModelOperations>(
                *state, [] { return true; },
                EngineModelOperations::Folders{dir.filePath(QStringLiteral("whisper")), cache});
        return *engines;
    };
    modelOperations = &deferred;
    // Another model is selected at start, so the downloaded one becoming selected and active is a
    // visible change.
    settings->setString(SettingsStore::Keys::selectedModel, QStringLiteral("qwen3"));
    buildShell();
    openFromTray();
    goTo(QStringLiteral("Models"));
    QQuickItem* row = item(QStringLiteral("modelRow_parakeet"));
    ASSERT_TRUE(row);
    QQuickItem* download = row->findChild<QQuickItem*>(QStringLiteral("downloadButton"));
    ASSERT_TRUE(download && download->isVisible());
    click(download);
    // Right after the click the state names the model being downloaded.
    EXPECT_EQ(state->downloadingModelId(), QStringLiteral("parakeet"));
    // Download and load get up to 240 s. An empty download id only means the work ended, so the
    // error is checked next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->downloadingModelId().isEmpty(); }, 240000));
    QTest::qWait(100);
    EXPECT_TRUE(state->error().isEmpty()) << state->error().toStdString();
    // Completion makes the downloaded model the selected one and loads it into the fluid engine.
    EXPECT_EQ(state->selectedModel(), QStringLiteral("parakeet"));
    EXPECT_TRUE(state->isModelLoaded());
    EXPECT_TRUE(state->fluidEngine().isLoaded());
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains(QStringLiteral("ACTIVE")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Ready — parakeet")));
    // The rows are drawn anew from the state: look the row up again.
    QQuickItem* activeCheck
        = findVisual(item(QStringLiteral("modelRow_parakeet")), QStringLiteral("activeCheck"));
    ASSERT_TRUE(activeCheck);
    EXPECT_TRUE(activeCheck->isVisible());
    screenshot(QStringLiteral("settings-models-downloaded-light"));
}

} // namespace
