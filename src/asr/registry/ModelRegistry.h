#pragma once
// The one table from a model identifier (as `selectedModel` stores it) to its
// family, the files it is made of and where they come from. The program's state,
// the engines and the command-line tool all ask here instead of comparing names.

#include <string>
#include <string_view>
#include <vector>

namespace asr {

enum class ModelFamily { Whisper, Parakeet, Qwen3 };

struct ModelEntry {
    std::string id;
    ModelFamily family = ModelFamily::Whisper;
    // The hub repository of the release files; empty for Whisper, whose repository is a setting.
    std::string repository;
    // The engine's folder for this model (under the engine's cache or store).
    std::string folder;
    // The release files downloaded into that folder.
    std::vector<std::string> files;
    // The file the family's loader reads, inside the folder (empty: the folder itself).
    std::string loadedFile;
};

// "parakeet" and "qwen3" (exact, case-sensitive) name the two fixed models; any
// other identifier, the empty one included, is a Whisper variant: ggml-<id>.bin in
// the store's folder openai_whisper-<id>.
ModelEntry modelEntry(std::string_view id);

// The fixed models, in display order: Parakeet, then Qwen3-ASR.
const std::vector<ModelEntry>& fixedModels();

// Parakeet and Qwen3-ASR are served by the Parakeet / Qwen3-ASR engine, Whisper by its own.
inline bool isFluidFamily(ModelFamily family)
{
    return family != ModelFamily::Whisper;
}

// "whisper", "parakeet", "qwen3".
std::string familyName(ModelFamily family);

} // namespace asr
