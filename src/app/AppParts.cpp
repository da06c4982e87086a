/*
 * Builds and owns the program's object graph. A settings store and a Services bundle are made
 * first. The bundle holds adapters that put the desktop platform, account singletons, shortcut
 * registry and paste manager behind the interfaces the shell uses. AppState is then made with the
 * recorder and engines. ShellParts is filled with those services and with factories for the tray,
 * overlay, settings, onboarding and log windows. Last comes the AppDelegate, which calls the
 * factories at launch. The destructor tears down the delegate and then the state, because windows
 * and controller hold the state by reference.
 */
#include "app/AppParts.h"

#include "account/AuthManager.h"
#include "account/StatsSync.h"
#include "app/TrayIcon.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "asr/engines/TranscriptionEngine.h"
#include "audio/AudioRecorder.h"
#include "core/AppState.h"
#include "core/CpuFeatures.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "core/interfaces/DictationSync.h"
#include "core/interfaces/EscHotkey.h"
#include "core/interfaces/PermissionProbe.h"
#include "core/interfaces/Recorder.h"
#include "core/interfaces/SpeechEngine.h"
#include "core/interfaces/TextDelivery.h"
#include "input/HotkeyManager.h"
#include "input/ShortcutRegistry.h"
#include "paste/PasteManager.h"
#include "platform/DesktopPlatform.h"
#include "ui/console/DebugConsole.h"
#include "ui/log/LogWindow.h"
#include "ui/overlay/OverlayPanel.h"
#include "ui/placeholder/PlaceholderWindows.h"
#include "ui/settings/BrandedKeyRecorder.h"
#include "ui/settings/EngineModelOperations.h"
#include "ui/settings/SettingsAccount.h"
#include "ui/settings/SettingsPanel.h"
#include "ui/settings/UpdatesPageModel.h"
#include "update/AppVersion.h"
#include "update/UpdaterManager.h"

#include <QApplication>
#include <QCoreApplication>

namespace {

const QString kTag = QStringLiteral("App");

// Input control from the desktop platform, the microphone from the sound server.
// Linux asks no microphone permission: the request answers at once.
class DesktopPermissions : public PermissionProbe {
public:
    explicit DesktopPermissions(const InputControl& inputControl)
        : m_inputControl(inputControl)
    {
    }
    bool isInputControlAvailable() const override { return m_inputControl.isAvailable(); }
    MicrophoneStatus microphoneStatus() const override { return AudioRecorder::microphoneStatus(); }
    // The callback runs at once, inside the request call.
    void requestMicrophoneAccess(std::function<void()> answered) override { answered(); }

private:
    // The reference must outlive the probe. It comes from the platform singleton.
    const InputControl& m_inputControl;
};

// Sign-in and the account's remote data through the account subsystem.
class BackendAccount : public AccountService {
public:
    bool isSignedIn() const override { return AuthManager::shared().isSignedIn(); }
    void restoreSession(std::function<void()> done) override
    {
        AuthManager::shared().restoreSession(std::move(done));
    }
    void pullRemoteData() override
    {
        StatsSync& sync = StatsSync::shared();
        // The three pulls run in sequence: the profile, then the merge, then the ten most recent
        // dictations. Each starts from the previous one's completion.
        sync.fetchProfile([&sync] { sync.pullAndMerge([&sync] { sync.fetchRecentDictations(10); }); });
    }
    void setSignOutHandler(std::function<void()> handler) override
    {
        // The connection's context is the AuthManager itself, so the handler lasts as long as it
        // does. Each call adds another connection.
        QObject::connect(
            &AuthManager::shared(), &AuthManager::signedOut, &AuthManager::shared(), std::move(handler));
    }
    void handleCallbackUrl(const QUrl& url) override { AuthManager::shared().handleCallbackUrl(url); }
};

// The toggle shortcut from the shortcut registry, push-to-talk from the hotkey manager.
class DesktopShortcuts : public ShortcutBinder {
public:
    DesktopShortcuts(SettingsStore& settings, KeyGrab& keyGrab)
        : m_registry(settings, keyGrab)
    {
    }
    void bindDictation(std::function<void()> onKeyUp) override
    {
        m_registry.onKeyUp(ShortcutRegistry::dictation, std::move(onKeyUp));
        const QString problem = m_registry.grabProblem(ShortcutRegistry::dictation);
        // An unavailable shortcut is only logged, and the binding is still kept.
        if (!problem.isEmpty())
            appLog(kTag, QStringLiteral(" Toggle shortcut not active: ") + problem);
    }
    void registerPushToTalk(quint32 mask, std::function<void()> onDown, std::function<void()> onUp) override
    {
        // Push-to-talk bypasses the registry and goes to the HotkeyManager singleton.
        HotkeyManager::shared().registerPushToTalk(mask, std::move(onDown), std::move(onUp));
    }
    void unregisterPushToTalk() override { HotkeyManager::shared().unregisterPushToTalk(); }
    // The settings window edits shortcuts through this same registry.
    ShortcutRegistry& registry() { return m_registry; }

private:
    ShortcutRegistry m_registry;
};

// The settings window's view of the account: the session and the synced profile
// and dictations.
class BackendSettingsAccount : public SettingsAccount {
public:
    BackendSettingsAccount()
    {
        AuthManager& auth = AuthManager::shared();
        StatsSync& sync = StatsSync::shared();
        // A session change, profile change or new recent dictations all become one changed()
        // signal that the settings window listens to.
        connect(&auth, &AuthManager::sessionChanged, this, &SettingsAccount::changed);
        connect(&sync, &StatsSync::profileChanged, this, &SettingsAccount::changed);
        connect(&sync, &StatsSync::recentDictationsChanged, this, &SettingsAccount::changed);
    }
    AccountSnapshot snapshot() const override
    {
        AccountSnapshot snapshot;
        // Profile fields stay empty until a profile has been fetched. The session's email and name
        // are always filled.
        if (const auto& profile = StatsSync::shared().profile()) {
            snapshot.profileDisplayName = profile->displayName;
            snapshot.profileEmail = profile->email;
        }
        const AuthManager& auth = AuthManager::shared();
        snapshot.sessionEmail = auth.userEmail();
        snapshot.sessionFullName = auth.userFullName();
        return snapshot;
    }
    QList<RecentDictation> recentDictations() const override
    {
        QList<RecentDictation> rows;
        for (const DictationRecord& record : StatsSync::shared().recentDictations())
            rows << RecentDictation{record.createdAt.value_or(QString()), record.text};
        return rows;
    }
    void signOut() override { AuthManager::shared().signOut(); }
};

} // namespace

// The services the delegate and the state use, owned here.
struct AppParts::Services {
    Services(DesktopPlatform& platform, SettingsStore& settings)
        : permissions(*platform.inputControl)
        , shortcuts(settings, *platform.keyGrab)
        , paste(platform, settings)
    {
    }
    DesktopPermissions permissions;
    BackendAccount account;
    DesktopShortcuts shortcuts;
    PasteManager paste;
    BackendSettingsAccount settingsAccount;
    std::unique_ptr<EngineModelOperations> models;
    // Set by the settings factory when the window is made. It is null before that, which the
    // update check tests.
    SettingsPanel* settingsPanel = nullptr; // owned by the delegate
};

AppParts::AppParts(QObject* parent)
    : QObject(parent)
    , m_settings(std::make_unique<SettingsStore>())
    , m_services(std::make_unique<Services>(DesktopPlatform::shared(), *m_settings))
{
    // Points into Services, which the AppParts owns.
    m_account = &m_services->account;

    AppStateParts stateParts;
    stateParts.recorder = std::make_unique<AudioRecorder>();
    stateParts.engine = std::make_unique<TranscriptionEngine>();
    // The Fluid engine is passed as a factory, not as an object.
    stateParts.makeFluidEngine = [] { return std::make_unique<FluidTranscriptionEngine>(); };
    stateParts.permissions = &m_services->permissions;
    m_state = std::make_unique<AppState>(*m_settings, std::move(stateParts));

    AppState& state = *m_state;
    SettingsStore& settings = *m_settings;
    ShellParts parts;
    parts.account = m_account;
    parts.shortcuts = &m_services->shortcuts;
    parts.escHotkey = &HotkeyManager::shared();
    parts.paste = &m_services->paste;
    parts.sync = &StatsSync::shared();
    parts.permissions = &m_services->permissions;
    parts.fluidEngineSupported = &CpuFeatures::fluidEngineSupported;
    // A check from the tray shows its outcome on the Updates page.
    parts.checkForUpdates = [services = m_services.get()] {
        if (!services->settingsPanel) {
            UpdaterManager::shared().checkForUpdates();
            return;
        }
        services->settingsPanel->showPage(SettingsPage::Updates);
        services->settingsPanel->updates().checkForUpdates();
    };
    parts.toggleDebugConsole = &DebugConsole::toggle;
    parts.quit = [] { QCoreApplication::quit(); };
    parts.makeTray = [] { return std::make_unique<TrayIcon>(); };
    parts.makeOverlay = [&state, &settings] {
        auto overlay = std::make_unique<OverlayPanel>(state, settings);
        // The overlay gets the platform's key-press watch.
        overlay->setKeyPressWatch(DesktopPlatform::shared().keyPressWatch.get());
        return overlay;
    };
    // Made before makeSettings below, since each settings window takes this pointer from Services.
    m_services->models = std::make_unique<EngineModelOperations>(state, &CpuFeatures::fluidEngineSupported);
    parts.makeSettings
        = [&state, &settings, services = m_services.get()](const ShortcutChanged& onShortcutChanged) {
              SettingsPanel::Parts panelParts;
              panelParts.state = &state;
              panelParts.settings = &settings;
              panelParts.registry = &services->shortcuts.registry();
              panelParts.account = &services->settingsAccount;
              panelParts.permissions = &services->permissions;
              panelParts.models = services->models.get();
              panelParts.version = AppVersion::version();
              panelParts.build = AppVersion::build();
              panelParts.onShortcutChanged = onShortcutChanged;
              auto panel = std::make_unique<SettingsPanel>(std::move(panelParts));
              // The key recorder's beep requests play the system beep.
              QObject::connect(
                  &panel->recorder(), &BrandedKeyRecorder::beepRequested, [] { QApplication::beep(); });
              services->settingsPanel = panel.get();
              return panel;
          };
    // The shortcut callback is ignored, so this onboarding window never re-registers push-to-talk.
    parts.makeOnboarding = [&settings](const std::function<void()>& onComplete, const ShortcutChanged&) {
        OnboardingStandIn::Actions actions;
        actions.signIn = [](const QString& provider) { AuthManager::shared().signInWithOAuth(provider); };
        actions.isSignedIn = [] { return AuthManager::shared().isSignedIn(); };
        actions.finish = [&settings, onComplete] {
            // Stores 3, which isOnboarded() accepts because it needs more than 2, before the
            // delegate launches the main application.
            settings.setInteger(SettingsStore::Keys::onboardingCompletedVersion, 3);
            onComplete();
        };
        auto window = std::make_unique<PlaceholderOnboardingWindow>(std::move(actions));
        // The window's sign-in display refreshes whenever the sign-in state changes.
        QObject::connect(&AuthManager::shared(), &AuthManager::isSignedInChanged, &window->standIn(),
            &OnboardingStandIn::refreshSignIn);
        return window;
    };
    parts.makeLogWindow = [] { return std::make_unique<LogWindow>(); };
    // Used only in the launch log.
    parts.bundleId = QStringLiteral("com.quillvox.Quillvox");
    m_delegate = std::make_unique<AppDelegate>(state, settings, std::move(parts));
}

void AppParts::logUnavailableFeatures() const
{
    // Each feature the platform reports as unavailable gets one log line.
    for (const QString& feature : DesktopPlatform::shared().unavailableFeatures)
        appLog(kTag, QStringLiteral(" Not available on this desktop: ") + feature);
}

AppParts::~AppParts()
{
    // The delegate's windows and controller use the state: they go first.
    m_delegate.reset();
    // The remaining members are destroyed after this, in member destruction.
    m_state.reset();
}
