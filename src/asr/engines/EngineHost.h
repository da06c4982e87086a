#pragma once
// The plumbing both engines share: a worker pool for loads, one stop source for
// the downloads in flight, the loaded recognizer swapped under a mutex, one
// transcription at a time, and completions and progress handed to the GUI thread.
// Each engine owns one and keeps only what is its own (files, downloads, progress
// shape).

#include "asr/core/Recognizer.h"
#include "core/interfaces/SpeechEngine.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

class EngineHost : public QObject {
    Q_OBJECT

public:
    using ModelPtr = std::shared_ptr<const asr::Recognizer>;
    using AudioLoader = std::function<std::vector<float>(const std::string& path)>;
    using LineSink = std::function<void(const QString& line)>;

    explicit EngineHost(QObject* parent = nullptr);
    // Stops the downloads in flight and waits for the workers.
    ~EngineHost() override;

    // The engines' defaults: asr::loadAudio16kMono, and printLine to standard output.
    static AudioLoader orDefault(AudioLoader loader);
    static LineSink orDefault(LineSink sink);

    // Runs `work` on a worker thread; on the GUI thread `finally` (when given) and then
    // `done` get its outcome, a failure converted by engineFailure.
    void run(std::function<void()> work, EngineCompletion done, std::function<void()> finally = {});
    // Calls `call` on the GUI thread.
    void post(std::function<void()> call);

    // The token a download watches: shared by the downloads in flight, fresh once a stop was requested.
    std::stop_token downloadStop();
    void stopDownloads();

    void setModel(ModelPtr model);
    ModelPtr model() const;
    bool isLoaded() const { return model() != nullptr; }

    // Reads the recording and runs `model` on it, one transcription at a time; an
    // empty recording gives an empty result. Failures leave as AppError (engineFailure).
    asr::TranscribeResult transcribe(const asr::Recognizer& model, const AudioLoader& loadAudio,
        const QString& audioPath, const asr::TranscribeOptions& options);

private:
    mutable std::mutex m_modelMutex; // guards m_model
    ModelPtr m_model;
    std::mutex m_transcribeMutex; // a model runs one transcription at a time
    std::mutex m_stopMutex; // guards m_stop
    std::stop_source m_stop;
    QThreadPool m_workers;
};

// Removes bracketed and parenthesised spans and folds runs of white space to one
// space (no trimming): what both engines do to a recognizer's text.
QString cleanTranscription(const QString& text);
