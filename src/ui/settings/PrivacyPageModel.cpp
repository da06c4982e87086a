/*
 * Backs the privacy page's two permission rows. The granted flags are read straight from AppState,
 * and AppState's two change signals are forwarded as permissionsChanged. While the page is shown,
 * a one-second timer asks AppState to re-probe both permissions, so shown() and hidden() must
 * bracket the page being on screen. The grant buttons either request microphone access, start a
 * sound settings program through a replaceable action, or put guidance into helpText, which
 * dismissHelp() clears.
 */
#include "ui/settings/PrivacyPageModel.h"

#include "core/AppState.h"
#include "core/interfaces/PermissionProbe.h"
#include "ui/popup/PermissionReset.h"

#include <QProcess>
#include <QStandardPaths>

PrivacyPageModel::PrivacyPageModel(
    AppState& state, PermissionProbe& permissions, Actions actions, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_permissions(permissions)
    , m_actions(std::move(actions))
{
    // A caller-supplied action is kept as given; only empty ones are filled with the default
    // behaviour.
    if (!m_actions.openSoundSettings)
        m_actions.openSoundSettings = &PrivacyPageModel::openDesktopSoundSettings;
    if (!m_actions.resetAndRelaunch)
        m_actions.resetAndRelaunch = [this] { PermissionReset::resetInputControlAndRelaunch(m_state); };
    m_refresh.setInterval(refreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &PrivacyPageModel::refresh);
    connect(&m_state, &AppState::isMicrophoneEnabledChanged, this, &PrivacyPageModel::permissionsChanged);
    connect(&m_state, &AppState::isAccessibilityEnabledChanged, this, &PrivacyPageModel::permissionsChanged);
}

bool PrivacyPageModel::microphoneGranted() const
{
    return m_state.isMicrophoneEnabled();
}

bool PrivacyPageModel::inputControlGranted() const
{
    return m_state.isAccessibilityEnabled();
}

void PrivacyPageModel::shown()
{
    // Refreshing at once shows current state straight away instead of after the first one-second
    // tick.
    refresh();
    m_refresh.start();
}

void PrivacyPageModel::hidden()
{
    m_refresh.stop();
}

void PrivacyPageModel::refresh()
{
    m_state.refreshAccessibility();
    m_state.refreshMicrophone();
}

void PrivacyPageModel::grantMicrophone()
{
    // Only an undecided status can be asked for directly; this branch leaves the help text as it
    // was.
    if (m_permissions.microphoneStatus() == PermissionProbe::NotDetermined) {
        m_state.requestMicrophoneAccess();
        return;
    }
    // A started settings program clears any earlier help text; when none could start, written
    // guidance is shown instead.
    if (m_actions.openSoundSettings()) {
        setHelpText({});
        return;
    }
    setHelpText(
        QStringLiteral("No sound settings program is installed. Check that the microphone is plugged in "
                       "and not muted, then choose it on the General page."));
}

void PrivacyPageModel::grantInputControl()
{
    setHelpText(QStringLiteral("Quillvox types the text for you and listens for its shortcuts through the "
                               "X11 display's XTest and XInput "
                               "extensions. Log in to an X11 session (\"GNOME on Xorg\", Plasma X11, Xfce…) "
                               "to give it input control; "
                               "on Wayland the text waits on the clipboard."));
}

void PrivacyPageModel::reset()
{
    m_actions.resetAndRelaunch();
}

void PrivacyPageModel::dismissHelp()
{
    setHelpText({});
}

void PrivacyPageModel::setHelpText(const QString& text)
{
    // Emits only on a real change, so repeated clicks on Grant don't re-notify QML.
    if (text == m_helpText)
        return;
    m_helpText = text;
    Q_EMIT helpTextChanged();
}

bool PrivacyPageModel::openDesktopSoundSettings()
{
    const QList<QStringList> candidates{{QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")},
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("xfce4-settings-manager")}};
    // Candidates are tried in list order, and the first program found on PATH that starts detached
    // wins. The rest of its list is passed as arguments, so a one-element entry gets none. If
    // nothing is installed or every start fails, the result is false.
    for (const QStringList& candidate : candidates) {
        const QString program = QStandardPaths::findExecutable(candidate.first());
        if (!program.isEmpty() && QProcess::startDetached(program, candidate.mid(1)))
            return true;
    }
    return false;
}
