/*
 * Fakes stand in for the recorder, both speech engines, session, Esc hotkey, overlay, text
 * delivery, sync, menu bar icon, permissions and clock. Each fake records what was done to it in
 * public counters and fields, and the test sets other public fields to choose its answers. Both
 * engine fakes share FakeSpeechEngineBase, so they count calls and answer the same way. Loads,
 * downloads, saves and permission requests finish synchronously inside the call unless a hold flag
 * tells the fake to keep the callback for the test.
 */
#pragma once
// Small fakes of the interfaces in src/core/interfaces, for tests that drive the
// dictation flow without a microphone, a model or a desktop.

#include "core/Clock.h"
#include "core/interfaces/DictationSync.h"
#include "core/interfaces/EscHotkey.h"
#include "core/interfaces/MenuBarIcon.h"
#include "core/interfaces/OverlayControl.h"
#include "core/interfaces/PermissionProbe.h"
#include "core/interfaces/Recorder.h"
#include "core/interfaces/SessionStatus.h"
#include "core/interfaces/SpeechEngine.h"
#include "core/interfaces/TextDelivery.h"
#include "support/QtPrinters.h"

#include <QSemaphore>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

// With failure set, startRecording throws before counting, so starts and recording stay unchanged.
// stopRecording counts a stop and returns the same fixed path even if recording never started.
class FakeRecorder : public Recorder {
public:
    std::optional<QString> failure; // startRecording throws this description
    int starts = 0;
    int stops = 0;
    bool recording = false;
    AppState* state = nullptr;

    void startRecording() override
    {
        if (failure)
            throw AppError(*failure, QStringLiteral("QAudioSource"), 2);
        ++starts;
        recording = true;
    }
    QString stopRecording() override
    {
        ++stops;
        recording = false;
        return QStringLiteral("/tmp/fake_recording.wav");
    }
    void startMonitoring() override { }
    void stopMonitoring() override { }
    QList<InputDevice> listInputDevices() const override
    {
        return {{QStringLiteral("default"), QStringLiteral("System Default")}};
    }
    void setAppState(AppState* s) override { state = s; }
};

// A recognizer whose answer the test sets; it can hold the worker until released.
class FakeSpeechEngineBase {
public:
    // loaded and calls are atomic so the test thread can read them while a worker thread is inside
    // answer.
    std::atomic<bool> loaded{true};
    QString text = QStringLiteral("hello world");
    std::optional<AppError> failure;
    std::atomic<int> calls{0};
    QString lastPath;
    std::optional<QString> lastLanguage;
    bool holdUntilReleased = false;
    QSemaphore release;

    // The call, path and language are recorded before any blocking or throwing, so a test sees
    // them while the call is held or failing. With holdUntilReleased, each call waits for one
    // permit the test releases on the semaphore.
    QString answer(const QString& path, const std::optional<QString>& language)
    {
        ++calls;
        lastPath = path;
        lastLanguage = language;
        if (holdUntilReleased)
            release.acquire();
        if (failure)
            throw *failure;
        return text;
    }
};

class FakeWhisperEngine : public WhisperEngine, public FakeSpeechEngineBase {
public:
    QList<InstalledModel> installed;
    bool isLoaded() const override { return loaded; }
    QString transcribe(const QString& path, const std::optional<QString>& language) override
    {
        return answer(path, language);
    }
    QList<InstalledModel> installedModels() const override { return installed; }
    // Both loading paths finish immediately with no error; downloadAndLoad first reports full
    // progress (1.0) when a progress callback is given.
    void loadModel(const QString&, EngineCompletion done) override { done(std::nullopt); }
    void downloadAndLoad(const QString&, EngineProgress progress, EngineCompletion done) override
    {
        if (progress)
            progress(1.0);
        done(std::nullopt);
    }
};

class FakeFluidEngine : public FluidEngine, public FakeSpeechEngineBase {
public:
    bool isLoaded() const override { return loaded; }
    QString transcribe(const QString& path, const std::optional<QString>& language) override
    {
        return answer(path, language);
    }
    // Any model other than Parakeet reads qwen3Downloaded.
    bool isDownloaded(ModelType model) const override
    {
        return model == ModelType::Parakeet ? parakeetDownloaded : qwen3Downloaded;
    }
    void loadModel(ModelType, EngineProgress progress, EngineCompletion done) override
    {
        // A held load calls neither callback; the test reports progress and completes it later
        // through heldProgress and heldLoad.
        if (holdLoads) {
            heldProgress = std::move(progress);
            heldLoad = std::move(done);
            return;
        }
        if (progress)
            progress(1.0);
        done(std::nullopt);
    }
    bool parakeetDownloaded = true;
    bool qwen3Downloaded = true;
    // With holdLoads, a load waits for the test to report progress and finish it.
    bool holdLoads = false;
    EngineProgress heldProgress;
    EngineCompletion heldLoad;
};

class FakeSession : public SessionStatus {
public:
    bool signedIn = true;
    bool isSignedIn() const override { return signedIn; }
};

class FakeEscHotkey : public EscHotkey {
public:
    std::function<void()> handler;
    int registrations = 0;
    int unregistrations = 0;
    // Registered means a handler is stored, so unregisterEsc alone makes this false.
    bool isRegistered() const { return static_cast<bool>(handler); }
    void registerEsc(std::function<void()> h) override
    {
        ++registrations;
        handler = std::move(h);
    }
    void unregisterEsc() override
    {
        ++unregistrations;
        handler = nullptr;
    }
    // Presses Esc: the handler runs only while registered.
    void press()
    {
        if (handler) {
            // The copy keeps the function alive if the handler calls unregisterEsc while it runs,
            // which would otherwise destroy the function being executed.
            auto copy = handler;
            copy();
        }
    }
};

class FakeOverlay : public OverlayControl {
public:
    int recenters = 0;
    int shows = 0;
    void recenter() override { ++recenters; }
    void show() override { ++shows; }
};

class FakeTextDelivery : public TextDelivery {
public:
    PasteTarget front{QStringLiteral("Gedit"), 42};
    // With trusted false, copyAndPaste still records the text and target but reports failure.
    bool trusted = true;
    QStringList pasted;
    std::vector<PasteTarget> targets;
    PasteTarget frontmostApp() override { return front; }
    bool copyAndPaste(const QString& text, const PasteTarget& target) override
    {
        pasted << text;
        targets.push_back(target);
        return trusted;
    }
};

class FakeDictationSync : public DictationSync {
public:
    struct Saved {
        QString text;
        int wordCount;
        qint64 durationSeconds;
        std::optional<QString> language;
        QString model;
    };
    std::vector<Saved> saved;
    // The shared list lets a test check that a save came before a push.
    QStringList events; // "save", "push" in the order they happened
    void saveDictation(const QString& text, int wordCount, qint64 durationSeconds,
        const std::optional<QString>& language, const QString& model, std::function<void()> finished) override
    {
        saved.push_back({text, wordCount, durationSeconds, language, model});
        events << QStringLiteral("save");
        // finished runs inside saveDictation, so whatever the caller chains after the save has
        // already happened when saveDictation returns.
        finished();
    }
    void push() override { events << QStringLiteral("push"); }
};

class FakeMenuBar : public MenuBarIcon {
public:
    bool recordingIcon = false;
    void showRecordingIcon() override { recordingIcon = true; }
    void restoreMenuBarIcon() override { recordingIcon = false; }
};

class FakePermissions : public PermissionProbe {
public:
    bool inputControl = true;
    MicrophoneStatus microphone = Authorized;
    bool isInputControlAvailable() const override { return inputControl; }
    MicrophoneStatus microphoneStatus() const override { return microphone; }
    // The answer arrives at once and leaves microphone unchanged; a test sets microphone itself to
    // model a grant or refusal.
    void requestMicrophoneAccess(std::function<void()> answered) override { answered(); }
};

class FakeClock : public Clock {
public:
    QDateTime moment = QDateTime(QDate(2025, 3, 7), QTime(12, 0));
    // now keeps returning the same moment until the test assigns a new one.
    QDateTime now() const override { return moment; }
};
