#pragma once

#include "core/AppState.h"
#include "core/interfaces/TextDelivery.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <optional>

class Clock;
class DictationSync;
class EscHotkey;
class MenuBarIcon;
class OverlayControl;
class SessionStatus;
class SettingsStore;

// What the dictation controller talks to; none is owned, all outlive it.
struct DictationCollaborators {
    SessionStatus* session = nullptr;
    EscHotkey* escHotkey = nullptr;
    OverlayControl* overlay = nullptr;
    TextDelivery* paste = nullptr;
    DictationSync* sync = nullptr;
    MenuBarIcon* menuBar = nullptr;
    // Whether the Parakeet / Qwen3-ASR engine can run here.
    std::function<bool()> fluidEngineSupported;
    const Clock* clock = nullptr;
};

// Turns shortcut events into one dictation: start recording, stop and transcribe,
// deliver the text to the application that was in front, or cancel. A state
// machine over AppState::mode; every entry point runs on the GUI thread, only the
// transcription runs on a worker thread.
class DictationController : public QObject {
    Q_OBJECT

public:
    DictationController(AppState& state, SettingsStore& settings, DictationCollaborators collaborators,
        QObject* parent = nullptr);
    // Waits for a transcription still running.
    ~DictationController() override;

    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopAndTranscribe();
    Q_INVOKABLE void cancelRecording();

    // The application in front when the current recording started.
    const PasteTarget& previousApp() const { return m_previousApp; }

Q_SIGNALS:
    // The text-arrived step or the failure branch has run.
    void dictationFinished();

private:
    struct Transcript {
        QString text;
        qint64 durationSeconds = 0;
        PasteTarget target;
    };

    void transcribeInBackground(const QString& audioPath, qint64 durationSeconds, const PasteTarget& target);
    static void reportFailure(const QPointer<DictationController>& self, const AppError& error);
    void onTextArrived(const Transcript& transcript);
    void onTranscriptionFailed(const AppError& error);
    void syncDictation(const QString& text, int wordCount, qint64 durationSeconds);
    void onEscForCopiedNotice();
    std::optional<QString> languageSetting() const;
    void stopRecordingTimer();

    AppState& m_state;
    SettingsStore& m_settings;
    DictationCollaborators m_with;
    PasteTarget m_previousApp;
    QTimer m_recordingTimer;
    QThreadPool m_transcriptionPool;
};
