#pragma once

#include "asr/core/ComputePrecision.h"
#include "asr/download/HubLocation.h"
#include "core/interfaces/SpeechEngine.h"

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace parakeet {
class ParakeetModel;
}

// The Parakeet / Qwen3-ASR engine. Parakeet TDT v3 is downloaded as NVIDIA's
// .nemo into the engine's cache, converted once into our mapped cache file and
// run by our own recognizer. Qwen3-ASR is not part of this build yet: loading it
// fails with a clear error and leaves the engine as it was. Lives on the GUI
// thread; progress and completions arrive there; `transcribe` blocks and may be
// called from any worker thread.
class FluidTranscriptionEngine : public QObject, public FluidEngine {
    Q_OBJECT

public:
    using LineSink = std::function<void(const QString& line)>;
    using AudioLoader = std::function<std::vector<float>(const std::string& path)>;

    struct Options {
        // Folder of the Parakeet files; empty = parakeetCacheFolder().
        QString parakeetFolder;
        // Where the hub is, asked on the GUI thread when a load starts.
        // Default: the settings' endpoint (with the environment override) and parakeetRepository.
        std::function<download::HubLocation()> hubLocation;
        // Reads a recording as 16 kHz mono; throws asr::AudioError. Default: asr::loadAudio16kMono.
        AudioLoader loadAudio;
        // The "[FluidEngine]" standard-output lines. Default: printLine.
        LineSink printLine;
        // The compute precision, asked on the GUI thread when a load starts. Default: the settings.
        std::function<asr::ComputePrecision()> computePrecision;
    };

    static inline const QString parakeetRepository = QStringLiteral("nvidia/parakeet-tdt-0.6b-v3");
    static inline const QString parakeetArchiveName = QStringLiteral("parakeet-tdt-0.6b-v3.nemo");
    static inline const QString parakeetCacheName = QStringLiteral("parakeet-tdt-0.6b-v3.qvpk");

    explicit FluidTranscriptionEngine(QObject* parent = nullptr);
    explicit FluidTranscriptionEngine(Options options, QObject* parent = nullptr);
    // Cancels a running download and waits for the workers.
    ~FluidTranscriptionEngine() override;

    // Whether this machine can run the engine's kernels.
    static bool isSupported();
    // $XDG_CACHE_HOME/Quillvox/parakeet-tdt-0.6b-v3
    static QString parakeetCacheFolder();

    bool isLoaded() const override;
    QString transcribe(const QString& audioPath, const std::optional<QString>& language) override;
    bool isDownloaded(ModelType model) const override;
    void loadModel(ModelType model, EngineProgress progress, EngineCompletion done) override;

    // Removes bracketed and parenthesised spans, folds runs of white space, trims.
    static QString cleanTranscription(const QString& text);

private:
    using ParakeetPtr = std::shared_ptr<const parakeet::ParakeetModel>;

    QString parakeetCachePath() const;
    ParakeetPtr prepareParakeet(const download::HubLocation& hub, const std::function<void(double)>& animate,
        const std::function<void(double)>& fixedPoint, std::stop_token stop);
    void post(std::function<void()> call);

    Options m_options;
    mutable std::mutex m_mutex; // guards the fields below
    ParakeetPtr m_parakeet;
    std::optional<ModelType> m_loadedModel;
    std::mutex m_transcribeMutex; // one transcription at a time
    std::mutex m_prepareMutex; // one download or conversion of the files at a time
    std::stop_source m_stop;
    QThreadPool m_workers;
};
