/*
 * Runs the program's launch and owns its windows. applicationDidFinishLaunching() builds the log
 * window, tray, overlay with the dictation controller, settings window and shortcuts, in an order
 * where each step uses what the earlier ones made. It then queues the session restore, whose
 * completion calls decideLaunch() to show either the main application or onboarding. Callbacks
 * from the tray, windows, shortcuts and account hold a QPointer to the delegate and do nothing
 * once it is gone. Shortcut and sign-out work is re-posted to the event loop. m_launchDecided
 * separates a dead session found during restore from a real sign-out.
 */
#include "app/AppDelegate.h"

#include "app/DictationController.h"
#include "asr/models/ModelCatalog.h"
#include "core/AppState.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "core/interfaces/PermissionProbe.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

const QString kTag = QStringLiteral("App");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Runs `action` on the GUI thread's next turn, unless the delegate is gone by then.
template <typename Action> void post(QObject* owner, Action action)
{
    // Qt::QueuedConnection defers the action even when already on the GUI thread, so it never runs
    // inside the caller's stack.
    QMetaObject::invokeMethod(owner, std::move(action), Qt::QueuedConnection);
}

} // namespace

AppDelegate::AppDelegate(AppState& state, SettingsStore& settings, ShellParts parts, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_parts(std::move(parts))
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // Runs before any window is created.
    migrateTheme();
    m_logPanel = m_parts.makeLogWindow();
    m_logPanel->showWithoutActivating();
    logLaunchLines();
    // The recorder gets the state pointer before the controller, made in createOverlay(), can
    // start a recording.
    m_state.recorder().setAppState(&m_state);
    setupMenuBar();
    // Must follow setupMenuBar(): the controller is handed m_tray. setupHotkey() below must follow
    // this, because its callbacks use m_controller.
    createOverlay();
    createSettings();
    setupHotkey();
    QPointer<AppDelegate> self(this);
    m_parts.account->setSignOutHandler([self] {
        // A stored session found dead while it is restored at start is no
        // sign-out: the launch decision that follows shows the onboarding.
        if (self && self->m_launchDecided)
            post(self.data(), [self] { self->handleSignOut(); });
    });
    reportPermissions();
    // The restore waits for the next event-loop turn, after this function has returned, so the
    // launch decision never runs during it.
    post(this, [self] {
        if (self)
            self->m_parts.account->restoreSession([self] {
                if (self)
                    self->decideLaunch();
            });
    });
}

// Once per user: the light theme became the default; a later choice of dark stays.
void AppDelegate::migrateTheme()
{
    // The flag is set whatever the stored theme was. For example, a first launch with "dark"
    // switches to "light" and sets the flag, and any later launch returns here, so a dark theme
    // chosen afterwards stays.
    if (m_settings.boolean(SettingsStore::Keys::themeMigratedToLightDefault))
        return;
    if (m_settings.string(SettingsStore::Keys::settingsTheme) == QLatin1String("dark"))
        m_settings.setString(SettingsStore::Keys::settingsTheme, QStringLiteral("light"));
    m_settings.setBoolean(SettingsStore::Keys::themeMigratedToLightDefault, true);
}

void AppDelegate::logLaunchLines()
{
    const QString binary = QCoreApplication::applicationFilePath();
    appLog(kTag, QStringLiteral("=== APP LAUNCH ==="));
    appLog(kTag, QStringLiteral("Binary: ") + (binary.isEmpty() ? QStringLiteral("unknown") : binary));
    appLog(kTag,
        QStringLiteral("Bundle ID: ")
            + (m_parts.bundleId.isEmpty() ? QStringLiteral("none") : m_parts.bundleId));
}

void AppDelegate::setupMenuBar()
{
    m_tray = m_parts.makeTray();
    // The tray's status text follows every change of the model load. The connection ends with the
    // delegate.
    connect(&m_state.modelLoad(), &ModelLoadStatus::changed, this, [this] {
        const ModelLoadStatus& load = m_state.modelLoad();
        m_tray->showModelStatus(load.message(), load.failed());
    });
    QPointer<AppDelegate> self(this);
    m_tray->install(
        [self] {
            if (self)
                self->menuBarLeftClicked();
        },
        [self] {
            if (self)
                self->checkForUpdatesAction();
        },
        [self] {
            if (self)
                self->quit();
        });
    // A missing tray is only logged. The windows can still be reached by starting the program
    // again, which calls reopen().
    if (!m_tray->isAvailable())
        appLog(kTag,
            QStringLiteral(" No system tray on this desktop: the tray icon is not shown; start Quillvox "
                           "again to open its windows"));
}

void AppDelegate::createOverlay()
{
    m_overlay = m_parts.makeOverlay();
    QPointer<AppDelegate> self(this);
    m_overlay->setHooks(
        [self] {
            appLog(kTag, QStringLiteral(" onSettings closure fired"));
            if (self)
                self->showSettingsFromOverlay();
        },
        [self] {
            appLog(kTag, QStringLiteral(" onCancel fired from overlay"));
            // A cancel that fires before the controller exists is ignored.
            if (self && self->m_controller)
                self->m_controller->cancelRecording();
        });

    // Every collaborator is a non-owning pointer. m_controller is declared after m_overlay and
    // m_tray, so it is destroyed before them.
    DictationCollaborators with;
    with.session = m_parts.account;
    with.escHotkey = m_parts.escHotkey;
    with.overlay = m_overlay.get();
    with.paste = m_parts.paste;
    with.sync = m_parts.sync;
    with.menuBar = m_tray.get();
    with.fluidEngineSupported = m_parts.fluidEngineSupported;
    m_controller = std::make_unique<DictationController>(m_state, m_settings, std::move(with));
}

void AppDelegate::createSettings()
{
    QPointer<AppDelegate> self(this);
    // The callback receives the new shortcut but registerHotkey() re-reads push-to-talk from the
    // state.
    m_settingsPanel = m_parts.makeSettings([self](quint32 modifiers, quint32 keyCode) {
        appLog(kTag, QStringLiteral(" Shortcut changed: mods=%1 key=%2").arg(modifiers).arg(keyCode));
        if (self)
            self->registerHotkey(modifiers, keyCode);
    });
}

void AppDelegate::setupHotkey()
{
    appLog(kTag, QStringLiteral(" === HOTKEY SETUP ==="));
    QPointer<AppDelegate> self(this);
    m_parts.shortcuts->bindDictation([self] {
        if (self)
            post(self.data(), [self] { self->m_controller->toggleRecording(); });
    });
    registerPushToTalk();
}

// The parameters are not used. Push-to-talk is dropped and registered again from AppState's
// current modifier.
void AppDelegate::registerHotkey(quint32, quint32)
{
    m_parts.shortcuts->unregisterPushToTalk();
    registerPushToTalk();
}

void AppDelegate::registerPushToTalk()
{
    // The modifier "none" turns push-to-talk off entirely.
    if (m_state.pttModifier() == QLatin1String("none")) {
        m_parts.shortcuts->unregisterPushToTalk();
        return;
    }
    QPointer<AppDelegate> self(this);
    m_parts.shortcuts->registerPushToTalk(
        m_state.pttNSModifier(),
        [self] {
            if (self)
                post(self.data(), [self] {
                    // A key-down starts only from Idle and a key-up stops only while Recording. A
                    // press during transcription therefore starts nothing, and a release after a
                    // cancel transcribes nothing.
                    if (self && self->m_state.mode() == AppState::Mode::Idle)
                        self->m_controller->startRecording();
                });
        },
        [self] {
            if (self)
                post(self.data(), [self] {
                    if (self && self->m_state.mode() == AppState::Mode::Recording)
                        self->m_controller->stopAndTranscribe();
                });
        });
}

void AppDelegate::reportPermissions()
{
    const bool inputControl = m_parts.permissions->isInputControlAvailable();
    const int microphone = m_parts.permissions->microphoneStatus();
    appLog(kTag, QStringLiteral(" === PERMISSIONS ==="));
    appLog(kTag, QStringLiteral("   Accessibility: ") + boolText(inputControl));
    // Screen capture has no counterpart here; it is reported as not granted.
    appLog(kTag, QStringLiteral("   Screen Recording: false"));
    appLog(kTag,
        QStringLiteral("   Microphone: %1 (0=notDetermined, 1=restricted, 2=denied, 3=authorized)")
            .arg(microphone));
    m_state.setIsAccessibilityEnabled(inputControl);
}

void AppDelegate::decideLaunch()
{
    // Set before either branch runs, so from now on a sign-out reaches handleSignOut().
    m_launchDecided = true;
    if (m_parts.account->isSignedIn() && isOnboarded())
        launchMainApp();
    else
        showOnboarding();
    Q_EMIT launchDecided();
}

bool AppDelegate::isOnboarded() const
{
    // Example: a stored version of 2 or a missing key counts as not onboarded. The onboarding's
    // finish action stores 3.
    return m_settings.integer(SettingsStore::Keys::onboardingCompletedVersion) > 2;
}

void AppDelegate::launchMainApp()
{
    m_parts.account->pullRemoteData();
    m_overlay->show();
    // toggle() is relied on to open the settings window, which is hidden at this point after
    // launch or onboarding.
    m_settingsPanel->toggle();
    loadSelectedModel();
}

QString AppDelegate::modelDisplayName(const QString& modelId)
{
    if (modelId == QLatin1String("parakeet"))
        return QStringLiteral("Parakeet");
    if (modelId == QLatin1String("qwen3"))
        return QStringLiteral("Qwen3-ASR");
    // Unknown ids are shown as they are.
    return modelId;
}

void AppDelegate::loadSelectedModel()
{
    // The model id is captured now, so the loaded name recorded is the one requested, even if the
    // selection changes while it loads.
    const QString model = m_state.selectedModel();
    QPointer<AppDelegate> self(this);
    // Both engines report on the GUI thread; a failure leaves the state as it was.
    auto finished = [self, model](const std::optional<AppError>& error, bool whisper) {
        // The error is logged even when the delegate is gone, but the state is updated only
        // through a live pointer.
        if (error) {
            appLog(kTag, QStringLiteral(" Model load error (not downloaded yet): ") + error->printed());
            if (self)
                self->m_state.modelLoad().failedWith(*error);
            return;
        }
        if (!self)
            return;
        self->m_state.modelLoad().succeeded();
        self->m_state.setIsModelLoaded(true);
        self->m_state.setLoadedModelName(model);
        // Only the non-Fluid engine's completion refreshes the installed models list.
        if (whisper)
            self->m_state.refreshInstalledModels();
    };
    const ModelCatalog::Route route = ModelCatalog::route(model);
    if (route.engine == ModelCatalog::Engine::Fluid) {
        // On an unsupported CPU the Fluid model is skipped silently. No load is started, so the
        // load status is left untouched.
        if (!m_parts.fluidEngineSupported())
            return;
        const bool qwen = route.fluidModel == ModelType::Qwen3;
        appLog(kTag,
            QStringLiteral(" Loading FluidEngine model: ")
                + (qwen ? QStringLiteral("qwen3") : QStringLiteral("parakeet")));
        // A first run downloads and converts the model here: the pill and the tray show how far.
        m_state.modelLoad().started(modelDisplayName(model));
        m_state.fluidEngine().loadModel(
            route.fluidModel,
            [self](double fraction) {
                if (self)
                    self->m_state.modelLoad().progressed(fraction);
            },
            [finished](const std::optional<AppError>& error) { finished(error, false); });
        return;
    }
    // The non-Fluid engine is given the model id string itself.
    m_state.modelLoad().started(modelDisplayName(model));
    m_state.engine().loadModel(
        model, [finished](const std::optional<AppError>& error) { finished(error, true); });
}

void AppDelegate::showOnboarding()
{
    appLog(kTag, QStringLiteral(" Showing onboarding"));
    // Clears the stored step so the new window does not resume a step saved earlier.
    m_settings.remove(SettingsStore::Keys::onboardingStep);
    QPointer<AppDelegate> self(this);
    // Assigning a new window destroys any previous one. The completion callback checks the panel
    // because it may run after that.
    m_onboardingPanel = m_parts.makeOnboarding(
        [self] {
            if (!self)
                return;
            if (self->m_onboardingPanel)
                self->m_onboardingPanel->hide();
            appLog(kTag, QStringLiteral(" Onboarding complete"));
            self->launchMainApp();
        },
        [self](quint32 modifiers, quint32 keyCode) {
            if (self)
                self->registerHotkey(modifiers, keyCode);
        });
    m_onboardingPanel->show();
}

void AppDelegate::showSettingsFromOverlay()
{
    appLog(kTag, QStringLiteral(" Settings gear tapped from overlay"));
    // A recording in progress is cancelled before the settings window opens or closes.
    m_controller->cancelRecording();
    appLog(kTag, QStringLiteral(" Calling settingsPanel.toggle()"));
    m_settingsPanel->toggle();
    appLog(kTag, QStringLiteral(" settingsPanel.isVisible = ") + boolText(m_settingsPanel->isVisible()));
}

void AppDelegate::handleSignOut()
{
    appLog(kTag, QStringLiteral(" Signed out — closing everything, showing onboarding"));
    if (m_state.mode() == AppState::Mode::Recording)
        m_controller->cancelRecording();
    m_overlay->hide();
    m_settingsPanel->hide();
    // With the completed version gone, isOnboarded() is false. Reopen and the tray click then lead
    // to onboarding rather than settings until it is completed again.
    m_settings.remove(SettingsStore::Keys::onboardingCompletedVersion);
    showOnboarding();
}

void AppDelegate::openSettings()
{
    // Accessibility and the input device list are refreshed before the window toggles, so it shows
    // current values.
    m_state.refreshAccessibility();
    m_state.setAvailableInputDevices(m_state.recorder().listInputDevices());
    m_settingsPanel->toggle();
}

void AppDelegate::openSettingsAction()
{
    openSettings();
}

void AppDelegate::reopen()
{
    appLog(kTag, QStringLiteral(" Reopen requested"));
    if (m_parts.account->isSignedIn() && isOnboarded()) {
        openSettings();
        return;
    }
    // An existing onboarding window is shown again rather than rebuilt, which keeps its progress.
    if (m_onboardingPanel)
        m_onboardingPanel->show();
    else
        showOnboarding();
}

void AppDelegate::menuBarLeftClicked()
{
    // The tray click opens settings only when signed in, onboarded and idle. Otherwise it does
    // nothing.
    if (m_parts.account->isSignedIn() && isOnboarded() && m_state.mode() == AppState::Mode::Idle)
        openSettings();
}

void AppDelegate::checkForUpdatesAction()
{
    // Both optional actions are skipped when no function was supplied.
    if (m_parts.checkForUpdates)
        m_parts.checkForUpdates();
}

void AppDelegate::quit()
{
    m_parts.quit();
}

void AppDelegate::redoOnboarding()
{
    m_settings.remove(SettingsStore::Keys::onboardingCompletedVersion);
    showOnboarding();
}

void AppDelegate::toggleDebugConsole()
{
    if (m_parts.toggleDebugConsole)
        m_parts.toggleDebugConsole();
}
