#pragma once

#include "ui/settings/ModelOperations.h"

#include <functional>

class AppState;

// The Models page's operations on the state's engines, routed by the model
// catalog: "parakeet" and "qwen3" to the Parakeet/Qwen3 engine (only where the
// processor can run it), any other identifier to the Whisper engine.
class EngineModelOperations : public ModelOperations {
public:
    struct Folders {
        QString whisperStore; // empty: the user's model store
        QString parakeetCache; // empty: the engine's cache folder
    };

    EngineModelOperations(AppState& state, std::function<bool()> fluidSupported, Folders folders = {});

    QList<WhisperModelInfo> catalog() const override;
    bool canRun(const QString& id) const override;
    bool isInstalled(const QString& id) const override;
    void download(const QString& id, EngineProgress progress, EngineCompletion done) override;
    void load(const QString& id, EngineCompletion done) override;
    bool remove(const QString& id, QString* error) override;

private:
    AppState& m_state;
    std::function<bool()> m_fluidSupported;
    Folders m_folders;
};
