/*
 * Binds and runs the decoder stack. bind looks up every layer's tensors by name with the shapes
 * the config implies, and leaves matrices as views into the file. forward runs each layer in turn
 * over the same cache, advances the cache once, then turns the last row into logits. layer is a
 * pre-norm attention block followed by a pre-norm SwiGLU block, each added into x.
 */
#include "asr/qwen3/TextDecoder.h"

#include "asr/core/Kernels.h"
#include "asr/qwen3/WeightBinding.h"

#include <algorithm>
#include <string>

namespace qwen3 {

TextDecoderWeights TextDecoderWeights::bind(const WeightBinding& weights, const TextDecoderConfig& config)
{
    // Matrices are [output, input]: the q projection is [heads × headDim, hidden], k and v are
    // [kvHeads × headDim, hidden].
    const int h = config.hidden;
    const int q = config.heads * config.headDim;
    const int kv = config.kvHeads * config.headDim;
    TextDecoderWeights bound;
    bound.embedding = weights.matrix("thinker.model.embed_tokens.weight", config.vocabulary, h);
    // Tied: one matrix serves both, so the copy in lm_head is never paged in.
    bound.output = config.tiedEmbeddings ? bound.embedding
                                         : weights.matrix("thinker.lm_head.weight", config.vocabulary, h);
    for (int l = 0; l < config.layers; ++l) {
        // Layer 3's tensors, for instance, are named thinker.model.layers.3.*.
        const std::string p = "thinker.model.layers." + std::to_string(l) + ".";
        DecoderLayerWeights layer;
        layer.inputNorm = weights.vector(p + "input_layernorm.weight", h);
        layer.query = weights.matrix(p + "self_attn.q_proj.weight", q, h);
        layer.key = weights.matrix(p + "self_attn.k_proj.weight", kv, h);
        layer.value = weights.matrix(p + "self_attn.v_proj.weight", kv, h);
        layer.out = weights.matrix(p + "self_attn.o_proj.weight", h, q);
        layer.queryNorm = weights.vector(p + "self_attn.q_norm.weight", config.headDim);
        layer.keyNorm = weights.vector(p + "self_attn.k_norm.weight", config.headDim);
        layer.postAttentionNorm = weights.vector(p + "post_attention_layernorm.weight", h);
        layer.gate = weights.matrix(p + "mlp.gate_proj.weight", config.intermediate, h);
        layer.up = weights.matrix(p + "mlp.up_proj.weight", config.intermediate, h);
        layer.down = weights.matrix(p + "mlp.down_proj.weight", h, config.intermediate);
        bound.layers.push_back(std::move(layer));
    }
    bound.finalNorm = weights.vector("thinker.model.norm.weight", h);
    return bound;
}

TextDecoder::TextDecoder(TextDecoderConfig config, TextDecoderWeights weights)
    : config_(config)
    , weights_(std::move(weights))
{
}

asr::KvCache TextDecoder::emptyCache(int positions) const
{
    // Each layer keeps `positions` rows of kvHeads × headDim keys and values.
    return {config_.layers, positions, config_.kvHeads * config_.headDim};
}

void TextDecoder::embed(int token, float* out) const
{
    asr::widenRows(weights_.embedding, token, 1, out);
}

std::vector<float> TextDecoder::forward(const asr::Matrix& input, asr::KvCache& cache) const
{
    // Copied so the caller's input is left unchanged; the layers update the copy in place.
    asr::Matrix x = input;
    for (int l = 0; l < config_.layers; ++l)
        layer(l, x, cache);
    // Advanced once, after every layer, so all layers place the rows at the same positions: a
    // 10-row prompt on an empty cache uses positions 0 to 9 in each layer and leaves length 10,
    // and the next one-token call then uses position 10.
    cache.advance(x.rows);
    // Only the last row's logits are returned, so the final norm and the output projection run on
    // that one row.
    asr::Matrix last(1, x.cols);
    std::copy_n(x.row(x.rows - 1), x.cols, last.row(0));
    asr::rmsNorm(last, weights_.finalNorm.data(), last, config_.rmsEpsilon);
    std::vector<float> logits(std::size_t(config_.vocabulary));
    asr::multiplyTransposed(last.data(), last.cols, 1, weights_.output, logits.data(), config_.vocabulary);
    return logits;
}

void TextDecoder::layer(int index, asr::Matrix& x, asr::KvCache& cache) const
{
    const DecoderLayerWeights& w = weights_.layers[std::size_t(index)];
    const int n = x.rows;
    const int hd = config_.headDim;
    const int kvWidth = config_.kvHeads * hd;
    const int qWidth = config_.heads * hd;
    const float eps = config_.rmsEpsilon;
    std::vector<float> scores;
    asr::Matrix normed, q, k, v, attended(n, qWidth), gate, up;
    asr::rmsNorm(x, w.inputNorm.data(), normed, eps);
    asr::linear(normed, w.query, nullptr, q);
    asr::linear(normed, w.key, nullptr, k);
    asr::linear(normed, w.value, nullptr, v);
    // q and k are normed per head before rotation; the rotation starts at cache.length(), so new
    // rows continue after the cached ones.
    asr::rmsNormHeads(q.data(), n, qWidth, config_.heads, hd, w.queryNorm.data(), eps);
    asr::rmsNormHeads(k.data(), n, kvWidth, config_.kvHeads, hd, w.keyNorm.data(), eps);
    asr::rope(q.data(), n, qWidth, config_.heads, hd, cache.length(), config_.ropeTheta);
    asr::rope(k.data(), n, kvWidth, config_.kvHeads, hd, cache.length(), config_.ropeTheta);
    // Stored before attend, so each new row attends to itself and the rows before it, cached ones
    // included.
    cache.store(index, n, k.data(), kvWidth, v.data(), kvWidth);
    cache.attend(index, n, config_.heads, hd, q.data(), qWidth, attended.data(), qWidth, scores);
    // The residual stream takes each block's output directly: x += y Wᵀ.
    asr::multiplyTransposed(attended.data(), qWidth, n, w.out, x.data(), x.cols, true);

    asr::rmsNorm(x, w.postAttentionNorm.data(), normed, eps);
    asr::linear(normed, w.gate, nullptr, gate);
    asr::linear(normed, w.up, nullptr, up);
    // gate is overwritten in place with the SwiGLU of gate and up, which down then projects back
    // and adds into x.
    asr::swiGlu(gate.data(), up.data(), gate.size());
    asr::multiplyTransposed(gate.data(), gate.cols, n, w.down, x.data(), x.cols, true);
}

} // namespace qwen3
