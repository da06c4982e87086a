#include "app/AppParts.h"

#include "app/TrayIcon.h"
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
#include "ui/console/DebugConsole.h"
#include "ui/log/LogWindow.h"
#include "ui/overlay/OverlayPanel.h"
#include "ui/placeholder/PlaceholderWindows.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

// ---------------------------------------------------------------------------
// Stand-ins for subsystems that are not part of this build yet. Each reports its
// feature as unavailable; none fakes success.
namespace {

const QString kTag = QStringLiteral("App");

class UnavailableRecorder : public Recorder {
public:
    void startRecording() override
    {
        throw AppError(QStringLiteral("Microphone capture is not available in this build"));
    }
    QString stopRecording() override { return {}; }
    void startMonitoring() override
    {
        throw AppError(QStringLiteral("Microphone capture is not available in this build"));
    }
    void stopMonitoring() override { }
    QList<InputDevice> listInputDevices() const override
    {
        return {{QStringLiteral("default"), QStringLiteral("System Default")}};
    }
    void setAppState(AppState*) override { }
};

AppError engineMissing()
{
    return AppError(QStringLiteral("Speech recognition is not available in this build"),
        AppError::quillvoxDomain, AppError::NotLoaded);
}

class UnavailableWhisperEngine : public WhisperEngine {
public:
    bool isLoaded() const override { return false; }
    QString transcribe(const QString&, const std::optional<QString>&) override { throw engineMissing(); }
    QList<InstalledModel> installedModels() const override { return {}; }
    void loadModel(const QString&, EngineCompletion done) override { done(engineMissing()); }
    void downloadAndLoad(const QString&, EngineProgress, EngineCompletion done) override
    {
        done(engineMissing());
    }
};

class UnavailableFluidEngine : public FluidEngine {
public:
    bool isLoaded() const override { return false; }
    QString transcribe(const QString&, const std::optional<QString>&) override { throw engineMissing(); }
    bool isDownloaded(ModelType) const override { return false; }
    void loadModel(ModelType, EngineProgress, EngineCompletion done) override { done(engineMissing()); }
};

class UnavailablePermissions : public PermissionProbe {
public:
    bool isInputControlAvailable() const override { return false; }
    MicrophoneStatus microphoneStatus() const override { return Denied; }
    void requestMicrophoneAccess(std::function<void()> answered) override { answered(); }
};

class UnavailableAccount : public AccountService {
public:
    bool isSignedIn() const override { return false; }
    void restoreSession(std::function<void()> done) override { done(); }
    void pullRemoteData() override { }
    void setSignOutHandler(std::function<void()>) override { }
    void handleCallbackUrl(const QUrl&) override
    {
        appLog(kTag, QStringLiteral(" Sign-in is not available in this build; callback ignored"));
    }
};

class UnavailableShortcuts : public ShortcutBinder {
public:
    void bindDictation(std::function<void()>) override
    {
        appLog(kTag, QStringLiteral(" Global shortcuts are not available in this build"));
    }
    void registerPushToTalk(quint32, std::function<void()>, std::function<void()>) override { }
    void unregisterPushToTalk() override { }
};

class UnavailableEscHotkey : public EscHotkey {
public:
    void registerEsc(std::function<void()>) override { }
    void unregisterEsc() override { }
};

// Without the desktop input layer the text can still go on the clipboard; the
// paste keystroke cannot be sent, which is what `false` tells the controller.
class ClipboardOnlyDelivery : public TextDelivery {
public:
    PasteTarget frontmostApp() override { return {}; }
    bool copyAndPaste(const QString& text, const PasteTarget&) override
    {
        QGuiApplication::clipboard()->setText(text);
        return false;
    }
};

class UnavailableSync : public DictationSync {
public:
    void saveDictation(const QString&, int, qint64, const std::optional<QString>&, const QString&,
        std::function<void()> finished) override
    {
        finished();
    }
    void push() override { }
};

} // namespace

// The services the delegate and the state use, owned here.
struct AppParts::Services {
    UnavailablePermissions permissions;
    UnavailableAccount account;
    UnavailableShortcuts shortcuts;
    UnavailableEscHotkey escHotkey;
    ClipboardOnlyDelivery paste;
    UnavailableSync sync;
};

AppParts::AppParts(QObject* parent)
    : QObject(parent)
    , m_settings(std::make_unique<SettingsStore>())
    , m_services(std::make_unique<Services>())
{
    m_account = &m_services->account;

    AppStateParts stateParts;
    stateParts.recorder = std::make_unique<UnavailableRecorder>();
    stateParts.engine = std::make_unique<UnavailableWhisperEngine>();
    stateParts.makeFluidEngine = [] { return std::make_unique<UnavailableFluidEngine>(); };
    stateParts.permissions = &m_services->permissions;
    m_state = std::make_unique<AppState>(*m_settings, std::move(stateParts));

    AppState& state = *m_state;
    SettingsStore& settings = *m_settings;
    ShellParts parts;
    parts.account = m_account;
    parts.shortcuts = &m_services->shortcuts;
    parts.escHotkey = &m_services->escHotkey;
    parts.paste = &m_services->paste;
    parts.sync = &m_services->sync;
    parts.permissions = &m_services->permissions;
    parts.fluidEngineSupported = &CpuFeatures::fluidEngineSupported;
    parts.checkForUpdates = [] { appLog(kTag, QStringLiteral(" Updates are not available in this build")); };
    parts.toggleDebugConsole = &DebugConsole::toggle;
    parts.quit = [] { QCoreApplication::quit(); };
    parts.makeTray = [] { return std::make_unique<TrayIcon>(); };
    parts.makeOverlay = [&state, &settings] { return std::make_unique<OverlayPanel>(state, settings); };
    parts.makeSettings = [](ShortcutChanged) { return std::make_unique<PlaceholderSettingsWindow>(); };
    parts.makeOnboarding = [](std::function<void()>, ShortcutChanged) {
        return std::make_unique<PlaceholderOnboardingWindow>();
    };
    parts.makeLogWindow = [] { return std::make_unique<LogWindow>(); };
    parts.bundleId = QStringLiteral("com.quillvox.Quillvox");
    m_delegate = std::make_unique<AppDelegate>(state, settings, std::move(parts));
}

AppParts::~AppParts()
{
    // The delegate's windows and controller use the state: they go first.
    m_delegate.reset();
    m_state.reset();
}
