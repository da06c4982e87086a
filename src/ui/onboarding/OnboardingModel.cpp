/*
 * Drives the onboarding view: a step index kept in settings, permission polling, model downloads
 * and the theme switch. Step 1 needs both permissions and step 2 needs the selected model loaded;
 * canContinue is false on every other step. go() clamps, logs and stores each step, then starts or
 * stops a permission poll that runs only on step 1. Changes in AppState and the model's own
 * signals are chained into canContinueChanged so the view rechecks the continue button. getStarted
 * writes the completed version, drops the saved step and emits completed.
 */
#include "ui/onboarding/OnboardingModel.h"

#include "core/AppState.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "core/Shortcut.h"
#include "core/interfaces/PermissionProbe.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

namespace {

// One entry of the fixed model catalogue; all strings are static literals.
struct ModelRow {
    const char* id;
    const char* name;
    const char* size;
    const char* description;
};

const ModelRow modelRowList[] = {
    {"parakeet", "Parakeet", "66 MB", "English · recommended for English-only"},
    {"qwen3", "Qwen3-ASR", "~600 MB", "52 languages · Korean, Japanese, Chinese, Arabic"},
};

// Any id other than "qwen3", unknown ones included, maps to Parakeet.
ModelType modelTypeFor(const QString& id)
{
    return id == QLatin1String("qwen3") ? ModelType::Qwen3 : ModelType::Parakeet;
}

const QString micDeniedText = QStringLiteral(
    "Microphone access was denied. Open your desktop's sound settings, make sure an input device is present "
    "and not muted, and that Quillvox may use it.");
const QString micNeededText = QStringLiteral(
    "Quillvox needs microphone access. Open your desktop's sound settings and check that an input device is "
    "present and not muted. If it still fails, quit Quillvox and reopen it.");

} // namespace

OnboardingModel::OnboardingModel(
    AppState& state, SettingsStore& settings, PermissionProbe& permissions, Actions actions, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_permissions(permissions)
    , m_actions(std::move(actions))
    , m_step(static_cast<int>(
          std::clamp<qint64>(settings.integer(SettingsStore::Keys::onboardingStep), 0, totalStepCount - 1)))
{
    m_permissionPoll.setInterval(permissionPollMs);
    connect(&m_permissionPoll, &QTimer::timeout, this, &OnboardingModel::pollPermissions);
    // Loaded-state changes surface as modelsChanged, which in turn raises canContinueChanged
    // below.
    connect(&m_state, &AppState::isModelLoadedChanged, this, &OnboardingModel::modelsChanged);
    connect(&m_state, &AppState::loadedModelNameChanged, this, &OnboardingModel::modelsChanged);
    connect(this, &OnboardingModel::modelsChanged, this, &OnboardingModel::canContinueChanged);
    connect(this, &OnboardingModel::permissionsChanged, this, &OnboardingModel::canContinueChanged);
    connect(this, &OnboardingModel::stepChanged, this, &OnboardingModel::canContinueChanged);
    connect(&m_state, &AppState::selectedModelChanged, this, &OnboardingModel::canContinueChanged);
}

bool OnboardingModel::isSignedIn() const
{
    // A missing isSignedIn action counts as signed out.
    return m_actions.isSignedIn && m_actions.isSignedIn();
}

void OnboardingModel::go(int target)
{
    // go does not check canContinue; callers such as continueForward do.
    m_step = std::clamp(target, 0, totalStepCount - 1);
    appLog(QStringLiteral("Onboarding"), QStringLiteral("Step %1").arg(m_step));
    Q_EMIT stepChanged();
    // Saving every move lets a restart resume at the same step.
    m_settings.setInteger(SettingsStore::Keys::onboardingStep, m_step);
    updatePolling();
}

void OnboardingModel::back()
{
    if (canGoBack())
        go(std::max(m_step - 1, lowestStep()));
}

bool OnboardingModel::canContinue() const
{
    switch (m_step) {
    case 1:
        return m_micGranted && m_accessibilityGranted;
    case 2:
        // Example: Parakeet loaded while Qwen3 is selected gives false until Qwen3 finishes
        // loading; any download in flight also keeps it false.
        return m_state.isModelLoaded() && m_state.loadedModelName() == m_state.selectedModel()
            && m_downloading.isEmpty();
    default:
        return false;
    }
}

void OnboardingModel::continueForward()
{
    // Only steps 1 and 2 advance here; step 0 advances on sign-in and the last step ends through
    // getStarted.
    if ((m_step == 1 || m_step == 2) && canContinue())
        go(m_step + 1);
}

void OnboardingModel::getStarted()
{
    // Finishing is accepted only from the last step.
    if (m_step != totalStepCount - 1)
        return;
    m_settings.setInteger(SettingsStore::Keys::onboardingCompletedVersion, 3);
    m_settings.remove(SettingsStore::Keys::onboardingStep);
    m_permissionPoll.stop();
    Q_EMIT completed();
}

void OnboardingModel::appeared()
{
    // A user already signed in skips step 0.
    if (isSignedIn() && m_step == 0)
        go(1);
    updatePolling();
}

void OnboardingModel::signInStateChanged()
{
    Q_EMIT signedInChanged();
    Q_EMIT stepChanged(); // the lowest step moved
    if (isSignedIn() && m_step == 0)
        go(1);
}

// ---- permissions ------------------------------------------------------------

void OnboardingModel::updatePolling()
{
    if (m_step == 1) {
        // Polling at once shows the right state on entering step 1; the isActive check keeps a
        // running timer from restarting.
        pollPermissions();
        if (!m_permissionPoll.isActive())
            m_permissionPoll.start();
    } else {
        m_permissionPoll.stop();
    }
}

void OnboardingModel::pollPermissions()
{
    const bool mic = m_permissions.microphoneStatus() == PermissionProbe::Authorized;
    const bool input = m_permissions.isInputControlAvailable();
    // Only a change in either value emits permissionsChanged, so most timer ticks emit nothing.
    if (mic == m_micGranted && input == m_accessibilityGranted)
        return;
    m_micGranted = mic;
    m_accessibilityGranted = input;
    Q_EMIT permissionsChanged();
}

void OnboardingModel::setMicError(const QString& text)
{
    if (m_micError == text)
        return;
    m_micError = text;
    Q_EMIT micErrorChanged();
}

void OnboardingModel::microphoneAction()
{
    const int status = m_permissions.microphoneStatus();
    appLog(QStringLiteral("Onboard"),
        QStringLiteral("Mic status: %1 (0=notDetermined,1=restricted,2=denied,3=authorized)").arg(status));
    switch (status) {
    case PermissionProbe::NotDetermined: {
        // The QPointer lets the callback notice that the model was destroyed before the answer
        // came.
        QPointer<OnboardingModel> self(this);
        m_permissions.requestMicrophoneAccess([self] {
            // Posting to qApp with a queued connection runs the handling later from the event loop
            // of qApp's thread, whichever thread calls the callback.
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (!self)
                        return;
                    self->pollPermissions();
                    // Still not authorized after the request: the denied text is shown and sound
                    // settings open when that action exists.
                    if (!self->m_micGranted) {
                        self->setMicError(micDeniedText);
                        if (self->m_actions.openSoundSettings)
                            self->m_actions.openSoundSettings();
                    }
                },
                Qt::QueuedConnection);
        });
        break;
    }
    case PermissionProbe::Authorized:
        pollPermissions();
        break;
    // Restricted, denied or any other status shows the general help text instead of asking again.
    default:
        setMicError(micNeededText);
        if (m_actions.openSoundSettings)
            m_actions.openSoundSettings();
        break;
    }
}

void OnboardingModel::accessibilityAction()
{
    pollPermissions();
    if (m_accessibilityGranted)
        return;
    // A missing action leaves empty help; inputControlHelpChanged is emitted either way.
    m_inputControlHelp = m_actions.inputControlHelp ? m_actions.inputControlHelp() : QString();
    Q_EMIT inputControlHelpChanged();
}

void OnboardingModel::dismissInputControlHelp()
{
    if (m_inputControlHelp.isEmpty())
        return;
    m_inputControlHelp.clear();
    Q_EMIT inputControlHelpChanged();
}

void OnboardingModel::dismissMicError()
{
    setMicError({});
}

// Linux keeps no per-program grant to reset: read both afresh, and when one is
// still missing start the program anew, which opens the sound server and the
// display from scratch.
void OnboardingModel::resetPermissions()
{
    pollPermissions();
    // Both granted: no relaunch.
    if (m_micGranted && m_accessibilityGranted)
        return;
    appLog(
        QStringLiteral("Onboard"), QStringLiteral("Permissions still missing after a re-check: relaunching"));
    if (m_actions.resetAndRelaunch)
        m_actions.resetAndRelaunch();
}

// ---- models -------------------------------------------------------------------

QVariantList OnboardingModel::modelRows() const
{
    QVariantList rows;
    for (const ModelRow& row : modelRowList) {
        const QString id = QString::fromLatin1(row.id);
        // isActive is true only for the loaded model's id; progress is 0.0 for an id never
        // downloaded.
        rows.append(QVariantMap{
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), QString::fromUtf8(row.name)},
            {QStringLiteral("size"), QString::fromUtf8(row.size)},
            {QStringLiteral("desc"), QString::fromUtf8(row.description)},
            {QStringLiteral("isActive"), m_state.isModelLoaded() && m_state.loadedModelName() == id},
            {QStringLiteral("isDownloaded"), m_downloaded.contains(id)},
            {QStringLiteral("isDownloading"), m_downloading.contains(id)},
            {QStringLiteral("progress"), m_progress.value(id, 0.0)},
        });
    }
    return rows;
}

QString OnboardingModel::activeModelName() const
{
    if (!m_state.isModelLoaded())
        return {};
    QString id = m_state.loadedModelName();
    for (const ModelRow& row : modelRowList)
        if (id == QLatin1String(row.id))
            return QString::fromUtf8(row.name);
    // An id not in the catalogue is shown as it is.
    return id;
}

void OnboardingModel::checkExistingModels()
{
    // Without a supported engine the downloaded set stays empty.
    if (!m_actions.fluidEngineSupported || !m_actions.fluidEngineSupported())
        return;
    FluidEngine& engine = m_state.fluidEngine();
    for (const ModelRow& row : modelRowList) {
        const QString id = QString::fromLatin1(row.id);
        if (engine.isDownloaded(modelTypeFor(id)))
            m_downloaded.insert(id);
    }
    // Emitted even when no model was found on disk.
    Q_EMIT modelsChanged();
}

void OnboardingModel::downloadModel(const QString& id)
{
    // A second request for an id already downloading is ignored.
    if (m_downloading.contains(id))
        return;
    m_downloading.insert(id);
    m_progress.insert(id, 0.0);
    Q_EMIT modelsChanged();
    appLog(QStringLiteral("Onboarding"), QStringLiteral("Downloading ") + id);
    QPointer<OnboardingModel> self(this);
    m_state.fluidEngine().loadModel(
        modelTypeFor(id),
        [self, id](double fraction) {
            if (!self)
                return;
            self->m_progress.insert(id, fraction);
            Q_EMIT self->modelsChanged();
        },
        [self, id](const std::optional<AppError>& error) {
            if (!self)
                return;
            // Cleared on success and failure alike, so the row stops showing progress and
            // canContinue can turn true.
            self->m_downloading.remove(id);
            if (error) {
                appLog(QStringLiteral("Onboarding"),
                    QStringLiteral("Download error for %1: %2").arg(id, error->description()));
                self->m_state.setError(error->description());
            } else {
                self->m_downloaded.insert(id);
                // The first model to arrive becomes the one in use.
                if (!self->m_state.isModelLoaded()) {
                    self->m_state.setSelectedModel(id);
                    self->m_state.setIsModelLoaded(true);
                    self->m_state.setLoadedModelName(id);
                }
            }
            Q_EMIT self->modelsChanged();
        });
}

void OnboardingModel::useModel(const QString& id)
{
    // The selection changes first, so canContinue stays false until the load callback records this
    // id as loaded.
    m_state.setSelectedModel(id);
    loadModel(id);
}

void OnboardingModel::loadModel(const QString& id)
{
    // An id not downloaded is not loaded, though useModel has already selected it.
    if (!m_downloaded.contains(id))
        return;
    QPointer<OnboardingModel> self(this);
    m_state.fluidEngine().loadModel(modelTypeFor(id), {}, [self, id](const std::optional<AppError>& error) {
        if (!self)
            return;
        if (error) {
            appLog(QStringLiteral("Onboarding"), QStringLiteral("Load error: ") + error->description());
            // A failed load is only logged; the loaded state stays as it was.
            return;
        }
        self->m_state.setIsModelLoaded(true);
        self->m_state.setLoadedModelName(id);
    });
}

QString OnboardingModel::dictationShortcut() const
{
    return m_actions.dictationShortcut ? m_actions.dictationShortcut() : QString();
}

QString OnboardingModel::pushToTalkKey() const
{
    return ShortcutText::pushToTalkKeyName(m_state.pttModifier());
}

// ---- theme ----------------------------------------------------------------------

bool OnboardingModel::isDark() const
{
    // Anything but "dark", including a missing value, counts as light.
    return m_settings.string(SettingsStore::Keys::settingsTheme, QStringLiteral("light"))
        == QLatin1String("dark");
}

void OnboardingModel::toggleTheme()
{
    m_settings.setString(
        SettingsStore::Keys::settingsTheme, isDark() ? QStringLiteral("light") : QStringLiteral("dark"));
    // Emitted after the write, so a handler reading isDark sees the new theme.
    Q_EMIT themeChanged();
}
