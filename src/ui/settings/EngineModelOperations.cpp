/*
 * Gives the settings one interface over two engines. Each operation resolves a model id through
 * ModelCatalog::route, sending Whisper models to AppState's engine and the others to its fluid
 * engine, with m_fluidSupported gating the latter. Removal deletes files under the folders chosen
 * at construction.
 */
#include "ui/settings/EngineModelOperations.h"

#include "asr/engines/FluidTranscriptionEngine.h"
#include "asr/models/ModelCatalog.h"
#include "asr/models/ModelStore.h"
#include "core/AppState.h"

#include <QDir>

EngineModelOperations::EngineModelOperations(
    AppState& state, std::function<bool()> fluidSupported, Folders folders)
    : m_state(state)
    , m_fluidSupported(std::move(fluidSupported))
    , m_folders(std::move(folders))
{
    // Empty folders fall back to the model store's base location and the Parakeet cache folder.
    if (m_folders.whisperStore.isEmpty())
        m_folders.whisperStore = ModelStore::modelsBaseURL();
    if (m_folders.parakeetCache.isEmpty())
        m_folders.parakeetCache = FluidTranscriptionEngine::parakeetCacheFolder();
}

QList<WhisperModelInfo> EngineModelOperations::catalog() const
{
    return ModelCatalog::fluidModels();
}

bool EngineModelOperations::canRun(const QString& id) const
{
    // Whisper models can always run; others only when the fluidSupported callback returns true, so
    // that callback must be set.
    return ModelCatalog::route(id).engine == ModelCatalog::Engine::Whisper || m_fluidSupported();
}

bool EngineModelOperations::isInstalled(const QString& id) const
{
    const ModelCatalog::Route route = ModelCatalog::route(id);
    if (route.engine == ModelCatalog::Engine::Whisper)
        return m_state.installedModelIds().contains(id);
    // When the fluid engine is unsupported, the catalog's file check is skipped and the model
    // reads as not installed.
    return m_fluidSupported() && ModelCatalog::isFluidModelDownloaded(id, m_state.fluidEngine(), true);
}

void EngineModelOperations::download(const QString& id, EngineProgress progress, EngineCompletion done)
{
    const ModelCatalog::Route route = ModelCatalog::route(id);
    // Fluid models have no separate download call: their loadModel receives the progress callback
    // instead.
    if (route.engine == ModelCatalog::Engine::Whisper)
        m_state.engine().downloadAndLoad(route.whisperName, std::move(progress), std::move(done));
    else
        m_state.fluidEngine().loadModel(route.fluidModel, std::move(progress), std::move(done));
}

void EngineModelOperations::load(const QString& id, EngineCompletion done)
{
    const ModelCatalog::Route route = ModelCatalog::route(id);
    if (route.engine == ModelCatalog::Engine::Whisper)
        m_state.engine().loadModel(route.whisperName, std::move(done));
    else
        m_state.fluidEngine().loadModel(route.fluidModel, {}, std::move(done));
}

bool EngineModelOperations::remove(const QString& id, QString* error)
{
    const ModelCatalog::Route route = ModelCatalog::route(id);
    QString folder;
    if (route.engine == ModelCatalog::Engine::Whisper) {
        // The id is checked before it becomes part of a folder path. `error` is written without a
        // null check on every failure branch, so callers must pass it.
        if (!ModelStore::isValidIdentifier(id)) {
            *error = QStringLiteral("Not a model name: ") + id;
            return false;
        }
        folder = ModelStore::modelFolder(m_folders.whisperStore, id);
    } else if (route.fluidModel == ModelType::Parakeet) {
        folder = m_folders.parakeetCache;
    } else {
        *error = QStringLiteral("Qwen3-ASR has no files on this computer");
        return false;
    }
    QDir dir(folder);
    // A missing folder counts as already removed.
    if (dir.exists() && !dir.removeRecursively()) {
        *error = QStringLiteral("Could not remove every file in ") + folder;
        return false;
    }
    if (route.engine == ModelCatalog::Engine::Whisper)
        m_state.refreshInstalledModels();
    return true;
}
