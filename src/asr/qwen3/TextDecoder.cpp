#include "asr/qwen3/TextDecoder.h"

#include "asr/core/Kernels.h"
#include "asr/qwen3/WeightBinding.h"

#include <cstring>
#include <string>

namespace qwen3 {

TextDecoderWeights TextDecoderWeights::bind(const WeightBinding& weights, const TextDecoderConfig& config)
{
    const int h = config.hidden;
    const int q = config.heads * config.headDim;
    const int kv = config.kvHeads * config.headDim;
    TextDecoderWeights bound;
    bound.embedding = weights.matrix("thinker.model.embed_tokens.weight", config.vocabulary, h);
    // Tied: one matrix serves both, so the copy in lm_head is never paged in.
    bound.output = config.tiedEmbeddings ? bound.embedding
                                         : weights.matrix("thinker.lm_head.weight", config.vocabulary, h);
    for (int l = 0; l < config.layers; ++l) {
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

KvCache TextDecoder::emptyCache() const
{
    KvCache cache;
    cache.keys.resize(std::size_t(config_.layers));
    cache.values.resize(std::size_t(config_.layers));
    return cache;
}

void TextDecoder::embed(int token, float* out) const
{
    const std::uint16_t* row = weights_.embedding.data + std::size_t(token) * std::size_t(config_.hidden);
    widen(row, std::size_t(config_.hidden), out);
}

std::vector<float> TextDecoder::forward(const asr::Matrix& input, KvCache& cache) const
{
    asr::Matrix x = input;
    for (int l = 0; l < config_.layers; ++l)
        layer(l, x, cache);
    cache.length += x.rows;
    std::vector<float> last(x.row(x.rows - 1), x.row(x.rows - 1) + x.cols);
    rmsNormRows(last.data(), 1, config_.hidden, weights_.finalNorm.data(), config_.rmsEpsilon);
    std::vector<float> logits(std::size_t(config_.vocabulary));
    matvecBf16(weights_.output, last.data(), logits.data());
    return logits;
}

void TextDecoder::layer(int index, asr::Matrix& x, KvCache& cache) const
{
    const DecoderLayerWeights& w = weights_.layers[std::size_t(index)];
    const int n = x.rows;
    const int hd = config_.headDim;
    const int kvWidth = config_.kvHeads * hd;
    const int qWidth = config_.heads * hd;
    std::vector<float>& scratch = cache.widened;
    std::vector<float> scores;
    asr::Matrix normed = x, q, k, v, attended(n, qWidth), projected, gate, up;
    rmsNormRows(normed.data(), std::size_t(n), config_.hidden, w.inputNorm.data(), config_.rmsEpsilon);
    linearBf16(normed, w.query, nullptr, q, scratch);
    linearBf16(normed, w.key, nullptr, k, scratch);
    linearBf16(normed, w.value, nullptr, v, scratch);
    rmsNormRows(
        q.data(), std::size_t(n) * std::size_t(config_.heads), hd, w.queryNorm.data(), config_.rmsEpsilon);
    rmsNormRows(
        k.data(), std::size_t(n) * std::size_t(config_.kvHeads), hd, w.keyNorm.data(), config_.rmsEpsilon);
    rotaryEmbedding(q, config_.heads, hd, cache.length, config_.ropeTheta);
    rotaryEmbedding(k, config_.kvHeads, hd, cache.length, config_.ropeTheta);

    asr::Matrix& keys = cache.keys[std::size_t(index)];
    asr::Matrix& values = cache.values[std::size_t(index)];
    const int before = cache.length;
    keys.resize(before + n, kvWidth);
    values.resize(before + n, kvWidth);
    std::memcpy(keys.row(before), k.data(), k.size() * sizeof(float));
    std::memcpy(values.row(before), v.data(), v.size() * sizeof(float));

    // Query head h reads key/value head h / (heads / kvHeads).
    const int group = config_.heads / config_.kvHeads;
    asr::AttentionShape shape;
    shape.queries = n;
    shape.keys = before + n;
    shape.heads = 1;
    shape.headDim = hd;
    shape.causal = true;
    shape.firstQueryPosition = before;
    for (int h = 0; h < config_.heads; ++h) {
        const std::size_t column = std::size_t(h) * std::size_t(hd);
        const std::size_t kvColumn = std::size_t(h / group) * std::size_t(hd);
        asr::attention(shape, q.data() + column, qWidth, keys.data() + kvColumn, kvWidth,
            values.data() + kvColumn, kvWidth, attended.data() + column, qWidth, scores);
    }
    linearBf16(attended, w.out, nullptr, projected, scratch);
    for (std::size_t i = 0; i < x.size(); ++i)
        x.values[i] += projected.values[i];

    normed = x;
    rmsNormRows(
        normed.data(), std::size_t(n), config_.hidden, w.postAttentionNorm.data(), config_.rmsEpsilon);
    linearBf16(normed, w.gate, nullptr, gate, scratch);
    linearBf16(normed, w.up, nullptr, up, scratch);
    swiGlu(gate.data(), up.data(), gate.size());
    linearBf16(gate, w.down, nullptr, projected, scratch);
    for (std::size_t i = 0; i < x.size(); ++i)
        x.values[i] += projected.values[i];
}

} // namespace qwen3
