/*
 * Gathers the program's shared state into one QObject whose Q_PROPERTY declarations let the
 * windows bind to it and react to its notify signals. The creator hands over the recorder, the
 * Whisper engine and a factory for the Parakeet / Qwen3-ASR engine through AppStateParts. It also
 * lends a permission probe, and a settings store that must outlive the state. Two read-only
 * properties are derived: engineType follows selectedModel and pttNSModifier follows pttModifier,
 * and each notifies through the signal of the value it comes from. The Fluid engine is built only
 * when fluidEngine() is first asked for, while ModelLoadStatus is a member object exposed as a
 * constant property.
 */
#pragma once

#include "core/ModelLoadStatus.h"
#include "core/Shortcut.h"
#include "core/interfaces/PermissionProbe.h"
#include "core/interfaces/Recorder.h"
#include "core/interfaces/SpeechEngine.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Only forward-declared here, because AppState keeps just a reference to the store; the store must
// therefore be built before the state and destroyed after it.
class SettingsStore;

// The parts AppState owns, built by whoever creates the state (the application
// shell, or a test with fakes).
struct AppStateParts {
    // Moved into the state; recorder() dereferences it without a check, so it must not be null.
    std::unique_ptr<Recorder> recorder;
    // Moved into the state; engine() dereferences it without a check, so it must not be null.
    std::unique_ptr<WhisperEngine> engine;
    // Builds the Parakeet / Qwen3-ASR engine on first use.
    std::function<std::unique_ptr<FluidEngine>()> makeFluidEngine;
    // Not owned; outlives the state.
    PermissionProbe* permissions = nullptr;
};

// The one observable state of the program: everything the windows show and
// everything the dictation flow remembers between events. Every property notifies
// on every assignment, equal or not. Belongs to the GUI thread.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(qint64 recordingSeconds READ recordingSeconds WRITE setRecordingSeconds NOTIFY
            recordingSecondsChanged)
    Q_PROPERTY(QString lastTranscription READ lastTranscription WRITE setLastTranscription NOTIFY
            lastTranscriptionChanged)
    Q_PROPERTY(QString selectedModel READ selectedModel WRITE setSelectedModel NOTIFY selectedModelChanged)
    Q_PROPERTY(QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY
            selectedLanguageChanged)
    Q_PROPERTY(QString selectedInputDevice READ selectedInputDevice WRITE setSelectedInputDevice NOTIFY
            selectedInputDeviceChanged)
    Q_PROPERTY(QList<InputDevice> availableInputDevices READ availableInputDevices WRITE
            setAvailableInputDevices NOTIFY availableInputDevicesChanged)
    Q_PROPERTY(bool isModelLoaded READ isModelLoaded WRITE setIsModelLoaded NOTIFY isModelLoadedChanged)
    Q_PROPERTY(
        QString loadedModelName READ loadedModelName WRITE setLoadedModelName NOTIFY loadedModelNameChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress WRITE setDownloadProgress NOTIFY
            downloadProgressChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QList<float> audioLevels READ audioLevels WRITE setAudioLevels NOTIFY audioLevelsChanged)
    Q_PROPERTY(
        bool showCopiedNotice READ showCopiedNotice WRITE setShowCopiedNotice NOTIFY showCopiedNoticeChanged)
    Q_PROPERTY(bool openSettingsToPrivacy READ openSettingsToPrivacy WRITE setOpenSettingsToPrivacy NOTIFY
            openSettingsToPrivacyChanged)
    Q_PROPERTY(bool isAccessibilityEnabled READ isAccessibilityEnabled WRITE setIsAccessibilityEnabled NOTIFY
            isAccessibilityEnabledChanged)
    Q_PROPERTY(bool isMicrophoneEnabled READ isMicrophoneEnabled WRITE setIsMicrophoneEnabled NOTIFY
            isMicrophoneEnabledChanged)
    Q_PROPERTY(QStringList installedModelIds READ installedModelIds WRITE setInstalledModelIds NOTIFY
            installedModelIdsChanged)
    Q_PROPERTY(QString downloadingModelId READ downloadingModelId WRITE setDownloadingModelId NOTIFY
            downloadingModelIdChanged)
    Q_PROPERTY(quint32 shortcutModifiers READ shortcutModifiers WRITE setShortcutModifiers NOTIFY
            shortcutModifiersChanged)
    Q_PROPERTY(
        quint32 shortcutKeyCode READ shortcutKeyCode WRITE setShortcutKeyCode NOTIFY shortcutKeyCodeChanged)
    Q_PROPERTY(QString engineType READ engineType NOTIFY selectedModelChanged)
    Q_PROPERTY(QString pttModifier READ pttModifier WRITE setPttModifier NOTIFY pttModifierChanged)
    Q_PROPERTY(quint32 pttNSModifier READ pttNSModifier NOTIFY pttModifierChanged)
    Q_PROPERTY(ModelLoadStatus* modelLoad READ modelLoadStatus CONSTANT)

public:
    // Q_ENUM registers the value names with the meta-object system, so the mode property carries
    // them into bindings; modeName gives the lowercase names for logs.
    enum class Mode { Idle, Recording, Transcribing };
    Q_ENUM(Mode)

    static constexpr int levelWindowSize = 90;
    // Falls in engineTypeFor's "fluid" case, so this default model runs on the Parakeet /
    // Qwen3-ASR engine rather than Whisper.
    static inline const QString defaultModel = QStringLiteral("parakeet");

    // AppStateParts holds move-only unique_ptr members, so callers pass it as a temporary or with
    // std::move, which leaves their own pointers null.
    AppState(SettingsStore& settings, AppStateParts parts, QObject* parent = nullptr);
    ~AppState() override;

    // "idle", "recording", "transcribing": the names log lines print.
    static QString modeName(Mode mode);
    // The push-to-talk mask of a setting value; an unknown value means Alt.
    static quint32 pttMaskFor(const QString& pttModifier);
    // "fluid" for parakeet and qwen3, else "whisper".
    static QString engineTypeFor(const QString& modelId);

    Mode mode() const { return m_mode; }
    qint64 recordingSeconds() const { return m_recordingSeconds; }
    QString lastTranscription() const { return m_lastTranscription; }
    QString selectedModel() const { return m_selectedModel; }
    QString selectedLanguage() const { return m_selectedLanguage; }
    QString selectedInputDevice() const { return m_selectedInputDevice; }
    QList<InputDevice> availableInputDevices() const { return m_availableInputDevices; }
    bool isModelLoaded() const { return m_isModelLoaded; }
    QString loadedModelName() const { return m_loadedModelName; }
    double downloadProgress() const { return m_downloadProgress; }
    // A null string means no error.
    QString error() const { return m_error; }
    QList<float> audioLevels() const { return m_audioLevels; }
    bool showCopiedNotice() const { return m_showCopiedNotice; }
    bool openSettingsToPrivacy() const { return m_openSettingsToPrivacy; }
    bool isAccessibilityEnabled() const { return m_isAccessibilityEnabled; }
    bool isMicrophoneEnabled() const { return m_isMicrophoneEnabled; }
    QStringList installedModelIds() const { return m_installedModelIds; }
    // A null string means no download under way.
    QString downloadingModelId() const { return m_downloadingModelId; }
    quint32 shortcutModifiers() const { return m_shortcutModifiers; }
    quint32 shortcutKeyCode() const { return m_shortcutKeyCode; }

    // Has no setter; its property notifies on selectedModelChanged, so bindings read it again
    // whenever the selected model is assigned.
    QString engineType() const;
    QString pttModifier() const;
    // Read-only; its property shares pttModifierChanged with pttModifier, so bindings read the
    // mask again whenever the setting value is assigned.
    quint32 pttNSModifier() const;

    void setMode(Mode mode);
    void setRecordingSeconds(qint64 seconds);
    void setLastTranscription(const QString& text);
    // Stores the value, then writes it to the settings at once; loads nothing.
    void setSelectedModel(const QString& modelId);
    void setSelectedLanguage(const QString& language);
    void setSelectedInputDevice(const QString& deviceId);
    void setAvailableInputDevices(const QList<InputDevice>& devices);
    void setIsModelLoaded(bool loaded);
    void setLoadedModelName(const QString& name);
    void setDownloadProgress(double progress);
    void setError(const QString& error);
    void clearError() { setError(QString()); }
    void setAudioLevels(const QList<float>& levels);
    void setShowCopiedNotice(bool show);
    void setOpenSettingsToPrivacy(bool open);
    void setIsAccessibilityEnabled(bool enabled);
    void setIsMicrophoneEnabled(bool enabled);
    void setInstalledModelIds(const QStringList& ids);
    void setDownloadingModelId(const QString& id);
    void setShortcutModifiers(quint32 modifiers);
    void setShortcutKeyCode(quint32 keyCode);
    void setPttModifier(const QString& value);

    Recorder& recorder() { return *m_recorder; }
    WhisperEngine& engine() { return *m_engine; }
    // Created on first use; the same instance afterwards.
    FluidEngine& fluidEngine();
    // Lets callers test for the engine without calling fluidEngine(), which would build it.
    bool hasFluidEngine() const { return m_fluidEngine != nullptr; }
    // The load of the selected model at start, as the pill and the tray tell it.
    ModelLoadStatus& modelLoad() { return m_modelLoad; }
    // Pointer form of modelLoad() for the CONSTANT modelLoad property; it points at a member, so
    // it stays the same and stays valid for the life of the state.
    ModelLoadStatus* modelLoadStatus() { return &m_modelLoad; }

    // Re-reads the Whisper store's installed models into installedModelIds.
    Q_INVOKABLE void refreshInstalledModels();
    Q_INVOKABLE void refreshAccessibility();
    Q_INVOKABLE void refreshMicrophone();
    Q_INVOKABLE void requestMicrophoneAccess();

Q_SIGNALS:
    void modeChanged();
    void recordingSecondsChanged();
    void lastTranscriptionChanged();
    void selectedModelChanged();
    void selectedLanguageChanged();
    void selectedInputDeviceChanged();
    void availableInputDevicesChanged();
    void isModelLoadedChanged();
    void loadedModelNameChanged();
    void downloadProgressChanged();
    void errorChanged();
    void audioLevelsChanged();
    void showCopiedNoticeChanged();
    void openSettingsToPrivacyChanged();
    void isAccessibilityEnabledChanged();
    void isMicrophoneEnabledChanged();
    void installedModelIdsChanged();
    void downloadingModelIdChanged();
    void shortcutModifiersChanged();
    void shortcutKeyCodeChanged();
    void pttModifierChanged();
    void fluidEngineCreated();

private:
    SettingsStore& m_settings;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<WhisperEngine> m_engine;
    // Kept so that fluidEngine() can build the engine on demand.
    std::function<std::unique_ptr<FluidEngine>()> m_makeFluidEngine;
    // Null until fluidEngine() first builds it, which is what hasFluidEngine() reports.
    std::unique_ptr<FluidEngine> m_fluidEngine;
    // Borrowed from AppStateParts::permissions, which defaults to null there.
    PermissionProbe* m_permissions;
    // A plain member destroyed with the state; modelLoadStatus() hands out its address.
    ModelLoadStatus m_modelLoad;

    Mode m_mode = Mode::Idle;
    qint64 m_recordingSeconds = 0;
    QString m_lastTranscription;
    QString m_selectedModel;
    // Language and input device start as "auto" and "default" until something assigns them.
    QString m_selectedLanguage = QStringLiteral("auto");
    QString m_selectedInputDevice = QStringLiteral("default");
    QList<InputDevice> m_availableInputDevices;
    bool m_isModelLoaded = false;
    QString m_loadedModelName;
    double m_downloadProgress = 0.0;
    QString m_error;
    QList<float> m_audioLevels;
    bool m_showCopiedNotice = false;
    bool m_openSettingsToPrivacy = false;
    bool m_isAccessibilityEnabled = false;
    bool m_isMicrophoneEnabled = false;
    QStringList m_installedModelIds;
    QString m_downloadingModelId;
    // Both shortcut fields start from Shortcut::defaultDictation(), called separately for each
    // field, so together they hold the default dictation shortcut.
    quint32 m_shortcutModifiers = Shortcut::defaultDictation().modifiers;
    quint32 m_shortcutKeyCode = Shortcut::defaultDictation().keyCode;
};
