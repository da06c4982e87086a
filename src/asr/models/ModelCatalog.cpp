/*
 * Builds the program's model lists and routes identifiers to engines. The Parakeet and Qwen3-ASR
 * rows are fixed literals that share the size strings and the separator. Whisper rows are
 * generated from the static variant table, which also answers size lookups by identifier. route
 * asks the registry for an identifier's family and returns either the Fluid engine with a model
 * type or Whisper with the name unchanged. isFluidModelDownloaded builds on route to query the
 * Fluid engine.
 */
#include "asr/models/ModelCatalog.h"

#include "asr/models/ModelStore.h"
#include "asr/registry/ModelRegistry.h"

#include <array>

namespace ModelCatalog {

namespace {

// U+00B7 with a space on each side.
const QString dot = QStringLiteral(" \u00B7 ");

// Whole downloads: Parakeet is NVIDIA's .nemo archive (about 2.5 GB of f32
// weights), Qwen3-ASR its bf16 safetensors (1.88 GB) plus tokenizer files.
const QString parakeetSize = QStringLiteral("~2.5 GB");
const QString qwen3Size = QStringLiteral("~1.9 GB");

// One row of the variant table; its Latin-1 literals are converted to QString only when rows are
// built.
struct WhisperVariant {
    const char* id;
    const char* name;
    qint64 bytes; // size of ggml-<id>.bin in the Whisper repository
    const char* desc;
};

// Byte counts as published by the ggerganov/whisper.cpp model repository.
constexpr std::array<WhisperVariant, 21> whisperVariants{{
    {"tiny", "Whisper Tiny", 77'691'713, "multilingual"},
    {"tiny.en", "Whisper Tiny (English)", 77'704'715, "English"},
    {"tiny-q5_1", "Whisper Tiny Q5", 32'152'673, "multilingual"},
    {"tiny.en-q5_1", "Whisper Tiny Q5 (English)", 32'166'155, "English"},
    {"tiny-q8_0", "Whisper Tiny Q8", 43'537'433, "multilingual"},
    {"tiny.en-q8_0", "Whisper Tiny Q8 (English)", 43'550'795, "English"},
    {"base", "Whisper Base", 147'951'465, "multilingual"},
    {"base.en", "Whisper Base (English)", 147'964'211, "English"},
    {"base-q5_1", "Whisper Base Q5", 59'707'625, "multilingual"},
    {"base.en-q5_1", "Whisper Base Q5 (English)", 59'721'011, "English"},
    {"base-q8_0", "Whisper Base Q8", 81'768'585, "multilingual"},
    {"base.en-q8_0", "Whisper Base Q8 (English)", 81'781'811, "English"},
    {"small", "Whisper Small", 487'601'967, "multilingual"},
    {"small.en", "Whisper Small (English)", 487'614'201, "English"},
    {"small-q5_1", "Whisper Small Q5", 190'085'487, "multilingual"},
    {"small.en-q5_1", "Whisper Small Q5 (English)", 190'098'681, "English"},
    {"small-q8_0", "Whisper Small Q8", 264'464'607, "multilingual"},
    {"small.en-q8_0", "Whisper Small Q8 (English)", 264'477'561, "English"},
    {"large-v3-turbo", "Whisper Large v3 Turbo", 1'624'555'275, "multilingual"},
    {"large-v3-turbo-q5_0", "Whisper Large v3 Turbo Q5", 574'041'195, "multilingual"},
    {"large-v3-turbo-q8_0", "Whisper Large v3 Turbo Q8", 874'188'075, "multilingual"},
}};

} // namespace

QList<WhisperModelInfo> fluidModels()
{
    return {
        {parakeetId, QStringLiteral("Parakeet"), parakeetSize,
            QStringLiteral("English") + dot + "fastest" + dot + "recommended"},
        {qwen3Id, QStringLiteral("Qwen3-ASR"), qwen3Size,
            QStringLiteral("52 languages") + dot + "Korean, Japanese, Chinese, Arabic"},
    };
}

// The same sizes and identifiers as fluidModels; only the Parakeet description differs.
QList<WhisperModelInfo> onboardingModels()
{
    return {
        {parakeetId, QStringLiteral("Parakeet"), parakeetSize,
            QStringLiteral("English") + dot + "recommended for English-only"},
        {qwen3Id, QStringLiteral("Qwen3-ASR"), qwen3Size,
            QStringLiteral("52 languages") + dot + "Korean, Japanese, Chinese, Arabic"},
    };
}

QList<WhisperModelInfo> whisperModels()
{
    // Rows follow the table's order. The size text comes from formatBytes, so 75,000,000 bytes
    // would show as "75 MB" and 1,500,000,000 as "1.5 GB".
    QList<WhisperModelInfo> models;
    for (const WhisperVariant& variant : whisperVariants)
        models.append({QString::fromLatin1(variant.id), QString::fromLatin1(variant.name),
            ModelStore::formatBytes(variant.bytes), QString::fromLatin1(variant.desc)});
    return models;
}

std::optional<qint64> whisperDownloadBytes(const QString& id)
{
    // Linear scan with an exact, case-sensitive match. Unknown ids, including the Parakeet and
    // Qwen3 ids, which are not in the table, give nullopt.
    for (const WhisperVariant& variant : whisperVariants)
        if (id == QLatin1String(variant.id))
            return variant.bytes;
    return std::nullopt;
}

Route route(const QString& id)
{
    // The registry's family decides the route. The Whisper case breaks out to the final return,
    // which is also reached by any value the switch does not list.
    switch (asr::modelEntry(id.toStdString()).family) {
    case asr::ModelFamily::Parakeet:
        return {Engine::Fluid, ModelType::Parakeet, {}};
    case asr::ModelFamily::Qwen3:
        return {Engine::Fluid, ModelType::Qwen3, {}};
    case asr::ModelFamily::Whisper:
        break;
    }
    // fluidModel here is only the struct's default and is not meaningful; the identifier is
    // carried unchanged as whisperName.
    return {Engine::Whisper, ModelType::Parakeet, id};
}

bool isFluidModelDownloaded(const QString& id, const FluidEngine& engine, bool engineSupported)
{
    // When the engine cannot run here it is never asked.
    if (!engineSupported)
        return false;
    const Route routed = route(id);
    // A Whisper id falls back to asking about Parakeet, so "tiny" reports whether Parakeet is
    // downloaded.
    return engine.isDownloaded(routed.engine == Engine::Fluid ? routed.fluidModel : ModelType::Parakeet);
}

} // namespace ModelCatalog
