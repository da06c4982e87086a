#pragma once

#include "asr/core/ComputePrecision.h"
#include "asr/download/HubLocation.h"
#include "asr/engines/EngineHost.h"
#include "core/interfaces/SpeechEngine.h"

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

// The Parakeet / Qwen3-ASR engine. Parakeet TDT v3 is downloaded as NVIDIA's
// .nemo into the engine's cache, converted once into our mapped cache file and
// run by our own recognizer. Qwen3-ASR's release files are downloaded as they are
// into their own cache folder and read in place. Lives on the GUI thread;
// progress and completions arrive there; `transcribe` blocks and may be called
// from any worker thread.
class FluidTranscriptionEngine : public QObject, public FluidEngine {
    Q_OBJECT

public:
    using LineSink = EngineHost::LineSink;
    using AudioLoader = EngineHost::AudioLoader;

    struct Options {
        // Folder of the Parakeet files; empty = parakeetCacheFolder().
        QString parakeetFolder;
        // Folder of the Qwen3-ASR release files; empty = qwen3CacheFolder().
        QString qwen3Folder;
        // Where the hub is, asked on the GUI thread when a load starts; Qwen3-ASR
        // files come from qwen3Repository on the same endpoint.
        // Default: the settings' endpoint (with the environment override) and parakeetRepository.
        std::function<download::HubLocation()> hubLocation;
        // Reads a recording as 16 kHz mono; throws asr::AudioError. Default: asr::loadAudio16kMono.
        AudioLoader loadAudio;
        // The "[FluidEngine]" standard-output lines. Default: printLine.
        LineSink printLine;
        // The compute precision, asked on the GUI thread when a load starts. Default: the settings.
        std::function<asr::ComputePrecision()> computePrecision;
    };

    // The registry's entries: Parakeet's repository, the archive downloaded, the cache it becomes;
    // Qwen3-ASR's repository (its release files are used as they are).
    static const QString parakeetRepository;
    static const QString parakeetArchiveName;
    static const QString parakeetCacheName;
    static const QString qwen3Repository;

    explicit FluidTranscriptionEngine(QObject* parent = nullptr);
    explicit FluidTranscriptionEngine(Options options, QObject* parent = nullptr);
    // Cancels a running download and waits for the workers.
    ~FluidTranscriptionEngine() override;

    // Whether this machine can run the engine's kernels.
    static bool isSupported();
    // $XDG_CACHE_HOME/Quillvox/parakeet-tdt-0.6b-v3
    static QString parakeetCacheFolder();
    // $XDG_CACHE_HOME/Quillvox/qwen3-asr-0.6b
    static QString qwen3CacheFolder();

    bool isLoaded() const override;
    QString transcribe(const QString& audioPath, const std::optional<QString>& language) override;
    bool isDownloaded(ModelType model) const override;
    void loadModel(ModelType model, EngineProgress progress, EngineCompletion done) override;

    // Removes bracketed and parenthesised spans, folds runs of white space, trims.
    static QString cleanTranscription(const QString& text) { return ::cleanTranscription(text).trimmed(); }

private:
    QString parakeetCachePath() const;
    EngineHost::ModelPtr prepareParakeet(const download::HubLocation& hub,
        const std::function<void(double)>& animate, const std::function<void(double)>& fixedPoint,
        std::stop_token stop);
    EngineHost::ModelPtr prepareQwen3(const download::HubLocation& hub,
        const std::function<void(double)>& animate, const std::function<void(double)>& fixedPoint,
        const std::stop_token& stop);

    Options m_options;
    std::mutex m_prepareMutex; // one download or conversion of the files at a time
    EngineHost m_host; // last: its workers use the members above until it is gone
};
