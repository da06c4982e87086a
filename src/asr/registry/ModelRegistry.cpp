/*
 * Answers model lookups from a fixed table built on first use, falling back to a Whisper entry
 * derived from the identifier.
 */
#include "asr/registry/ModelRegistry.h"

namespace asr {

const std::vector<ModelEntry>& fixedModels()
{
    // Built once, on the first call, and returned by reference for the rest of the program.
    static const std::vector<ModelEntry> models{
        // NVIDIA's .nemo archive, converted once into our mapped cache (the archive is then removed).
        {"parakeet", ModelFamily::Parakeet, "nvidia/parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3",
            {"parakeet-tdt-0.6b-v3.nemo"}, "parakeet-tdt-0.6b-v3.qvpk"},
        {"qwen3", ModelFamily::Qwen3, "Qwen/Qwen3-ASR-0.6B", "qwen3-asr-0.6b",
            {"config.json", "model.safetensors", "vocab.json", "merges.txt", "tokenizer_config.json",
                "preprocessor_config.json", "generation_config.json"},
            {}},
    };
    return models;
}

ModelEntry modelEntry(std::string_view id)
{
    for (const ModelEntry& entry : fixedModels())
        if (entry.id == id)
            return entry;
    // For id "tiny": file ggml-tiny.bin in folder openai_whisper-tiny, no repository, and that
    // same file as the loaded one.
    const std::string name(id);
    const std::string file = "ggml-" + name + ".bin";
    return {name, ModelFamily::Whisper, {}, "openai_whisper-" + name, {file}, file};
}

std::string familyName(ModelFamily family)
{
    switch (family) {
    case ModelFamily::Whisper:
        return "whisper";
    case ModelFamily::Parakeet:
        return "parakeet";
    case ModelFamily::Qwen3:
        return "qwen3";
    }
    // Reached only for a value outside the three enumerators.
    return "unknown";
}

} // namespace asr
