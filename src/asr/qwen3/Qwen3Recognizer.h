#pragma once
// A Qwen3-ASR release folder, loaded whole or not at all: config.json checked,
// the tokenizer, model.safetensors mapped with its weights read in place (bf16),
// the audio encoder and the text decoder. transcribe() runs the front end, the
// encoder, the chat prompt with the audio embeddings and greedy decoding.
// Immutable after load; transcriptions may run on it from several threads.

#include "asr/core/Matrix.h"
#include "asr/core/Recognizer.h"
#include "asr/qwen3/AudioEncoder.h"
#include "asr/qwen3/Qwen3Config.h"
#include "asr/qwen3/Qwen3Tokenizer.h"
#include "asr/qwen3/SafeTensors.h"
#include "asr/qwen3/TextDecoder.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qwen3 {

// The files of a release that loading needs.
inline constexpr const char* kReleaseFiles[] = {"config.json", "model.safetensors", "vocab.json",
    "merges.txt", "tokenizer_config.json", "preprocessor_config.json", "generation_config.json"};

inline constexpr int kImStart = 151644;
inline constexpr int kImEnd = 151645;
inline constexpr int kEndOfText = 151643;
inline constexpr int kAsrText = 151704;
inline constexpr int kMaxNewTokens = 512;

class Qwen3Recognizer final : public asr::Recognizer {
public:
    // Throws asr::ModelError naming the file or value that is wrong.
    static std::unique_ptr<Qwen3Recognizer> load(const std::string& folder);

    const Qwen3Config& config() const { return config_; }
    const Qwen3Tokenizer& tokenizer() const { return tokenizer_; }
    const AudioEncoder& encoder() const { return encoder_; }
    const TextDecoder& decoder() const { return decoder_; }

    // Whisper's log-mel features, [samples / 160, mels].
    asr::Matrix features(std::span<const float> samples) const;
    // The chat prompt with `audioTokens` audio pads, and "language <name><asr_text>" when forced.
    std::vector<int> promptIds(int audioTokens, const std::optional<std::string>& forcedLanguage) const;
    // Prefills the prompt with the audio embeddings in place of the pads; the logits of its last position.
    std::vector<float> prefill(
        const asr::Matrix& audio, const std::vector<int>& prompt, asr::KvCache& cache) const;
    // Greedy tokens after the prompt, the stop token included, at most maxNewTokens.
    std::vector<int> generate(const asr::Matrix& audio, const std::optional<std::string>& forcedLanguage,
        int maxNewTokens = kMaxNewTokens) const;
    // 16 kHz mono samples to text. `languageCode` ("de") forces the language when the
    // model supports it; none lets the model say which it hears.
    std::string transcribe(std::span<const float> samples, const std::optional<std::string>& languageCode,
        int maxNewTokens = kMaxNewTokens) const;
    // One segment over the whole audio with the generated tokens (stop token excluded).
    asr::TranscribeResult transcribe(
        std::span<const float> samples, const asr::TranscribeOptions& options) const override;
    std::string description() const override;

private:
    asr::TranscribeResult recognize(std::span<const float> samples,
        const std::optional<std::string>& languageCode, int maxNewTokens) const;

    Qwen3Recognizer(Qwen3Config config, Qwen3Tokenizer tokenizer, std::unique_ptr<SafeTensorsModel> tensors);

    Qwen3Config config_;
    Qwen3Tokenizer tokenizer_;
    std::unique_ptr<SafeTensorsModel> tensors_;
    AudioEncoder encoder_;
    TextDecoder decoder_;
    std::vector<float> melFilters_; // [mels, 201]
};

// Slaney-style mel filters [mels, fftSize / 2 + 1] from 0 Hz to rate / 2, area-normalised.
std::vector<float> slaneyMelFilters(int mels, int fftSize, int rate);

} // namespace qwen3
