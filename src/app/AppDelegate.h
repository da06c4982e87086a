#pragma once

#include "app/ShellServices.h"
#include "ui/ShellWindows.h"

#include <QObject>
#include <functional>
#include <memory>

class AppState;
class DictationController;
class DictationSync;
class EscHotkey;
class PermissionProbe;
class SettingsStore;
class TextDelivery;

// Everything the shell is built from. None of the pointers is owned; all outlive
// the delegate. The factories make the windows and the tray at launch.
struct ShellParts {
    AccountService* account = nullptr;
    ShortcutBinder* shortcuts = nullptr;
    EscHotkey* escHotkey = nullptr;
    TextDelivery* paste = nullptr;
    DictationSync* sync = nullptr;
    PermissionProbe* permissions = nullptr;
    std::function<bool()> fluidEngineSupported;
    std::function<void()> checkForUpdates;
    std::function<void()> toggleDebugConsole;
    std::function<void()> quit;
    std::function<std::unique_ptr<TrayControl>()> makeTray;
    std::function<std::unique_ptr<OverlayWindow>()> makeOverlay;
    std::function<std::unique_ptr<SettingsWindow>(ShortcutChanged)> makeSettings;
    std::function<std::unique_ptr<OnboardingWindow>(std::function<void()> onComplete, ShortcutChanged)>
        makeOnboarding;
    std::function<std::unique_ptr<LogWindowControl>()> makeLogWindow;
    QString bundleId;
};

// The program's root object: the launch sequence, the choice between the first-run
// onboarding and the main application, the tray icon and its menu, the windows,
// the shortcuts bound to the dictation controller, sign-out, and the answer to a
// second launch (reopen).
class AppDelegate : public QObject {
    Q_OBJECT

public:
    AppDelegate(AppState& state, SettingsStore& settings, ShellParts parts, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence; the launch decision follows once the stored session
    // has been restored (launchDecided).
    void applicationDidFinishLaunching();
    // The program was started again while running.
    void reopen();

    // Tray and menu actions.
    void menuBarLeftClicked();
    void checkForUpdatesAction();
    void quit();
    // Actions for any menu item or command that targets them.
    void openSettingsAction();
    void redoOnboarding();
    void toggleDebugConsole();

    void launchMainApp();
    void showOnboarding();
    void showSettingsFromOverlay();
    void handleSignOut();
    // After a shortcut or push-to-talk change in the settings or onboarding.
    void registerHotkey(quint32 modifiers, quint32 keyCode);

    // The name the user knows a model by.
    static QString modelDisplayName(const QString& modelId);

    // Onboarding counts as completed above version 2.
    bool isOnboarded() const;

    DictationController* controller() const { return m_controller.get(); }
    OverlayWindow* overlay() const { return m_overlay.get(); }
    SettingsWindow* settingsWindow() const { return m_settingsPanel.get(); }
    OnboardingWindow* onboardingWindow() const { return m_onboardingPanel.get(); }
    TrayControl* tray() const { return m_tray.get(); }

Q_SIGNALS:
    // Step 12 of the launch has chosen between onboarding and the main application.
    void launchDecided();

private:
    void migrateTheme();
    void logLaunchLines();
    void setupMenuBar();
    void createOverlay();
    void createSettings();
    void setupHotkey();
    void registerPushToTalk();
    void reportPermissions();
    void decideLaunch();
    void loadSelectedModel();
    void openSettings();

    AppState& m_state;
    SettingsStore& m_settings;
    ShellParts m_parts;
    std::unique_ptr<LogWindowControl> m_logPanel;
    std::unique_ptr<TrayControl> m_tray;
    std::unique_ptr<OverlayWindow> m_overlay;
    std::unique_ptr<SettingsWindow> m_settingsPanel;
    std::unique_ptr<OnboardingWindow> m_onboardingPanel;
    std::unique_ptr<DictationController> m_controller;
    bool m_launchDecided = false;
};
