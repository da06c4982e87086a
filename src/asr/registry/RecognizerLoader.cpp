/*
 * Passes the path unchanged to the static load of the matching recognizer; a family value that
 * matches none of the three cases ends in a ModelError.
 */
#include "asr/registry/RecognizerLoader.h"

#include "asr/core/Errors.h"
#include "asr/parakeet/ParakeetModel.h"
#include "asr/qwen3/Qwen3Recognizer.h"
#include "asr/whisper/WhisperModel.h"

namespace asr {

std::unique_ptr<Recognizer> loadRecognizer(ModelFamily family, const std::string& path)
{
    switch (family) {
    case ModelFamily::Whisper:
        return whisper::WhisperModel::load(path);
    case ModelFamily::Parakeet:
        return parakeet::ParakeetModel::load(path);
    case ModelFamily::Qwen3:
        return qwen3::Qwen3Recognizer::load(path);
    }
    throw ModelError("unknown model family");
}

} // namespace asr
