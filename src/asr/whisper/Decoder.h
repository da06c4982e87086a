#pragma once

#include "asr/core/KvCache.h"
#include "asr/whisper/WhisperWeights.h"

#include <span>

namespace whisper {

// The text decoder with its caches: cross-attention keys and values are
// computed once per audio window, self-attention keys and values grow by one
// row per token. All buffers are sized once; decoding a token allocates nothing.
class Decoder {
public:
    explicit Decoder(const WhisperWeights& weights);

    // Takes a new window's encoder output [kAudioContext, state] and clears the token cache.
    void setAudio(const asr::Matrix& encoded);
    // Forgets the tokens decoded so far (the audio stays).
    void reset() { selfCache_.clear(); }
    int length() const { return selfCache_.length(); }
    int capacity() const { return weights_.hparams.textContext; }

    // Runs `tokens` at the next positions; returns their final hidden states [tokens, state].
    const asr::Matrix& forward(std::span<const int> tokens);
    // Logits over the vocabulary for one hidden-state row.
    void logits(const asr::Matrix& hidden, int row, std::vector<float>& out) const;

private:
    // Cross-attention keys and values head by head, [heads * kAudioContext, headDim]: a
    // decoding step streams through each head's rows instead of striding across pages.
    struct CrossCache {
        asr::Matrix keys, values;
    };
    void block(int layer, int count);
    void crossAttention(const CrossCache& cache, int count);

    const WhisperWeights& weights_;
    asr::KvCache selfCache_; // [textContext, state] per layer
    std::vector<CrossCache> crossCaches_;
    asr::Matrix x_, normed_, qkv_, attended_, projected_, hidden_;
    std::vector<float> scores_, embedding_;
    std::vector<std::vector<float>> headScores_; // one per head: heads run on several workers
};

} // namespace whisper
