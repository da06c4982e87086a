// The application shell's lifecycle over fakes: the launch sequence and its
// decision, the tray's left-click rule, reopen, sign-out, model loading and the
// shortcuts bound to the dictation controller.
#include "app/AppDelegate.h"

#include "app/DictationController.h"
#include "core/AppState.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "shell/ShellFakes.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Records every name passed to loadModel and completes before returning with whatever loadFailure
// holds, so a test decides the outcome of the launch's model load before launching.
class LoadableWhisper : public FakeWhisperEngine {
public:
    // Left empty, every load reports success; set it to an AppError before launch to make the load
    // fail with that error.
    std::optional<AppError> loadFailure;
    QStringList loads;
    // done runs inside this call, so the state learns the result before loadModel returns, with no
    // event-loop turn in between.
    void loadModel(const QString& name, EngineCompletion done) override
    {
        loads << name;
        done(loadFailure);
    }
};

// Runs pending events first so that entries still queued in the event loop are counted; then keeps
// the messages tagged "App" in the order they were logged.
QStringList appMessages()
{
    QCoreApplication::processEvents();
    QStringList messages;
    for (const LogEntry& entry : LogManager::shared().entries()) {
        if (entry.tag == QLatin1String("App"))
            messages << entry.message;
    }
    return messages;
}

// True when `expected` appear in `lines` in this order (other lines may lie between).
bool inOrder(const QStringList& lines, const QStringList& expected)
{
    // at indexes the next expected line still to find, and each line can only match that one; for
    // expected {A,B} and lines {B,A,B}, the first B is skipped, A moves at to 1, the last B moves
    // it to 2, so the result is true.
    qsizetype at = 0;
    for (const QString& line : lines) {
        if (at < expected.size() && line == expected[at])
            ++at;
    }
    // An empty expected list always passes, since at starts at 0.
    return at == expected.size();
}

// Each test gets fresh collaborators; the factories in shellParts keep raw pointers to the tray
// and windows the delegate builds, so a test can inspect objects the delegate owns.
class DelegateTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Created in SetUp inside the temporary directory, so every test starts without stored
    // settings.
    std::unique_ptr<SettingsStore> settings;
    FakePermissions permissions;
    // Set by makeState and pointing into objects that AppState owns; they are only valid while
    // that state lives.
    FakeRecorder* recorder = nullptr;
    LoadableWhisper* whisper = nullptr;
    // Stays null until AppState asks makeFluidEngine for an engine, which is why several tests
    // check it is still null to show no fluid engine was built.
    FakeFluidEngine* fluid = nullptr;
    std::unique_ptr<AppState> state;

    FakeAccount account;
    FakeShortcuts shortcuts;
    FakeEscHotkey esc;
    FakeTextDelivery paste;
    FakeDictationSync sync;
    // Counters bumped by the quit, update and console callbacks handed over in shellParts.
    int quits = 0;
    int updateChecks = 0;
    int consoleToggles = 0;
    // Its address goes to each FakeLogWindow the delegate makes.
    bool logWindowShown = false;
    bool logWindowShownBeforeLaunchLine = false;

    // Each factory call overwrites these, so they point at the most recently made object.
    FakeTray* tray = nullptr;
    FakeOverlayWindow* overlay = nullptr;
    FakeSettingsWindow* settingsWindow = nullptr;
    // The callback the delegate passed to makeSettings; calling it plays a shortcut change coming
    // from the settings window.
    ShortcutChanged settingsShortcutChanged;
    // Holds every onboarding window ever made, in order, so a size of 2 means a second window was
    // built rather than the first one reused.
    std::vector<FakeOnboardingWindow*> onboardings;
    // The completion callback from the latest makeOnboarding call.
    std::function<void()> onboardingComplete;
    std::unique_ptr<AppDelegate> delegate;

    // The log is a shared singleton, so it is cleared and drained here to keep an earlier test's
    // messages out of appMessages.
    void SetUp() override
    {
        LogManager::shared().clear();
        QCoreApplication::processEvents();
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    }

    // Destroys the delegate before the AppState it was constructed on.
    void TearDown() override
    {
        delegate.reset();
        state.reset();
    }

    // Keeps raw pointers before the unique_ptrs move into the parts; the fluid engine is built
    // later, only when AppState runs the factory, which refreshes fluid each time.
    void makeState()
    {
        AppStateParts parts;
        auto rec = std::make_unique<FakeRecorder>();
        auto eng = std::make_unique<LoadableWhisper>();
        recorder = rec.get();
        whisper = eng.get();
        parts.recorder = std::move(rec);
        parts.engine = std::move(eng);
        parts.makeFluidEngine = [this] {
            auto engine = std::make_unique<FakeFluidEngine>();
            fluid = engine.get();
            return engine;
        };
        // The same FakePermissions goes into the shell parts too, so one setting in a test is seen
        // by both.
        parts.permissions = &permissions;
        state = std::make_unique<AppState>(*settings, std::move(parts));
    }

    // Can be called and then edited before use, as the unsupported-engine test does to replace one
    // part.
    ShellParts shellParts()
    {
        ShellParts parts;
        parts.account = &account;
        parts.shortcuts = &shortcuts;
        parts.escHotkey = &esc;
        parts.paste = &paste;
        parts.sync = &sync;
        parts.permissions = &permissions;
        // True by default, so a selected fluid model is loaded at launch unless a test overrides
        // this.
        parts.fluidEngineSupported = [] { return true; };
        parts.checkForUpdates = [this] { ++updateChecks; };
        parts.toggleDebugConsole = [this] { ++consoleToggles; };
        parts.quit = [this] { ++quits; };
        parts.makeTray = [this] {
            auto made = std::make_unique<FakeTray>();
            tray = made.get();
            return made;
        };
        parts.makeOverlay = [this] {
            auto made = std::make_unique<FakeOverlayWindow>();
            overlay = made.get();
            return made;
        };
        // Keeps the change callback so tests can fire it later through settingsShortcutChanged.
        parts.makeSettings = [this](ShortcutChanged changed) {
            settingsShortcutChanged = std::move(changed);
            auto made = std::make_unique<FakeSettingsWindow>();
            settingsWindow = made.get();
            return made;
        };
        // The second ShortcutChanged argument is ignored here; only the completion callback is
        // kept.
        parts.makeOnboarding = [this](std::function<void()> complete, ShortcutChanged) {
            onboardingComplete = std::move(complete);
            auto made = std::make_unique<FakeOnboardingWindow>();
            onboardings.push_back(made.get());
            return made;
        };
        parts.makeLogWindow = [this] { return std::make_unique<FakeLogWindow>(&logWindowShown); };
        parts.bundleId = QStringLiteral("com.quillvox.Test");
        return parts;
    }

    // Launches and waits for the launch decision.
    void launch(bool signedIn, qint64 onboardingVersion)
    {
        account.signedIn = signedIn;
        settings->setInteger(SettingsStore::Keys::onboardingCompletedVersion, onboardingVersion);
        if (!state)
            makeState();
        delegate = std::make_unique<AppDelegate>(*state, *settings, shellParts());
        // The spy is made before the call so an emission during the wait below is caught; the test
        // fails if none comes within 5 s.
        QSignalSpy decided(delegate.get(), &AppDelegate::launchDecided);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(decided.wait(5000));
    }

    // Signed in with completed version 3, which the decision cases show is enough for the main
    // application.
    void launchMain() { launch(true, 3); }
};

struct DecisionCase {
    bool signedIn;
    qint64 onboardingVersion;
    bool expectMain;
};

class LaunchDecision : public DelegateTest, public ::testing::WithParamInterface<DecisionCase> { };

// The account is restored exactly once either way; only the main path shows the overlay, opens the
// settings once, pulls the account once and loads a model.
TEST_P(LaunchDecision, OnboardingOrMainApplication)
{
    const DecisionCase c = GetParam();
    launch(c.signedIn, c.onboardingVersion);

    EXPECT_EQ(account.restores, 1);
    if (c.expectMain) {
        EXPECT_TRUE(onboardings.empty());
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_EQ(settingsWindow->toggles, 1);
        EXPECT_EQ(account.pulls, 1);
        EXPECT_TRUE(state->isModelLoaded());
        // No model was selected here, so this is the name the state loads on its own.
        EXPECT_EQ(state->loadedModelName(), QStringLiteral("parakeet"));
    } else {
        ASSERT_EQ(onboardings.size(), 1u);
        EXPECT_TRUE(onboardings[0]->isVisible());
        EXPECT_FALSE(overlay->isVisible());
        EXPECT_EQ(settingsWindow->toggles, 0);
        EXPECT_EQ(account.pulls, 0);
        EXPECT_FALSE(state->isModelLoaded());
        // The message begins with a space, and contains matches it exactly.
        EXPECT_TRUE(appMessages().contains(QStringLiteral(" Showing onboarding")));
    }
}

// Of these six cases, only signed in with version 3 or 7 reaches the main application; version 2,
// or any signed-out case, shows onboarding.
INSTANTIATE_TEST_SUITE_P(SignedInTimesOnboardingVersion, LaunchDecision,
    ::testing::Values(DecisionCase{false, 0, false}, DecisionCase{false, 3, false},
        DecisionCase{true, 0, false}, DecisionCase{true, 2, false}, DecisionCase{true, 3, true},
        DecisionCase{true, 7, true}));

TEST_F(DelegateTest, LaunchSequenceLogsInOrderAndReportsPermissions)
{
    // Input control granted and microphone denied, to check how each is reported in the permission
    // lines.
    permissions.inputControl = true;
    permissions.microphone = PermissionProbe::Denied;
    // A stored onboarding step must be removed by the launch.
    settings->setString(SettingsStore::Keys::onboardingStep, QStringLiteral("4"));
    launch(false, 0);

    EXPECT_TRUE(logWindowShown);
    EXPECT_TRUE(tray->installed);
    // The recorder has been pointed at this AppState.
    EXPECT_EQ(recorder->state, state.get());
    // The input-control grant is what the state reports as accessibility.
    EXPECT_TRUE(state->isAccessibilityEnabled());
    EXPECT_FALSE(settings->contains(SettingsStore::Keys::onboardingStep));
    const QStringList lines = appMessages();
    // Other App lines may fall between these; on failure every App line is printed.
    EXPECT_TRUE(inOrder(lines,
        {QStringLiteral("=== APP LAUNCH ==="),
            QStringLiteral("Binary: ") + QCoreApplication::applicationFilePath(),
            QStringLiteral("Bundle ID: com.quillvox.Test"), QStringLiteral(" === HOTKEY SETUP ==="),
            QStringLiteral(" === PERMISSIONS ==="), QStringLiteral("   Accessibility: true"),
            QStringLiteral("   Screen Recording: false"),
            QStringLiteral("   Microphone: 2 (0=notDetermined, 1=restricted, 2=denied, 3=authorized)"),
            QStringLiteral(" Showing onboarding")}))
        << lines.join(QLatin1Char('\n')).toStdString();
}

// The first launch rewrites "dark" to "light" and sets the migrated flag; with the flag set, a
// relaunch leaves a newly chosen "dark" as it is.
TEST_F(DelegateTest, ThemeMigratesDarkToLightOnceAndALaterDarkChoiceSurvives)
{
    settings->setString(SettingsStore::Keys::settingsTheme, QStringLiteral("dark"));
    launch(false, 0);
    EXPECT_EQ(settings->string(SettingsStore::Keys::settingsTheme), QStringLiteral("light"));
    EXPECT_TRUE(settings->boolean(SettingsStore::Keys::themeMigratedToLightDefault));

    settings->setString(SettingsStore::Keys::settingsTheme, QStringLiteral("dark"));
    // The state is kept, so the second launch reuses it together with the same settings.
    delegate.reset();
    onboardings.clear();
    launch(false, 0);
    EXPECT_EQ(settings->string(SettingsStore::Keys::settingsTheme), QStringLiteral("dark"));
}

struct ClickCase {
    bool signedIn;
    qint64 onboardingVersion;
    bool recording;
    bool opensSettings;
};

class LeftClick : public DelegateTest, public ::testing::WithParamInterface<ClickCase> { };

// The count is taken after launch because entering the main application already toggles the
// settings once.
TEST_P(LeftClick, OpensSettingsOnlyWhenOnboardedSignedInAndIdle)
{
    const ClickCase c = GetParam();
    launch(c.signedIn, c.onboardingVersion);
    if (c.recording) {
        delegate->controller()->startRecording();
        ASSERT_EQ(state->mode(), AppState::Mode::Recording);
    }
    const int before = settingsWindow->toggles;
    // Emptying the list first makes the refresh visible: it is non-empty again after a click that
    // opened the settings and stays empty otherwise.
    state->setAvailableInputDevices({});
    tray->leftClick();
    EXPECT_EQ(settingsWindow->toggles - before, c.opensSettings ? 1 : 0);
    // Opening the settings refreshes the microphone list first.
    EXPECT_EQ(state->availableInputDevices().isEmpty(), !c.opensSettings);
}

// Only the first case, signed in with version 3 and idle, opens the settings; recording, an older
// version or being signed out each block it.
INSTANTIATE_TEST_SUITE_P(Rule, LeftClick,
    ::testing::Values(ClickCase{true, 3, false, true}, ClickCase{true, 3, true, false},
        ClickCase{true, 2, false, false}, ClickCase{false, 3, false, false}));

TEST_F(DelegateTest, TrayMenuActionsReachUpdaterAndQuit)
{
    launch(false, 0);
    tray->checkForUpdates();
    tray->quit();
    EXPECT_EQ(updateChecks, 1);
    EXPECT_EQ(quits, 1);
}

// shows reaches 2 from the launch plus the reopen, and no second window is made.
TEST_F(DelegateTest, ReopenDuringOnboardingRaisesTheSameOnboardingWindow)
{
    launch(false, 0);
    ASSERT_EQ(onboardings.size(), 1u);
    onboardings[0]->hide();
    delegate->reopen();
    EXPECT_EQ(onboardings.size(), 1u);
    EXPECT_EQ(onboardings[0]->shows, 2);
    EXPECT_TRUE(onboardings[0]->isVisible());
}

TEST_F(DelegateTest, ReopenInTheMainApplicationOpensSettings)
{
    launchMain();
    const int before = settingsWindow->toggles;
    delegate->reopen();
    EXPECT_EQ(settingsWindow->toggles, before + 1);
    EXPECT_TRUE(onboardings.empty());
}

// The completed version is stored by hand, as getStarted does in the onboarding tests, because the
// callback is called directly here.
TEST_F(DelegateTest, OnboardingCompletionEntersTheMainApplication)
{
    launch(true, 0);
    ASSERT_EQ(onboardings.size(), 1u);
    settings->setInteger(SettingsStore::Keys::onboardingCompletedVersion, 3);
    onboardingComplete();
    EXPECT_FALSE(onboardings[0]->isVisible());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(settingsWindow->toggles, 1);
    EXPECT_TRUE(inOrder(
        appMessages(), {QStringLiteral(" Showing onboarding"), QStringLiteral(" Onboarding complete")}));
}

TEST_F(DelegateTest, SignOutDuringRecordingCancelsThenShowsOnboarding)
{
    // The sign-out must cancel the recording, stop the recorder once, restore the idle icon, hide
    // both windows and forget the completed version before onboarding appears.
    launchMain();
    delegate->controller()->startRecording();
    ASSERT_EQ(state->mode(), AppState::Mode::Recording);
    ASSERT_TRUE(tray->recordingIcon);

    // Cleared before the handler runs, so anything rereading the account sees it signed out.
    account.signedIn = false;
    account.signOutHandler();
    // The onboarding window appears only after the event loop runs, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !onboardings.empty(); }, 5000));

    EXPECT_EQ(state->mode(), AppState::Mode::Idle);
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_FALSE(tray->recordingIcon);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(settingsWindow->isVisible());
    EXPECT_FALSE(settings->contains(SettingsStore::Keys::onboardingCompletedVersion));
    ASSERT_EQ(onboardings.size(), 1u);
    EXPECT_TRUE(onboardings[0]->isVisible());
    EXPECT_TRUE(inOrder(appMessages(),
        {QStringLiteral(" Signed out — closing everything, showing onboarding"),
            QStringLiteral(" cancelRecording mode=recording"), QStringLiteral(" Showing onboarding")}));
}

// A stored session that the server has ended is dropped while it is restored:
// the launch shows the onboarding once, with no sign-out sequence before it.
TEST_F(DelegateTest, SessionDroppedDuringTheRestoreShowsOnboardingOnce)
{
    // Runs inside the account restore, so the sign-out fires before the launch has decided
    // anything.
    account.duringRestore = [this] {
        account.signedIn = false;
        ASSERT_TRUE(account.signOutHandler);
        account.signOutHandler();
    };
    launch(true, 3);
    // Lets any queued work from the early sign-out run before the counts are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(onboardings.size(), 1u);
    EXPECT_EQ(overlay->shows, 0);
    EXPECT_FALSE(
        appMessages().contains(QStringLiteral(" Signed out — closing everything, showing onboarding")));

    // After the decision a sign-out is one again.
    account.signOutHandler();
    QCoreApplication::processEvents();
    // A later sign-out builds a second onboarding window.
    EXPECT_EQ(onboardings.size(), 2u);
}

// The load is tried once under the selected name, the error is logged with its domain, code and
// text, and a recording then refuses to start.
TEST_F(DelegateTest, WhisperModelThatFailsToLoadIsLoggedAndDictationWaits)
{
    makeState();
    state->setSelectedModel(QStringLiteral("base.en"));
    whisper->loadFailure = AppError(QStringLiteral("No model named base.en"), AppError::quillvoxDomain, 1);
    launchMain();

    EXPECT_EQ(whisper->loads, QStringList{QStringLiteral("base.en")});
    EXPECT_FALSE(state->isModelLoaded());
    EXPECT_TRUE(appMessages().contains(QStringLiteral(
        " Model load error (not downloaded yet): Error Domain=Quillvox Code=1 \"No model named base.en\"")));
    // Without a loaded model the controller stays idle and sets the error text instead of
    // recording.
    delegate->controller()->startRecording();
    EXPECT_EQ(state->mode(), AppState::Mode::Idle);
    EXPECT_EQ(state->error(), QStringLiteral("Model still loading..."));
}

// A first run downloads and converts the model at start: the pill's status and
// the tray tell how far, and when it fails, why and what to do.
TEST_F(DelegateTest, ModelPreparedAtStartShowsProgressThenTheProblemOrNothing)
{
    struct Case {
        const char* what;
        std::optional<AppError> failure;
        QString advice; // in the problem text; empty: success
    };
    const std::vector<Case> cases{
        {"success", std::nullopt, {}},
        {"offline",
            AppError(QStringLiteral("The download of parakeet-tdt-0.6b-v3.nemo was interrupted."),
                AppError::downloadDomain, AppError::DownloadNetwork),
            QStringLiteral("Check your internet connection")},
        {"disk full",
            AppError(QStringLiteral("Could not write parakeet.part: No space left on device."),
                AppError::downloadDomain, AppError::DownloadStorage),
            QStringLiteral("Free some disk space")},
    };
    // Each case rebuilds the state and the delegate, so recorder, whisper and fluid point at new
    // objects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.reset();
        makeState();
        state->setSelectedModel(QStringLiteral("parakeet"));
        // Builds the fluid engine now so fluid is set and holdLoads can be turned on before the
        // launch starts the load.
        state->fluidEngine();
        // Keeps the load pending, so the test drives progress through heldProgress and the result
        // through heldLoad.
        fluid->holdLoads = true;
        launchMain();
        ASSERT_TRUE(fluid->heldLoad);
        EXPECT_TRUE(state->modelLoad().busy());
        // A fraction of 0.423 is shown as 42%.
        fluid->heldProgress(0.423);
        EXPECT_EQ(state->modelLoad().message(), QStringLiteral("Getting Parakeet ready: 42%"));
        ASSERT_FALSE(tray->modelStatus.empty());
        // Each tray status is a text and a flag; the flag is false while progress is shown and
        // true once the text reports a failure.
        EXPECT_EQ(
            tray->modelStatus.back(), std::make_pair(QStringLiteral("Getting Parakeet ready: 42%"), false));

        fluid->heldLoad(c.failure);
        EXPECT_FALSE(state->modelLoad().busy());
        EXPECT_EQ(state->isModelLoaded(), !c.failure);
        if (c.failure) {
            EXPECT_TRUE(state->modelLoad().failed());
            EXPECT_TRUE(state->modelLoad().message().startsWith(QStringLiteral("Parakeet could not be")))
                << state->modelLoad().message().toStdString();
            EXPECT_TRUE(state->modelLoad().message().contains(c.advice))
                << state->modelLoad().message().toStdString();
            EXPECT_EQ(tray->modelStatus.back(), std::make_pair(state->modelLoad().message(), true));
        } else {
            EXPECT_TRUE(state->modelLoad().message().isEmpty());
            // Success clears the status to an empty text with the flag false.
            EXPECT_EQ(tray->modelStatus.back(), std::make_pair(QString(), false));
        }
        // Destroyed here so the next case's launch builds a new delegate; the state is reset at
        // the top of the loop.
        delegate.reset();
    }
}

// Loading "small" goes through the whisper engine only; the fluid factory never runs.
TEST_F(DelegateTest, WhisperModelThatLoadsMarksTheStateLoaded)
{
    makeState();
    state->setSelectedModel(QStringLiteral("small"));
    launchMain();
    EXPECT_TRUE(state->isModelLoaded());
    EXPECT_EQ(state->loadedModelName(), QStringLiteral("small"));
    EXPECT_EQ(fluid, nullptr);
}

// The delegate is built by hand to swap in an engine check that says no; then neither engine is
// asked to load "qwen3".
TEST_F(DelegateTest, FluidModelIsNotLoadedWhereTheEngineCannotRun)
{
    makeState();
    state->setSelectedModel(QStringLiteral("qwen3"));
    account.signedIn = true;
    settings->setInteger(SettingsStore::Keys::onboardingCompletedVersion, 3);
    ShellParts parts = shellParts();
    parts.fluidEngineSupported = [] { return false; };
    delegate = std::make_unique<AppDelegate>(*state, *settings, std::move(parts));
    QSignalSpy decided(delegate.get(), &AppDelegate::launchDecided);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(decided.wait(5000));
    EXPECT_FALSE(state->isModelLoaded());
    EXPECT_EQ(fluid, nullptr);
    EXPECT_TRUE(whisper->loads.isEmpty());
}

TEST_F(DelegateTest, ShortcutsDriveTheDictationController)
{
    makeState();
    state->setPttModifier(QStringLiteral("fn"));
    launchMain();
    ASSERT_EQ(shortcuts.pttMask, 0x800000u);

    // Both waits below are needed because the controller reacts to these shortcuts through the
    // event loop.
    shortcuts.pttUp(); // a release without a recording does nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(state->mode(), AppState::Mode::Idle);

    shortcuts.pttDown();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->mode() == AppState::Mode::Recording; }, 2000));
    EXPECT_EQ(state->mode(), AppState::Mode::Recording);
    shortcuts.pttUp();
    // Releasing push-to-talk ends the recording and pastes the transcript, one text here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paste.pasted.isEmpty(); }, 5000));
    EXPECT_EQ(paste.pasted, QStringList{QStringLiteral("hello world")});

    // The dictation shortcut starts a new recording on its own.
    shortcuts.dictation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->mode() == AppState::Mode::Recording; }, 2000));
    EXPECT_EQ(state->mode(), AppState::Mode::Recording);
}

// With push-to-talk "none" nothing is registered at launch; a change reregisters it for "control",
// and back to "none" it clears the mask.
TEST_F(DelegateTest, ShortcutChangeReRegistersPushToTalkUnlessItIsOff)
{
    makeState();
    state->setPttModifier(QStringLiteral("none"));
    launch(false, 0);
    EXPECT_EQ(shortcuts.pttRegistrations, 0);
    EXPECT_FALSE(shortcuts.pttMask);

    state->setPttModifier(QStringLiteral("control"));
    // The same mods and key are passed both times yet the mask follows the state's modifier, so
    // the callback rereads the state; the numbers only show up in the log line.
    settingsShortcutChanged(2048, 49);
    EXPECT_EQ(shortcuts.pttMask, 0x40000u);
    EXPECT_TRUE(appMessages().contains(QStringLiteral(" Shortcut changed: mods=2048 key=49")));

    state->setPttModifier(QStringLiteral("none"));
    settingsShortcutChanged(2048, 49);
    EXPECT_FALSE(shortcuts.pttMask);
}

// onCancel cancels the recording; onSettings also cancels it and toggles the settings once, and
// the log shows that order.
TEST_F(DelegateTest, OverlayHooksCancelAndOpenSettings)
{
    launchMain();
    delegate->controller()->startRecording();
    overlay->onCancel();
    EXPECT_EQ(state->mode(), AppState::Mode::Idle);

    delegate->controller()->startRecording();
    const int before = settingsWindow->toggles;
    overlay->onSettings();
    EXPECT_EQ(state->mode(), AppState::Mode::Idle);
    EXPECT_EQ(settingsWindow->toggles, before + 1);
    EXPECT_TRUE(inOrder(appMessages(),
        {QStringLiteral(" onCancel fired from overlay"), QStringLiteral(" onSettings closure fired"),
            QStringLiteral(" Settings gear tapped from overlay"),
            QStringLiteral(" Calling settingsPanel.toggle()"),
            QStringLiteral(" settingsPanel.isVisible = true")}));
}

// Redo removes the completed version and shows onboarding again; the console toggle reaches the
// callback from shellParts.
TEST_F(DelegateTest, RedoOnboardingForgetsCompletionAndDebugConsoleToggles)
{
    launchMain();
    delegate->redoOnboarding();
    EXPECT_FALSE(settings->contains(SettingsStore::Keys::onboardingCompletedVersion));
    ASSERT_EQ(onboardings.size(), 1u);
    EXPECT_TRUE(onboardings[0]->isVisible());
    delegate->toggleDebugConsole();
    EXPECT_EQ(consoleToggles, 1);
}

} // namespace
