#include "Decoder.h"

#include "Kernels.h"

#include <cstring>
#include <stdexcept>

namespace whisper {

Decoder::Decoder(const WhisperWeights& weights)
    : weights_(weights)
    , caches_(weights.decoderBlocks.size())
{
    const int width = weights.hparams.textState;
    for (LayerCache& cache : caches_) {
        cache.selfKeys = asr::Matrix(capacity(), width);
        cache.selfValues = asr::Matrix(capacity(), width);
    }
}

void Decoder::setAudio(const asr::Matrix& encoded)
{
    for (std::size_t i = 0; i < caches_.size(); ++i) {
        const AttentionWeights& cross = weights_.decoderBlocks[i].crossAttention;
        asr::linear(encoded, cross.key, caches_[i].crossKeys);
        asr::linear(encoded, cross.value, caches_[i].crossValues);
    }
    reset();
}

const asr::Matrix& Decoder::forward(std::span<const int> tokens)
{
    const int count = int(tokens.size());
    if (length_ + count > capacity())
        throw std::length_error("decoder context is full");
    const int width = weights_.hparams.textState;
    x_.resize(count, width);
    for (int i = 0; i < count; ++i) {
        const int token = tokens[std::size_t(i)];
        if (token < 0 || token >= weights_.tokenEmbedding.rows)
            throw std::out_of_range("token id outside the vocabulary");
        const float* embedding = weights_.tokenEmbedding.row(token);
        const float* position = weights_.decoderPositions.row(length_ + i);
        float* row = x_.row(i);
        for (int c = 0; c < width; ++c)
            row[c] = embedding[c] + position[c];
    }
    for (std::size_t i = 0; i < caches_.size(); ++i)
        block(weights_.decoderBlocks[i], caches_[i], count);
    length_ += count;
    asr::layerNorm(x_, weights_.decoderNorm, x_);
    return x_;
}

void Decoder::block(const DecoderBlock& b, LayerCache& cache, int count)
{
    const int heads = weights_.hparams.textHeads;
    const int width = x_.cols;
    const int headDim = width / heads;

    asr::layerNorm(x_, b.attentionNorm, normed_);
    asr::linear(normed_, b.attention.query, q_);
    asr::linear(normed_, b.attention.key, k_);
    asr::linear(normed_, b.attention.value, v_);
    std::memcpy(cache.selfKeys.row(length_), k_.data(), k_.size() * sizeof(float));
    std::memcpy(cache.selfValues.row(length_), v_.data(), v_.size() * sizeof(float));
    attended_.resize(count, width);
    const asr::AttentionShape self{count, length_ + count, heads, headDim, true, length_};
    asr::attention(self, q_.data(), width, cache.selfKeys.data(), width, cache.selfValues.data(), width,
        attended_.data(), width, scores_);
    asr::linear(attended_, b.attention.out, projected_);
    asr::addInPlace(x_, projected_);

    asr::layerNorm(x_, b.crossAttentionNorm, normed_);
    asr::linear(normed_, b.crossAttention.query, q_);
    const asr::AttentionShape cross{count, cache.crossKeys.rows, heads, headDim, false, 0};
    asr::attention(cross, q_.data(), width, cache.crossKeys.data(), width, cache.crossValues.data(), width,
        attended_.data(), width, scores_);
    asr::linear(attended_, b.crossAttention.out, projected_);
    asr::addInPlace(x_, projected_);

    asr::layerNorm(x_, b.mlpNorm, normed_);
    asr::linear(normed_, b.mlpUp, hidden_);
    asr::gelu(hidden_.data(), hidden_.size());
    asr::linear(hidden_, b.mlpDown, projected_);
    asr::addInPlace(x_, projected_);
}

void Decoder::logits(const asr::Matrix& hidden, int row, std::vector<float>& out) const
{
    const asr::Matrix& embedding = weights_.tokenEmbedding;
    out.resize(std::size_t(embedding.rows));
    asr::matmulTransposed(hidden.row(row), hidden.cols, embedding.data(), embedding.cols, out.data(),
        embedding.rows, 1, embedding.rows, embedding.cols);
}

} // namespace whisper
