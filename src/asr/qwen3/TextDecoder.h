#pragma once
// The Qwen3 text decoder: RMSNorm, q/k/v, per-head RMSNorm of q and k, NeoX
// rotary positions, causal grouped-query attention over a KV cache, SwiGLU, final
// RMSNorm and logits against the tied embedding. Weights stay bf16 in the file.

#include "asr/core/Matrix.h"
#include "asr/qwen3/Qwen3Config.h"
#include "asr/qwen3/Qwen3Kernels.h"

#include <vector>

namespace qwen3 {

class WeightBinding;

struct DecoderLayerWeights {
    std::vector<float> inputNorm; // layers.N.input_layernorm.weight [hidden]
    Bf16Matrix query; // self_attn.q_proj.weight [heads * headDim, hidden]
    Bf16Matrix key, value; // self_attn.{k,v}_proj.weight [kvHeads * headDim, hidden]
    Bf16Matrix out; // self_attn.o_proj.weight [hidden, heads * headDim]
    std::vector<float> queryNorm, keyNorm; // self_attn.{q,k}_norm.weight [headDim]
    std::vector<float> postAttentionNorm; // post_attention_layernorm.weight [hidden]
    Bf16Matrix gate, up; // mlp.{gate,up}_proj.weight [intermediate, hidden]
    Bf16Matrix down; // mlp.down_proj.weight [hidden, intermediate]
};

struct TextDecoderWeights {
    Bf16Matrix embedding; // thinker.model.embed_tokens.weight [vocabulary, hidden]
    Bf16Matrix output; // the embedding when tied, else thinker.lm_head.weight
    std::vector<DecoderLayerWeights> layers;
    std::vector<float> finalNorm; // thinker.model.norm.weight [hidden]

    static TextDecoderWeights bind(const WeightBinding& weights, const TextDecoderConfig& config);
};

// Keys and values of every position fed so far, per layer: [positions, kvHeads * headDim].
struct KvCache {
    std::vector<asr::Matrix> keys, values;
    int length = 0;
    // A layer's weight widened to floats for a multi-row product, kept between layers
    // so the prefill does not fault in fresh pages for every matrix.
    std::vector<float> widened;
};

class TextDecoder {
public:
    TextDecoder(TextDecoderConfig config, TextDecoderWeights weights);

    const TextDecoderConfig& config() const { return config_; }
    KvCache emptyCache() const;
    // The embedding row of a token.
    void embed(int token, float* out) const;
    // Feeds x [n, hidden] at positions cache.length ... and returns the logits of the last row.
    std::vector<float> forward(const asr::Matrix& x, KvCache& cache) const;

private:
    void layer(int index, asr::Matrix& x, KvCache& cache) const;

    TextDecoderConfig config_;
    TextDecoderWeights weights_;
};

} // namespace qwen3
