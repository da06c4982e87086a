#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class AppState;
class PermissionProbe;

// The Privacy & Data page: the two things dictation needs (a microphone the
// sound server lets us open, and input control on the display), kept fresh once
// a second while the page is shown, with ways to fix each.
class PrivacyPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool inputControlGranted READ inputControlGranted NOTIFY permissionsChanged)
    // Our own explanation after "Grant" (there is no system pane to open); empty when hidden.
    Q_PROPERTY(QString helpText READ helpText NOTIFY helpTextChanged)

public:
    struct Actions {
        // Opens the desktop's sound settings; false when none is installed.
        std::function<bool()> openSoundSettings;
        // Re-checks input control and starts the program anew.
        std::function<void()> resetAndRelaunch;
    };
    static constexpr int refreshMs = 1000;

    // Empty actions: the desktop's sound settings and the permission reset.
    PrivacyPageModel(
        AppState& state, PermissionProbe& permissions, Actions actions = {}, QObject* parent = nullptr);

    bool microphoneGranted() const;
    bool inputControlGranted() const;
    QString helpText() const { return m_helpText; }
    bool isRefreshing() const { return m_refresh.isActive(); }

    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void grantMicrophone();
    Q_INVOKABLE void grantInputControl();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void dismissHelp();

    // Starts the first sound settings program found; false when there is none.
    static bool openDesktopSoundSettings();

Q_SIGNALS:
    void permissionsChanged();
    void helpTextChanged();

private:
    void setHelpText(const QString& text);

    AppState& m_state;
    PermissionProbe& m_permissions;
    Actions m_actions;
    QTimer m_refresh;
    QString m_helpText;
};
