#pragma once

#include "core/interfaces/SpeechEngine.h"

#include <QList>
#include <QString>

struct WhisperModelInfo;

// What the Models page asks of the engines, by model identifier. The real one
// (EngineModelOperations) routes to the Whisper or the Parakeet/Qwen3 engine;
// tests give their own. Completions and progress arrive on the GUI thread.
class ModelOperations {
public:
    virtual ~ModelOperations() = default;

    // The page's rows, in display order.
    virtual QList<WhisperModelInfo> catalog() const = 0;
    // Whether this machine can run the model's engine at all.
    virtual bool canRun(const QString& id) const = 0;
    virtual bool isInstalled(const QString& id) const = 0;
    // Downloads when needed, then loads.
    virtual void download(const QString& id, EngineProgress progress, EngineCompletion done) = 0;
    // Loads a model that is on disk.
    virtual void load(const QString& id, EngineCompletion done) = 0;
    // Removes the model's files; false with the reason in `error` when it cannot.
    virtual bool remove(const QString& id, QString* error) = 0;
};
