/*
 * Backs the General settings page: it reads devices, language and push-to-talk state from
 * AppState, writes the user's choices back into it, and runs the microphone level test. The test
 * is the m_testing flag plus the recorder's monitoring. While the page is shown, a 50 ms timer
 * copies AppState's newest audio level into m_level and emits testChanged. AppState's change
 * signals are relayed as this page's notify signals so bound properties re-read. The timer only
 * runs after shown(), and hidden() or the destructor stop any monitoring still running.
 */
#include "ui/settings/GeneralPageModel.h"

#include "core/AppError.h"
#include "core/AppState.h"
#include "core/LogManager.h"
#include "ui/settings/BrandedKeyRecorder.h"
#include "ui/settings/PTTModifierPicker.h"
#include "ui/settings/SettingsText.h"

#include <QVariantMap>

namespace {

// Builds the {id, name} map that both the microphone list and the language list use.
QVariantMap entry(const QString& id, const QString& name)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

} // namespace

GeneralPageModel::GeneralPageModel(AppState& state, BrandedKeyRecorder& recorder, PTTModifierPicker& picker,
    AutostartEntry autostart, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_recorder(recorder)
    , m_picker(picker)
    , m_autostart(std::move(autostart))
{
    // The ticker is only started in shown() and stopped in hidden(), so level polling happens only
    // while the page is visible.
    m_ticker.setInterval(levelTickMs);
    connect(&m_ticker, &QTimer::timeout, this, &GeneralPageModel::tick);
    connect(&m_state, &AppState::pttModifierChanged, this, &GeneralPageModel::pushToTalkChanged);
    connect(&m_state, &AppState::availableInputDevicesChanged, this, &GeneralPageModel::devicesChanged);
    connect(&m_state, &AppState::selectedInputDeviceChanged, this, &GeneralPageModel::devicesChanged);
    connect(&m_state, &AppState::selectedLanguageChanged, this, &GeneralPageModel::languageChanged);
}

GeneralPageModel::~GeneralPageModel()
{
    // Without this, monitoring started by a test would keep running after the page model is gone.
    if (m_testing)
        m_state.recorder().stopMonitoring();
}

QString GeneralPageModel::pushToTalkDescription() const
{
    return pushToTalkOff() ? QStringLiteral("Not set")
                           : QStringLiteral("Hold a key to record, release to stop");
}

bool GeneralPageModel::pushToTalkOff() const
{
    // A stored modifier of "none" means push-to-talk is off.
    return m_state.pttModifier() == QLatin1String("none");
}

QVariantList GeneralPageModel::devices() const
{
    QVariantList list;
    for (const InputDevice& device : m_state.availableInputDevices())
        list << entry(device.id, device.name);
    return list;
}

QString GeneralPageModel::microphoneName() const
{
    // Linear search over the listed devices. If the selected id matches none of them (an empty id
    // included), the name falls back to "System default".
    for (const InputDevice& device : m_state.availableInputDevices()) {
        if (device.id == m_state.selectedInputDevice())
            return device.name;
    }
    return QStringLiteral("System default");
}

QVariantList GeneralPageModel::languages() const
{
    QVariantList list;
    for (const Language& language : Languages::all())
        list << entry(language.code, language.name);
    return list;
}

QString GeneralPageModel::languageName() const
{
    return Languages::nameOf(m_state.selectedLanguage());
}

// The thresholds are strict: exactly 0.6 gives "greenDim" and exactly 0.3 gives "faint", while
// 0.75 gives "green".
QString GeneralPageModel::levelColorFor(double level)
{
    if (level > 0.6)
        return QStringLiteral("green");
    if (level > 0.3)
        return QStringLiteral("greenDim");
    return QStringLiteral("faint");
}

void GeneralPageModel::shown()
{
    // The input devices are listed again each time the page appears, so the list reflects the
    // devices present at that moment.
    m_state.setAvailableInputDevices(m_state.recorder().listInputDevices());
    m_recorder.refreshDisplay();
    m_picker.reload();
    m_ticker.start();
    Q_EMIT launchAtLoginChanged();
}

void GeneralPageModel::hidden()
{
    // This goes through stopTest so the level is reset to zero and testChanged fires.
    if (m_testing)
        stopTest();
    m_recorder.stopRecording();
    m_ticker.stop();
}

void GeneralPageModel::selectDevice(const QString& id)
{
    m_state.setSelectedInputDevice(id);
    // A running test follows the new microphone at once.
    if (m_testing) {
        // The flag is cleared by hand instead of calling stopTest, so no intermediate "stopped"
        // signal fires. startTest then starts monitoring again after the new selection has been
        // stored.
        m_state.recorder().stopMonitoring();
        m_testing = false;
        startTest();
    }
}

void GeneralPageModel::selectLanguage(const QString& code)
{
    m_state.setSelectedLanguage(code);
}

void GeneralPageModel::toggleTest()
{
    if (m_testing)
        stopTest();
    else
        startTest();
}

void GeneralPageModel::startTest()
{
    // If monitoring throws AppError, the failure is logged and the test stays off. testChanged
    // still fires so the UI shows it as not running.
    try {
        m_state.recorder().startMonitoring();
    } catch (const AppError& error) {
        appLog(QStringLiteral("Settings"), QStringLiteral("Mic test failed: ") + error.description());
        m_testing = false;
        Q_EMIT testChanged();
        return;
    }
    m_testing = true;
    Q_EMIT testChanged();
}

void GeneralPageModel::stopTest()
{
    m_state.recorder().stopMonitoring();
    m_testing = false;
    m_level = 0.0;
    Q_EMIT testChanged();
}

void GeneralPageModel::tick()
{
    // The timer runs the whole time the page is shown, even with no test, so these ticks do
    // nothing.
    if (!m_testing)
        return;
    const QList<float> levels = m_state.audioLevels();
    // Only the newest sample is used, and an empty list reads as silence (0.0).
    m_level = levels.isEmpty() ? 0.0 : static_cast<double>(levels.last());
    Q_EMIT testChanged();
}

void GeneralPageModel::setLaunchAtLogin(bool enabled)
{
    QString error;
    // On failure the reason is kept for launchAtLoginError, and success clears it. The signal
    // fires either way because launchAtLogin is re-read from the entry.
    m_autostartError = m_autostart.setEnabled(enabled, &error) ? QString() : error;
    Q_EMIT launchAtLoginChanged();
}
