#pragma once
// The loader of each model family: the second half of the registry, kept apart
// because it links every recognizer while the table itself links nothing.

#include "asr/core/Recognizer.h"
#include "asr/registry/ModelRegistry.h"

#include <memory>
#include <string>

namespace asr {

// Loads a model of `family` from `path`: the ggml file (Whisper), our mapped cache
// file (Parakeet), the model folder (Qwen3-ASR). Throws asr::ModelError for a file
// that cannot be used, and for a family this build cannot run yet.
std::unique_ptr<Recognizer> loadRecognizer(ModelFamily family, const std::string& path);

} // namespace asr
