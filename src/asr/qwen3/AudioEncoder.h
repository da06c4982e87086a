#pragma once
// Qwen3-ASR's audio encoder: log-mel chunks of 2 * n_window frames through three
// 3x3 stride-2 convolutions, a projection, sinusoidal positions restarting in
// every chunk, pre-LN transformer layers attending inside fixed windows, then
// ln_post -> proj1 -> GELU -> proj2 into the decoder's width.

#include "asr/core/Matrix.h"
#include "asr/core/WeightView.h"
#include "asr/qwen3/Qwen3Config.h"

#include <vector>

namespace qwen3 {

class WeightBinding;

struct EncoderLayerWeights {
    asr::Norm attentionNorm; // layers.N.self_attn_layer_norm [d]
    asr::WeightView query, key, value, out; // layers.N.self_attn.{q,k,v,out}_proj.weight [d, d]
    std::vector<float> queryBias, keyBias, valueBias, outBias; // [d]
    asr::Norm feedForwardNorm; // layers.N.final_layer_norm [d]
    asr::WeightView fc1; // layers.N.fc1.weight [ffn, d]
    std::vector<float> fc1Bias; // [ffn]
    asr::WeightView fc2; // layers.N.fc2.weight [d, ffn]
    std::vector<float> fc2Bias; // [d]
};

struct AudioEncoderWeights {
    std::vector<float> conv[3]; // conv2d{1,2,3}.weight [c, 1 or c, 3, 3]
    std::vector<float> convBias[3]; // [c]
    asr::WeightView convOut; // conv_out.weight [d, c * mels / 8], no bias
    std::vector<EncoderLayerWeights> layers;
    asr::Norm postNorm; // ln_post [d]
    asr::WeightView proj1; // [d, d]
    std::vector<float> proj1Bias;
    asr::WeightView proj2; // [output, d]
    std::vector<float> proj2Bias;

    static AudioEncoderWeights bind(const WeightBinding& weights, const AudioEncoderConfig& config);
};

class AudioEncoder {
public:
    AudioEncoder(AudioEncoderConfig config, AudioEncoderWeights weights);

    // Tokens per input of `frames` feature frames.
    int tokensFor(int frames) const;
    // features [frames, mels] -> convolved, projected and positioned tokens [tokens, d].
    asr::Matrix embedChunks(const asr::Matrix& features) const;
    // One transformer layer, in place.
    void layer(int index, asr::Matrix& x) const;
    // ln_post -> proj1 -> GELU -> proj2: [tokens, output].
    asr::Matrix project(const asr::Matrix& x) const;
    // All of the above.
    asr::Matrix encode(const asr::Matrix& features) const;

private:
    AudioEncoderConfig config_;
    AudioEncoderWeights weights_;
    asr::Matrix positions_; // [tokensPerChunk, d]
};

} // namespace qwen3
