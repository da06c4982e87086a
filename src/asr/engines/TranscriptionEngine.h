#pragma once

#include "asr/core/ComputePrecision.h"
#include "asr/download/HubLocation.h"
#include "asr/engines/EngineHost.h"
#include "core/interfaces/SpeechEngine.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

// The Whisper engine: downloads ggml models into the model store, loads them on
// worker threads and turns recordings into cleaned text. Lives on the GUI thread;
// completions and progress arrive there. `transcribe` is blocking and may be
// called from any worker thread.
class TranscriptionEngine : public QObject, public WhisperEngine {
    Q_OBJECT

public:
    using ModelLoader = std::function<std::unique_ptr<asr::Recognizer>(const std::string& path)>;
    using AudioLoader = EngineHost::AudioLoader;
    using LineSink = EngineHost::LineSink;

    struct Options {
        // The model store; empty = ModelStore::modelsBaseURL().
        QString storeFolder;
        // Reads a model file; throws asr::ModelError. Default: the registry's Whisper loader.
        ModelLoader loadModel;
        // Reads a recording as 16 kHz mono; throws asr::AudioError. Default: asr::loadAudio16kMono.
        AudioLoader loadAudio;
        // Where the hub is, asked on the GUI thread when a download starts.
        // Default: the settings with the environment override.
        std::function<download::HubLocation()> hubLocation;
        // The "[Engine]" standard-output lines. Default: printLine.
        LineSink printLine;
        // Kernel threads; 0 = the machine's cores.
        int threads = 0;
        // The compute precision, asked on the GUI thread when a load starts. Default: the settings.
        std::function<asr::ComputePrecision()> computePrecision;
    };

    explicit TranscriptionEngine(QObject* parent = nullptr);
    explicit TranscriptionEngine(Options options, QObject* parent = nullptr);
    // Cancels a running download and waits for the workers.
    ~TranscriptionEngine() override;

    bool isLoaded() const override;
    QString transcribe(const QString& audioPath, const std::optional<QString>& language) override;
    QList<InstalledModel> installedModels() const override;
    void loadModel(const QString& name, EngineCompletion done) override;
    void downloadAndLoad(const QString& name, EngineProgress progress, EngineCompletion done) override;

    // Stops a running download; its completion reports the cancellation.
    void cancelDownload();
    void setThreadCount(int threads);
    QString storeFolder() const { return m_options.storeFolder; }

    // Removes bracketed and parenthesised spans, folds runs of white space to one space.
    static QString cleanTranscription(const QString& text) { return ::cleanTranscription(text); }
    // The fixed decoding settings for one transcription.
    static asr::TranscribeOptions decodingOptions(const std::optional<QString>& language, int threads);

private:
    void prepareStore(const QString& name) const;
    void loadFromFile(const QString& path);

    Options m_options;
    std::atomic<int> m_threads{0};
    EngineHost m_host; // last: its workers use the members above until it is gone
};
