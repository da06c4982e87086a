#pragma once
// The Qwen3 text decoder: RMSNorm, q/k/v, per-head RMSNorm of q and k, NeoX
// rotary positions, causal grouped-query attention over the shared KV cache, SwiGLU, final
// RMSNorm and logits against the tied embedding. Weights stay bf16 in the file.

#include "asr/core/KvCache.h"
#include "asr/core/Matrix.h"
#include "asr/core/WeightView.h"
#include "asr/qwen3/Qwen3Config.h"

#include <vector>

namespace qwen3 {

class WeightBinding;

struct DecoderLayerWeights {
    std::vector<float> inputNorm; // layers.N.input_layernorm.weight [hidden]
    asr::WeightView query; // self_attn.q_proj.weight [heads * headDim, hidden]
    asr::WeightView key, value; // self_attn.{k,v}_proj.weight [kvHeads * headDim, hidden]
    asr::WeightView out; // self_attn.o_proj.weight [hidden, heads * headDim]
    std::vector<float> queryNorm, keyNorm; // self_attn.{q,k}_norm.weight [headDim]
    std::vector<float> postAttentionNorm; // post_attention_layernorm.weight [hidden]
    asr::WeightView gate, up; // mlp.{gate,up}_proj.weight [intermediate, hidden]
    asr::WeightView down; // mlp.down_proj.weight [hidden, intermediate]
};

struct TextDecoderWeights {
    asr::WeightView embedding; // thinker.model.embed_tokens.weight [vocabulary, hidden]
    asr::WeightView output; // the embedding when tied, else thinker.lm_head.weight
    std::vector<DecoderLayerWeights> layers;
    std::vector<float> finalNorm; // thinker.model.norm.weight [hidden]

    static TextDecoderWeights bind(const WeightBinding& weights, const TextDecoderConfig& config);
};

class TextDecoder {
public:
    TextDecoder(TextDecoderConfig config, TextDecoderWeights weights);

    const TextDecoderConfig& config() const { return config_; }
    // A cache for `positions` positions (prompt and generated tokens) in every layer.
    asr::KvCache emptyCache(int positions) const;
    // The embedding row of a token.
    void embed(int token, float* out) const;
    // Feeds x [n, hidden] at positions cache.length() ... and returns the logits of the last row.
    std::vector<float> forward(const asr::Matrix& x, asr::KvCache& cache) const;

private:
    void layer(int index, asr::Matrix& x, asr::KvCache& cache) const;

    TextDecoderConfig config_;
    TextDecoderWeights weights_;
};

} // namespace qwen3
