/*
 * Encodes one window of log-mel frames: two convolutions, each followed by GELU; the positional
 * table added in place; each encoder block in order; and a final norm. Everything runs in member
 * buffers that the next encode overwrites.
 */
#include "asr/whisper/Encoder.h"

#include "asr/core/Kernels.h"
#include "asr/whisper/Layers.h"

namespace whisper {

const asr::Matrix& Encoder::encode(const asr::Matrix& mel)
{
    asr::conv1d(mel, weights_.conv1, 3, 1, 1, convolved_, scratch_);
    asr::gelu(convolved_.data(), convolved_.size());
    asr::conv1d(convolved_, weights_.conv2, 3, 2, 1, x_, scratch_);
    asr::gelu(x_.data(), x_.size());
    asr::addInPlace(x_, weights_.encoderPositions);
    for (const EncoderBlock& b : weights_.encoderBlocks)
        block(b);
    asr::layerNorm(x_, weights_.encoderNorm, x_);
    return x_;
}

void Encoder::block(const EncoderBlock& b)
{
    const int heads = weights_.hparams.audioHeads;
    const int width = x_.cols;
    asr::layerNorm(x_, b.attentionNorm, normed_);
    asr::linear(normed_, b.attention.projections, qkv_);
    attended_.resize(x_.rows, width);
    // Queries and keys both span all x_ rows across audioHeads heads. q, k and v share qkv_ rows
    // at offsets 0, width and 2*width, with a row stride of 3*width.
    const asr::AttentionShape shape{x_.rows, x_.rows, heads, width / heads, false, 0};
    const int stride = 3 * width;
    asr::attention(shape, qkv_.data(), stride, qkv_.data() + width, stride, qkv_.data() + 2 * width, stride,
        attended_.data(), width, scratch_);
    asr::linear(attended_, b.attention.out, projected_);
    asr::addInPlace(x_, projected_);

    addResidualMlp(x_, b.mlpNorm, b.mlpUp, b.mlpDown, normed_, hidden_, projected_);
}

} // namespace whisper
