#pragma once

#include "asr/core/ComputePrecision.h"
#include "asr/download/HubLocation.h"
#include "core/interfaces/SpeechEngine.h"

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace whisper {
class WhisperModel;
struct TranscribeOptions;
} // namespace whisper

// The Whisper engine: downloads ggml models into the model store, loads them on
// worker threads and turns recordings into cleaned text. Lives on the GUI thread;
// completions and progress arrive there. `transcribe` is blocking and may be
// called from any worker thread.
class TranscriptionEngine : public QObject, public WhisperEngine {
    Q_OBJECT

public:
    using ModelLoader = std::function<std::unique_ptr<whisper::WhisperModel>(const std::string& path)>;
    using AudioLoader = std::function<std::vector<float>(const std::string& path)>;
    using LineSink = std::function<void(const QString& line)>;

    struct Options {
        // The model store; empty = ModelStore::modelsBaseURL().
        QString storeFolder;
        // Reads a model file; throws asr::ModelError. Default: WhisperModel::load.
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
    static QString cleanTranscription(const QString& text);
    // The fixed decoding settings for one transcription.
    static whisper::TranscribeOptions decodingOptions(const std::optional<QString>& language, int threads);

private:
    using ModelPtr = std::shared_ptr<const whisper::WhisperModel>;

    // Runs `work` on a worker thread and reports its outcome to `done` on the GUI thread.
    void runInBackground(std::function<void()> work, EngineCompletion done);
    void prepareStore(const QString& name) const;
    void loadFromFile(const QString& path);
    void post(std::function<void()> call);

    Options m_options;
    mutable std::mutex m_modelMutex; // guards m_model
    ModelPtr m_model;
    std::mutex m_transcribeMutex; // a model runs one transcription at a time
    std::atomic<int> m_threads{0};
    std::mutex m_downloadMutex; // guards m_downloadStop
    std::stop_source m_downloadStop;
    QThreadPool m_workers;
};
