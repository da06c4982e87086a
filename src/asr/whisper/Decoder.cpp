/*
 * Runs the text decoder for one audio window. setAudio projects the encoder output into per-layer
 * cross-attention keys and values and clears the token cache. forward embeds tokens at the next
 * positions, runs every block, and only then advances the self cache. logits projects one hidden
 * row onto the vocabulary. All member buffers are reused, so the matrix that forward returns is
 * overwritten by the next call.
 */
#include "asr/whisper/Decoder.h"

#include "asr/core/Kernels.h"
#include "asr/core/Threads.h"
#include "asr/whisper/Layers.h"

#include <cstring>
#include <stdexcept>

namespace whisper {

// The self cache has one layer per decoder block, each with textContext rows of textState values,
// and there is one cross cache per block; embedding_ holds one widened token row.
Decoder::Decoder(const WhisperWeights& weights)
    : weights_(weights)
    , selfCache_(int(weights.decoderBlocks.size()), weights.hparams.textContext, weights.hparams.textState)
    , crossCaches_(weights.decoderBlocks.size())
{
    embedding_.resize(std::size_t(weights.hparams.textState));
}

namespace {

// Columns [firstColumn, firstColumn + heads * headDim) of `source` regrouped head by head:
// out [heads * source.rows, headDim].
void splitHeads(const asr::Matrix& source, int firstColumn, int heads, int headDim, asr::Matrix& out)
{
    // Example: with heads 2, headDim 4 and a source of 3 rows, out is 6 x 4, and out row 4 (h 1, r
    // 1) copies source row 1, columns firstColumn+4 to firstColumn+7.
    out.resize(heads * source.rows, headDim);
    for (int h = 0; h < heads; ++h)
        for (int r = 0; r < source.rows; ++r)
            std::memcpy(out.row(h * source.rows + r), source.row(r) + firstColumn + h * headDim,
                std::size_t(headDim) * sizeof(float));
}

} // namespace

void Decoder::setAudio(const asr::Matrix& encoded)
{
    const int width = weights_.hparams.textState;
    const int heads = weights_.hparams.textHeads;
    for (std::size_t i = 0; i < crossCaches_.size(); ++i) {
        // Keys and values of the encoder output, side by side: [kAudioContext, 2 * width].
        asr::linearOutputs(
            encoded, weights_.decoderBlocks[i].crossAttention.projections, width, 2 * width, projected_);
        // In the projected rows, keys fill columns [0, width) and values fill [width, 2*width), so
        // the values split starts at column width.
        splitHeads(projected_, 0, heads, width / heads, crossCaches_[i].keys);
        splitHeads(projected_, width, heads, width / heads, crossCaches_[i].values);
    }
    // Tokens decoded against the previous window no longer fit this audio, so the self cache is
    // emptied.
    reset();
}

const asr::Matrix& Decoder::forward(std::span<const int> tokens)
{
    const int count = int(tokens.size());
    const int start = length();
    if (start + count > capacity())
        throw std::length_error("decoder context is full");
    const int width = weights_.hparams.textState;
    x_.resize(count, width);
    for (int i = 0; i < count; ++i) {
        const int token = tokens[std::size_t(i)];
        if (token < 0 || token >= weights_.tokenEmbedding.outputs())
            throw std::out_of_range("token id outside the vocabulary");
        // Each token's embedding row is widened to floats and added to position row start+i, so a
        // second call continues the positions where the first call stopped.
        asr::widenRows(weights_.tokenEmbedding.view(), token, 1, embedding_.data());
        const float* position = weights_.decoderPositions.row(start + i);
        float* row = x_.row(i);
        for (int c = 0; c < width; ++c)
            row[c] = embedding_[std::size_t(c)] + position[c];
    }
    for (int layer = 0; layer < selfCache_.layers(); ++layer)
        block(layer, count);
    // The cache advances only after all layers have run, because each layer's store writes at the
    // same current length.
    selfCache_.advance(count);
    asr::layerNorm(x_, weights_.decoderNorm, x_);
    return x_;
}

void Decoder::block(int layer, int count)
{
    const DecoderBlock& b = weights_.decoderBlocks[std::size_t(layer)];
    const int heads = weights_.hparams.textHeads;
    const int width = x_.cols;
    const int headDim = width / heads;

    asr::layerNorm(x_, b.attentionNorm, normed_);
    asr::linear(normed_, b.attention.projections, qkv_);
    // qkv_ rows are [query | key | value], each width wide, with a row stride of 3*width. Keys and
    // values are stored before attend runs, so the new rows are already in the cache.
    selfCache_.store(layer, count, qkv_.data() + width, 3 * width, qkv_.data() + 2 * width, 3 * width);
    attended_.resize(count, width);
    selfCache_.attend(layer, count, heads, headDim, qkv_.data(), 3 * width, attended_.data(), width, scores_);
    asr::linear(attended_, b.attention.out, projected_);
    asr::addInPlace(x_, projected_);

    asr::layerNorm(x_, b.crossAttentionNorm, normed_);
    // Only the query outputs are computed here; the keys and values come from the cross cache
    // built in setAudio.
    asr::linearOutputs(normed_, b.crossAttention.projections, 0, width, qkv_);
    crossAttention(crossCaches_[std::size_t(layer)], count);
    asr::linear(attended_, b.crossAttention.out, projected_);
    asr::addInPlace(x_, projected_);

    addResidualMlp(x_, b.mlpNorm, b.mlpUp, b.mlpDown, normed_, hidden_, projected_);
}

// The queries in qkv_ [count, width] against the cached audio keys, head by head, into attended_.
void Decoder::crossAttention(const CrossCache& cache, int count)
{
    const int heads = weights_.hparams.textHeads;
    const int width = x_.cols;
    const int headDim = width / heads;
    // The keys hold heads blocks of audio positions, so rows / heads gives the positions per head.
    const int positions = cache.keys.rows / heads;
    const asr::AttentionShape shape{count, positions, 1, headDim, false, 0};
    headScores_.resize(std::size_t(heads));
    // Each head writes its own column slice of attended_, which block has already sized to [count,
    // width], and each head uses its own score buffer.
    asr::parallelFor(std::size_t(heads), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t h = begin; h < end; ++h) {
            const int first = int(h) * positions;
            asr::attention(shape, qkv_.data() + h * std::size_t(headDim), width, cache.keys.row(first),
                headDim, cache.values.row(first), headDim, attended_.data() + h * std::size_t(headDim), width,
                headScores_[h]);
        }
    });
}

void Decoder::logits(const asr::Matrix& hidden, int row, std::vector<float>& out) const
{
    const asr::WeightView embedding = weights_.tokenEmbedding.view();
    out.resize(std::size_t(embedding.rows));
    // The token embedding serves as the output projection: each logit is the dot product of the
    // hidden row with one vocabulary row.
    asr::multiplyTransposed(hidden.row(row), hidden.cols, 1, embedding, out.data(), embedding.rows);
}

} // namespace whisper
