#pragma once

#include "asr/core/LogMel.h"
#include "asr/whisper/Decoding.h"
#include "asr/whisper/GgmlFile.h"
#include "asr/whisper/Tokenizer.h"
#include "asr/whisper/WhisperModel.h"
#include "asr/whisper/WhisperWeights.h"

#include <mutex>

namespace whisper {

// The recognizer behind WhisperModel: log-mel over the whole input, then
// 30 s windows through encoder and decoder, sought forward by the last
// timestamp pair of each window.
class WhisperRecognizer final : public WhisperModel {
public:
    explicit WhisperRecognizer(const GgmlFile& file);

    TranscribeResult transcribe(
        std::span<const float> samples, const TranscribeOptions& options) const override;
    std::string description() const override;
    bool isMultilingual() const override { return tokenizer_.isMultilingual(); }

    const Tokenizer& tokenizer() const { return tokenizer_; }
    const WhisperWeights& weights() const { return weights_; }
    const asr::LogMelSettings& melSettings() const { return mel_; }
    DecodingSettings& decodingSettings() { return decoding_; }

    // The start sequence for a language: [sot, language, transcribe], or [sot] for English-only models.
    std::vector<int> prompt(const std::optional<int>& languageToken) const;

private:
    std::string fileTypeName_;
    Tokenizer tokenizer_;
    WhisperWeights weights_;
    asr::LogMelSettings mel_;
    DecodingSettings decoding_;
    mutable std::mutex running_;
};

} // namespace whisper
