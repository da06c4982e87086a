#include "core/AppState.h"

#include "asr/registry/ModelRegistry.h"
#include "core/SettingsStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

// Holds the application's observable state; each setter stores its value and emits its change
// signal unconditionally, with no equality check. The selected model and push-to-talk modifier
// persist through SettingsStore, and the modifier is read back from settings on every call.
// Recorder, engine and FluidEngine factory come from AppStateParts, and the FluidEngine is made
// lazily on first use. Permission flags are read once here and refreshed on request from the
// optional PermissionProbe.
AppState::AppState(SettingsStore& settings, AppStateParts parts, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_recorder(std::move(parts.recorder))
    , m_engine(std::move(parts.engine))
    , m_makeFluidEngine(std::move(parts.makeFluidEngine))
    , m_permissions(parts.permissions)
    , m_selectedModel(settings.string(SettingsStore::Keys::selectedModel, defaultModel))
    , m_audioLevels(levelWindowSize, 0.0F)
{
    // Recorder, engine and factory are required; permissions may be null, and then both flags keep
    // their defaults.
    Q_ASSERT(m_recorder && m_engine && m_makeFluidEngine);
    if (m_permissions) {
        m_isAccessibilityEnabled = m_permissions->isInputControlAvailable();
        m_isMicrophoneEnabled = m_permissions->microphoneStatus() == PermissionProbe::Authorized;
    }
}

AppState::~AppState() = default;

QString AppState::modeName(Mode mode)
{
    switch (mode) {
    case Mode::Idle:
        return QStringLiteral("idle");
    case Mode::Recording:
        return QStringLiteral("recording");
    case Mode::Transcribing:
        return QStringLiteral("transcribing");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("idle");
}

quint32 AppState::pttMaskFor(const QString& pttModifier)
{
    if (pttModifier == QLatin1String("option"))
        return ModifierFlag::option;
    if (pttModifier == QLatin1String("control"))
        return ModifierFlag::control;
    if (pttModifier == QLatin1String("fn"))
        return ModifierFlag::function;
    if (pttModifier == QLatin1String("none"))
        return 0;
    // Unknown names map to option, although an unset setting reads as "fn".
    return ModifierFlag::option;
}

QString AppState::engineTypeFor(const QString& modelId)
{
    // The id is looked up in the model registry; every family that is not fluid maps to whisper.
    return asr::isFluidFamily(asr::modelEntry(modelId.toStdString()).family) ? QStringLiteral("fluid")
                                                                             : QStringLiteral("whisper");
}

QString AppState::engineType() const
{
    return engineTypeFor(m_selectedModel);
}

QString AppState::pttModifier() const
{
    return m_settings.string(SettingsStore::Keys::pttModifier, QStringLiteral("fn"));
}

quint32 AppState::pttNSModifier() const
{
    return pttMaskFor(pttModifier());
}

void AppState::setMode(Mode mode)
{
    m_mode = mode;
    Q_EMIT modeChanged();
}

void AppState::setRecordingSeconds(qint64 seconds)
{
    m_recordingSeconds = seconds;
    Q_EMIT recordingSecondsChanged();
}

void AppState::setLastTranscription(const QString& text)
{
    m_lastTranscription = text;
    Q_EMIT lastTranscriptionChanged();
}

void AppState::setSelectedModel(const QString& modelId)
{
    m_selectedModel = modelId;
    // The model choice is persisted; language and input device are kept only in memory.
    m_settings.setString(SettingsStore::Keys::selectedModel, modelId);
    Q_EMIT selectedModelChanged();
}

void AppState::setSelectedLanguage(const QString& language)
{
    m_selectedLanguage = language;
    Q_EMIT selectedLanguageChanged();
}

void AppState::setSelectedInputDevice(const QString& deviceId)
{
    m_selectedInputDevice = deviceId;
    Q_EMIT selectedInputDeviceChanged();
}

void AppState::setAvailableInputDevices(const QList<InputDevice>& devices)
{
    m_availableInputDevices = devices;
    Q_EMIT availableInputDevicesChanged();
}

void AppState::setIsModelLoaded(bool loaded)
{
    m_isModelLoaded = loaded;
    Q_EMIT isModelLoadedChanged();
}

void AppState::setLoadedModelName(const QString& name)
{
    m_loadedModelName = name;
    Q_EMIT loadedModelNameChanged();
}

void AppState::setDownloadProgress(double progress)
{
    m_downloadProgress = progress;
    Q_EMIT downloadProgressChanged();
}

void AppState::setError(const QString& error)
{
    m_error = error;
    Q_EMIT errorChanged();
}

void AppState::setAudioLevels(const QList<float>& levels)
{
    m_audioLevels = levels;
    Q_EMIT audioLevelsChanged();
}

void AppState::setShowCopiedNotice(bool show)
{
    m_showCopiedNotice = show;
    Q_EMIT showCopiedNoticeChanged();
}

void AppState::setOpenSettingsToPrivacy(bool open)
{
    m_openSettingsToPrivacy = open;
    Q_EMIT openSettingsToPrivacyChanged();
}

void AppState::setIsAccessibilityEnabled(bool enabled)
{
    m_isAccessibilityEnabled = enabled;
    Q_EMIT isAccessibilityEnabledChanged();
}

void AppState::setIsMicrophoneEnabled(bool enabled)
{
    m_isMicrophoneEnabled = enabled;
    Q_EMIT isMicrophoneEnabledChanged();
}

void AppState::setInstalledModelIds(const QStringList& ids)
{
    m_installedModelIds = ids;
    Q_EMIT installedModelIdsChanged();
}

void AppState::setDownloadingModelId(const QString& id)
{
    m_downloadingModelId = id;
    Q_EMIT downloadingModelIdChanged();
}

void AppState::setShortcutModifiers(quint32 modifiers)
{
    m_shortcutModifiers = modifiers;
    Q_EMIT shortcutModifiersChanged();
}

void AppState::setShortcutKeyCode(quint32 keyCode)
{
    m_shortcutKeyCode = keyCode;
    Q_EMIT shortcutKeyCodeChanged();
}

void AppState::setPttModifier(const QString& value)
{
    // No field is stored here; pttModifier reads the setting, so the signal follows the write.
    m_settings.setString(SettingsStore::Keys::pttModifier, value);
    Q_EMIT pttModifierChanged();
}

FluidEngine& AppState::fluidEngine()
{
    // Made on the first call only, so fluidEngineCreated is emitted once and later calls return
    // the same engine.
    if (!m_fluidEngine) {
        m_fluidEngine = m_makeFluidEngine();
        Q_EMIT fluidEngineCreated();
    }
    return *m_fluidEngine;
}

void AppState::refreshInstalledModels()
{
    QStringList ids;
    for (const InstalledModel& model : m_engine->installedModels())
        ids << model.name;
    std::sort(ids.begin(), ids.end());
    // Sorting first lets unique drop every duplicate, e.g. b, a, b becomes a, b.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    setInstalledModelIds(ids);
}

void AppState::refreshAccessibility()
{
    // With no probe, accessibility reads as off.
    setIsAccessibilityEnabled(m_permissions && m_permissions->isInputControlAvailable());
}

void AppState::refreshMicrophone()
{
    setIsMicrophoneEnabled(m_permissions && m_permissions->microphoneStatus() == PermissionProbe::Authorized);
}

void AppState::requestMicrophoneAccess()
{
    if (!m_permissions) {
        // Without a probe this sets the microphone flag to false at once.
        refreshMicrophone();
        return;
    }
    // The answer may come on any thread and after the state is gone.
    QPointer<AppState> self(this);
    m_permissions->requestMicrophoneAccess([self] {
        // The callback may run on any thread; queuing onto qApp moves the refresh to the
        // application's thread, and the QPointer check skips it if AppState is gone.
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    self->refreshMicrophone();
            },
            Qt::QueuedConnection);
    });
}
