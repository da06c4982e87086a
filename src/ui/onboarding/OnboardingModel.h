#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

class AppState;
class PermissionProbe;
class SettingsStore;

// The first-run flow behind the onboarding window: four steps (sign in,
// permissions, models, shortcuts), the rules of the footer's buttons, the
// permission poll, the two model rows with their downloads, and the theme shared
// with the settings window. The view only presents it.
class OnboardingModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    Q_PROPERTY(int totalSteps READ totalSteps CONSTANT)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY stepChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)
    // Text of the "Microphone Issue" alert, empty when none.
    Q_PROPERTY(QString micError READ micError NOTIFY micErrorChanged)
    // What granting input control means on this desktop, shown when asked for.
    Q_PROPERTY(QString inputControlHelp READ inputControlHelp NOTIFY inputControlHelpChanged)
    // The model rows: id, name, size, desc, isActive, isDownloaded, isDownloading, progress.
    Q_PROPERTY(QVariantList modelRows READ modelRows NOTIFY modelsChanged)
    // "Parakeet", "Qwen3-ASR" or the loaded identifier; empty when nothing is loaded.
    Q_PROPERTY(QString activeModelName READ activeModelName NOTIFY modelsChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY themeChanged)
    // The shortcuts as they stand ("Alt + Space", "Right Ctrl").
    Q_PROPERTY(QString dictationShortcut READ dictationShortcut NOTIFY stepChanged)
    Q_PROPERTY(QString pushToTalkKey READ pushToTalkKey NOTIFY stepChanged)

public:
    static constexpr int totalStepCount = 4;
    static constexpr int permissionPollMs = 2000;

    struct Actions {
        std::function<bool()> isSignedIn;
        // Whether this machine runs the Parakeet/Qwen3 engine.
        std::function<bool()> fluidEngineSupported;
        // Opens the desktop's sound settings; false when none is installed.
        std::function<bool()> openSoundSettings;
        // Why input control is missing, and what to do about it.
        std::function<QString()> inputControlHelp;
        // Re-checks the permissions and starts the program anew.
        std::function<void()> resetAndRelaunch;
        // The stored dictation shortcut for the user.
        std::function<QString()> dictationShortcut;
    };

    OnboardingModel(AppState& state, SettingsStore& settings, PermissionProbe& permissions, Actions actions,
        QObject* parent = nullptr);

    int step() const { return m_step; }
    int totalSteps() const { return totalStepCount; }
    // 1 when signed in (the sign-in step cannot be returned to), else 0.
    int lowestStep() const { return isSignedIn() ? 1 : 0; }
    bool canGoBack() const { return m_step > lowestStep(); }
    bool isSignedIn() const;
    bool micGranted() const { return m_micGranted; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool canContinue() const;
    QString micError() const { return m_micError; }
    QString inputControlHelp() const { return m_inputControlHelp; }
    QVariantList modelRows() const;
    QString activeModelName() const;
    bool isDark() const;
    QString dictationShortcut() const;
    QString pushToTalkKey() const;
    bool isDownloading(const QString& id) const { return m_downloading.contains(id); }
    bool isDownloaded(const QString& id) const { return m_downloaded.contains(id); }

    Q_INVOKABLE void go(int target);
    Q_INVOKABLE void back();
    // The footer's "Continue" (steps 1 and 2), when it is enabled.
    Q_INVOKABLE void continueForward();
    // "Get Started": onboarding is complete.
    Q_INVOKABLE void getStarted();
    // The window appeared.
    Q_INVOKABLE void appeared();

    Q_INVOKABLE void microphoneAction();
    Q_INVOKABLE void accessibilityAction();
    Q_INVOKABLE void resetPermissions();
    Q_INVOKABLE void dismissMicError();
    Q_INVOKABLE void dismissInputControlHelp();
    // Re-reads both permissions (on appearance of step 1 and every 2 s there).
    Q_INVOKABLE void pollPermissions();

    Q_INVOKABLE void checkExistingModels();
    Q_INVOKABLE void downloadModel(const QString& id);
    // "Use": selects a downloaded model and loads it.
    Q_INVOKABLE void useModel(const QString& id);

    Q_INVOKABLE void toggleTheme();

public Q_SLOTS:
    // The sign-in state may have changed.
    void signInStateChanged();

Q_SIGNALS:
    void stepChanged();
    void signedInChanged();
    void permissionsChanged();
    void canContinueChanged();
    void micErrorChanged();
    void inputControlHelpChanged();
    void modelsChanged();
    void themeChanged();
    // "Get Started" was pressed; the completed version is stored.
    void completed();

private:
    void setMicError(const QString& text);
    void loadModel(const QString& id);
    void updatePolling();

    AppState& m_state;
    SettingsStore& m_settings;
    PermissionProbe& m_permissions;
    Actions m_actions;
    int m_step = 0;
    bool m_micGranted = false;
    bool m_accessibilityGranted = false;
    QString m_micError;
    QString m_inputControlHelp;
    QSet<QString> m_downloading;
    QSet<QString> m_downloaded;
    QVariantMap m_progress;
    QTimer m_permissionPoll;
};
