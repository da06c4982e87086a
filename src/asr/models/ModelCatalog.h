#pragma once

#include "core/interfaces/SpeechEngine.h"

#include <QList>
#include <QString>
#include <optional>

// A catalog entry: what a model row shows. Describes every kind of model.
struct WhisperModelInfo {
    QString id; // model identifier, as stored in selectedModel
    QString name; // display name
    QString size; // approximate download size, display text only
    QString desc; // one-line description shown after the size

    bool operator==(const WhisperModelInfo&) const = default;
};

// Which models the program offers and which engine serves an identifier.
namespace ModelCatalog {

inline const QString parakeetId = QStringLiteral("parakeet");
inline const QString qwen3Id = QStringLiteral("qwen3");

// The Models page's rows, in display order: Parakeet, then Qwen3-ASR.
QList<WhisperModelInfo> fluidModels();
// The onboarding's model rows: the same two models in the same order, own wording.
QList<WhisperModelInfo> onboardingModels();

// The Whisper variants the store can download (ggml files of the Whisper
// repository), with their true download sizes. Not offered on the Models page.
QList<WhisperModelInfo> whisperModels();
// The exact size in bytes of a catalog variant's ggml file.
std::optional<qint64> whisperDownloadBytes(const QString& id);

enum class Engine { Fluid, Whisper };

struct Route {
    Engine engine = Engine::Whisper;
    ModelType fluidModel = ModelType::Parakeet; // meaningful for Engine::Fluid
    QString whisperName; // the identifier unchanged, for Engine::Whisper
};

// The registry's family of `id` (asr/registry/ModelRegistry.h) as the program's engines
// see it: "parakeet" and "qwen3" (exact, case-sensitive) go to the Parakeet/Qwen3
// engine; any other identifier, the empty one included, is a Whisper variant.
Route route(const QString& id);

// Whether the Parakeet or Qwen3-ASR model named by `id` is installed: false when
// the engine cannot run here, else the engine's answer for the routed model (any
// id other than "qwen3" asks about Parakeet). Computed afresh on every call.
bool isFluidModelDownloaded(const QString& id, const FluidEngine& engine, bool engineSupported);

} // namespace ModelCatalog
