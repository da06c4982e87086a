// libFuzzer target: any bytes as a ggml model file. The parser, the tokenizer
// checks and the weight unpacking must refuse bad input with ModelError only.

#include "FuzzSupport.h"
#include "asr/core/Errors.h"
#include "asr/whisper/GgmlFile.h"
#include "asr/whisper/Tokenizer.h"
#include "asr/whisper/WhisperWeights.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = writeFuzzInput("model", data, size);
    try {
        const whisper::GgmlFile file(path);
        // Each stage separately, so small inputs reach the weights without a full vocabulary.
        try {
            const whisper::Tokenizer tokenizer(file.vocabulary(), file.hyperparameters().vocabularySize);
        } catch (const asr::ModelError&) {
        }
        const whisper::WhisperWeights weights = whisper::loadWeights(file);
    } catch (const asr::ModelError&) {
    }
    return 0;
}
