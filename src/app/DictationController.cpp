/*
 * Drives one dictation at a time through AppState's mode. A start moves Idle to Recording, a stop
 * moves Recording to Transcribing, and the worker's text or error brings it back to Idle, while a
 * cancel goes straight from Recording to Idle. Mode changes happen on the controller's thread, and
 * the single-thread pool runs only the engine call. Worker results and Esc presses are queued back
 * through a QPointer, so they are skipped once the controller is gone. The destructor blocks until
 * a running transcription has finished.
 */
#include "app/DictationController.h"

#include "core/Clock.h"
#include "core/DictationStats.h"
#include "core/LogManager.h"
#include "core/interfaces/DictationSync.h"
#include "core/interfaces/EscHotkey.h"
#include "core/interfaces/MenuBarIcon.h"
#include "core/interfaces/OverlayControl.h"
#include "core/interfaces/SessionStatus.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kTag = QStringLiteral("App");

// A front application with no known name is logged as "nil".
QString nameOrNil(const PasteTarget& target)
{
    return target.appName.value_or(QStringLiteral("nil"));
}

} // namespace

// Runs on the transcription worker.
void DictationController::reportFailure(const QPointer<DictationController>& self, const AppError& error)
{
    appLog(kTag, QStringLiteral(" Error: ") + error.printed());
    // reportFailure is also called on the GUI thread when a stop yields no audio; the queued call
    // makes both paths reach onTranscriptionFailed the same way.
    QMetaObject::invokeMethod(
        self,
        [self, error] {
            if (self)
                self->onTranscriptionFailed(error);
        },
        Qt::QueuedConnection);
}

DictationController::DictationController(
    AppState& state, SettingsStore& settings, DictationCollaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_with(std::move(collaborators))
{
    // Every collaborator and the fluidEngineSupported function are required; only the clock may be
    // left null.
    Q_ASSERT(m_with.session && m_with.escHotkey && m_with.overlay && m_with.paste && m_with.sync
        && m_with.menuBar && m_with.fluidEngineSupported);
    // The system clock is the default; a collaborator's own clock takes its place for the stats
    // timestamps.
    if (!m_with.clock)
        m_with.clock = &Clock::system();
    // Each tick adds one second, so the duration counts whole elapsed seconds: a recording stopped
    // after 2.7 s reports 2.
    m_recordingTimer.setInterval(1000);
    connect(&m_recordingTimer, &QTimer::timeout, this,
        [this] { m_state.setRecordingSeconds(m_state.recordingSeconds() + 1); });
    // One dictation transcribes at a time: the mode stays `transcribing` until it ends.
    m_transcriptionPool.setMaxThreadCount(1);
}

DictationController::~DictationController()
{
    m_transcriptionPool.waitForDone();
}

void DictationController::toggleRecording()
{
    appLog(kTag, QStringLiteral(" toggleRecording mode=") + AppState::modeName(m_state.mode()));
    // The overlay is recentred on every toggle, including one ignored while transcribing.
    m_with.overlay->recenter();
    switch (m_state.mode()) {
    case AppState::Mode::Idle:
        startRecording();
        break;
    case AppState::Mode::Recording:
        stopAndTranscribe();
        break;
    case AppState::Mode::Transcribing:
        break;
    }
}

void DictationController::startRecording()
{
    // Without a session the toggle does nothing and sets no error.
    if (!m_with.session->isSignedIn())
        return;
    if (!m_state.isModelLoaded()) {
        m_state.setError(QStringLiteral("Model still loading..."));
        return;
    }
    // The front application is captured before the recorder starts, so the paste later goes back
    // to where the user was working.
    m_previousApp = m_with.paste->frontmostApp();
    appLog(kTag, QStringLiteral(" Start recording, prevApp=") + nameOrNil(m_previousApp));

    // If the microphone fails, the mode stays Idle and only the error is shown.
    try {
        m_state.recorder().startRecording();
    } catch (const AppError& error) {
        m_state.setError(QStringLiteral("Mic: ") + error.description());
        return;
    }

    m_state.setMode(AppState::Mode::Recording);
    m_state.setRecordingSeconds(0);
    m_state.clearError();
    m_recordingTimer.start();

    QPointer<DictationController> self(this);
    // The hotkey callback does not cancel directly. It queues cancelRecording onto the
    // controller's thread, where the mode check decides.
    m_with.escHotkey->registerEsc([self] {
        appLog(kTag, QStringLiteral(" Esc hotkey fired!"));
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->cancelRecording();
            },
            Qt::QueuedConnection);
    });
    m_with.overlay->show();
    m_with.menuBar->showRecordingIcon();
}

void DictationController::stopAndTranscribe()
{
    // Duration is read after the timer stops, and the mode becomes Transcribing before the
    // empty-path check. The failure path therefore still passes through Transcribing back to Idle.
    const QString audioPath = m_state.recorder().stopRecording();
    stopRecordingTimer();
    m_with.escHotkey->unregisterEsc();
    const qint64 duration = m_state.recordingSeconds();
    m_state.setMode(AppState::Mode::Transcribing);
    m_with.menuBar->restoreMenuBarIcon();
    if (audioPath.isEmpty()) {
        reportFailure(
            this, AppError(QStringLiteral("The recording could not be saved; nothing was transcribed.")));
        return;
    }
    appLog(kTag, QStringLiteral(" Transcribing... target=") + nameOrNil(m_previousApp));
    transcribeInBackground(audioPath, duration, m_previousApp);
}

void DictationController::cancelRecording()
{
    appLog(kTag, QStringLiteral(" cancelRecording mode=") + AppState::modeName(m_state.mode()));
    // A cancel outside Recording is a no-op, for example an Esc queued just before a stop was
    // handled.
    if (m_state.mode() != AppState::Mode::Recording)
        return;
    // The returned audio path is discarded; nothing is transcribed.
    m_state.recorder().stopRecording();
    m_state.setMode(AppState::Mode::Idle);
    m_state.setRecordingSeconds(0);
    stopRecordingTimer();
    m_with.escHotkey->unregisterEsc();
    m_with.menuBar->restoreMenuBarIcon();
}

void DictationController::transcribeInBackground(
    const QString& audioPath, qint64 durationSeconds, const PasteTarget& target)
{
    // Everything the worker needs is read here, on the GUI thread that owns the
    // state, and captured by value: a new recording cannot change it.
    const std::optional<QString> language = languageSetting();
    const bool useFluid = m_state.engineType() == QLatin1String("fluid") && m_with.fluidEngineSupported();
    // The fluid engine is offered only if the setting asks for it and this machine supports it.
    // Whether it is loaded is checked later on the worker, which otherwise falls back to the
    // Whisper engine.
    FluidEngine* fluid = useFluid ? &m_state.fluidEngine() : nullptr;
    WhisperEngine* whisper = &m_state.engine();
    const QString model = m_state.selectedModel();
    QPointer<DictationController> self(this);

    (void)QtConcurrent::run(&m_transcriptionPool, [=] {
        SpeechEngine* engine = whisper;
        if (fluid) {
            if (fluid->isLoaded()) {
                appLog(kTag, QStringLiteral(" Using Parakeet/Qwen3 engine (%1)").arg(model));
                engine = fluid;
            } else {
                appLog(kTag, QStringLiteral(" Parakeet/Qwen3 engine not loaded, falling back to Whisper"));
            }
        }
        try {
            const QString text = engine->transcribe(audioPath, language);
            // Only the first 80 characters of the result are logged.
            appLog(kTag, QStringLiteral(" Result: \"%1\"").arg(text.left(80)));
            const Transcript transcript{text, durationSeconds, target};
            QMetaObject::invokeMethod(
                self,
                [self, transcript] {
                    if (self)
                        self->onTextArrived(transcript);
                },
                Qt::QueuedConnection);
        } catch (const AppError& error) {
            // Both exception kinds end in the same queued failure, so the mode always returns to
            // Idle.
            reportFailure(self, error);
        } catch (const std::exception& error) {
            reportFailure(self, AppError(QString::fromUtf8(error.what())));
        }
    });
}

void DictationController::onTextArrived(const Transcript& transcript)
{
    m_state.setLastTranscription(transcript.text);
    // Stats and the sync are recorded before the mode returns to Idle, and an empty transcript is
    // recorded as well.
    DictationStats::record(m_settings, transcript.text, transcript.durationSeconds, *m_with.clock);
    syncDictation(transcript.text, DictationStats::wordCount(transcript.text), transcript.durationSeconds);
    m_state.setMode(AppState::Mode::Idle);
    m_state.setRecordingSeconds(0);

    const QString trimmed = transcript.text.trimmed();
    // A text that is empty after trimming is neither pasted nor copied. When the paste fails, the
    // copied notice stays up until Esc dismisses it.
    if (!trimmed.isEmpty() && !m_with.paste->copyAndPaste(trimmed, transcript.target)) {
        m_state.setShowCopiedNotice(true);
        QPointer<DictationController> self(this);
        m_with.escHotkey->registerEsc([self] {
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self)
                        self->onEscForCopiedNotice();
                },
                Qt::QueuedConnection);
        });
    }
    // Emitted whether or not the paste succeeded.
    Q_EMIT dictationFinished();
}

void DictationController::onTranscriptionFailed(const AppError& error)
{
    m_state.setError(error.description());
    m_state.setMode(AppState::Mode::Idle);
    m_state.setRecordingSeconds(0);
    Q_EMIT dictationFinished();
}

void DictationController::syncDictation(const QString& text, int wordCount, qint64 durationSeconds)
{
    // Posted, not awaited: the next dictation may start while this one syncs.
    // Language and model are read when the task runs.
    QPointer<DictationController> self(this);
    // The language and model are read from state when the queued task runs, so they can differ
    // from the ones used for the transcription. After saving, push runs as the save's completion
    // callback.
    QMetaObject::invokeMethod(
        this,
        [self, text, wordCount, durationSeconds] {
            if (!self)
                return;
            DictationSync* sync = self->m_with.sync;
            sync->saveDictation(text, wordCount, durationSeconds, self->languageSetting(),
                self->m_state.selectedModel(), [sync] { sync->push(); });
        },
        Qt::QueuedConnection);
}

void DictationController::onEscForCopiedNotice()
{
    m_state.setShowCopiedNotice(false);
    m_with.escHotkey->unregisterEsc();
}

std::optional<QString> DictationController::languageSetting() const
{
    const QString language = m_state.selectedLanguage();
    // "auto" passes no language to the engine.
    if (language == QLatin1String("auto"))
        return std::nullopt;
    return language;
}

void DictationController::stopRecordingTimer()
{
    m_recordingTimer.stop();
}
