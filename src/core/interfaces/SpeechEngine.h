#pragma once

#include "core/AppError.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// What every recognizer offers the dictation flow.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // True once a model is loaded. Safe to call from any thread.
    virtual bool isLoaded() const = 0;

    // Blocking: call it off the GUI thread. `language` is a language code, or none
    // to detect it. Returns the cleaned text; throws AppError (code 1 "Model not
    // loaded yet" when nothing is loaded).
    virtual QString transcribe(const QString& audioPath, const std::optional<QString>& language) = 0;
};

// A Whisper model found in the model store.
struct InstalledModel {
    QString name; // model identifier
    QString size; // human-readable size of its folder
    QString path; // folder path
};

// Completion of an asynchronous engine operation, on the GUI thread: none on
// success, else the error.
using EngineCompletion = std::function<void(const std::optional<AppError>&)>;
// Progress 0…1, on the GUI thread, never decreasing.
using EngineProgress = std::function<void(double)>;

// The Whisper engine and its model store. Implemented by TranscriptionEngine (src/asr/engines).
class WhisperEngine : public SpeechEngine {
public:
    // Models in the store. Never fails; an unreadable store gives an empty list.
    virtual QList<InstalledModel> installedModels() const = 0;

    // Loads an installed model on a worker thread. A failed load keeps the previous model.
    virtual void loadModel(const QString& name, EngineCompletion done) = 0;
    // Downloads the model if needed, then loads it.
    virtual void downloadAndLoad(const QString& name, EngineProgress progress, EngineCompletion done) = 0;
};

enum class ModelType { Parakeet, Qwen3 };

// The Parakeet / Qwen3-ASR engine. Implemented by FluidTranscriptionEngine (src/asr).
class FluidEngine : public SpeechEngine {
public:
    // Whether this model's files are in the engine's cache.
    virtual bool isDownloaded(ModelType model) const = 0;
    // Downloads if needed, then loads; progress may be empty.
    virtual void loadModel(ModelType model, EngineProgress progress, EngineCompletion done) = 0;
};
