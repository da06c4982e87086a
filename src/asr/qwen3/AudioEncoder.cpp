/*
 * Binds checkpoint tensors into encoder weights and runs the audio encoder. Feature frames are cut
 * into fixed chunks, and each chunk passes three stride-2 convolutions with GELU. Each chunk is
 * then flattened per time step, projected to the model width and given positions that restart at
 * zero per chunk. The concatenated tokens go through every transformer layer in place, then a
 * final norm and two-layer projection. embedChunks sizes its output with tokensFor and adds rows
 * of positions_, which the constructor fills once for one chunk's tokens.
 */
#include "asr/qwen3/AudioEncoder.h"

#include "asr/core/Kernels.h"
#include "asr/qwen3/WeightBinding.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qwen3 {

namespace {

// Reads `<prefix>.weight` and `<prefix>.bias`, both of length size.
asr::Norm norm(const WeightBinding& weights, const std::string& prefix, int size)
{
    return {weights.vector(prefix + ".weight", size), weights.vector(prefix + ".bias", size)};
}

} // namespace

AudioEncoderWeights AudioEncoderWeights::bind(const WeightBinding& weights, const AudioEncoderConfig& config)
{
    const std::string tower = "thinker.audio_tower.";
    const int c = config.downsampleChannels;
    const int d = config.dModel;
    AudioEncoderWeights bound;
    for (int i = 0; i < 3; ++i) {
        const std::string name = tower + "conv2d" + std::to_string(i + 1);
        // Only the first convolution reads a single input channel, the mel image. The later ones
        // read c channels. Weights are widened to floats in [out, in, 3, 3] order.
        bound.conv[i] = weights.widened(name + ".weight", {c, i == 0 ? 1 : c, 3, 3});
        bound.convBias[i] = weights.vector(name + ".bias", c);
    }
    // The input width is channels × reduced mel bins, matching the channel-major row layout built
    // in embedChunks.
    bound.convOut = weights.matrix(tower + "conv_out.weight", d, c * config.reducedMels());
    for (int l = 0; l < config.layers; ++l) {
        const std::string p = tower + "layers." + std::to_string(l) + ".";
        EncoderLayerWeights layer;
        layer.attentionNorm = norm(weights, p + "self_attn_layer_norm", d);
        layer.query = weights.matrix(p + "self_attn.q_proj.weight", d, d);
        layer.key = weights.matrix(p + "self_attn.k_proj.weight", d, d);
        layer.value = weights.matrix(p + "self_attn.v_proj.weight", d, d);
        layer.out = weights.matrix(p + "self_attn.out_proj.weight", d, d);
        layer.queryBias = weights.vector(p + "self_attn.q_proj.bias", d);
        layer.keyBias = weights.vector(p + "self_attn.k_proj.bias", d);
        layer.valueBias = weights.vector(p + "self_attn.v_proj.bias", d);
        layer.outBias = weights.vector(p + "self_attn.out_proj.bias", d);
        layer.feedForwardNorm = norm(weights, p + "final_layer_norm", d);
        layer.fc1 = weights.matrix(p + "fc1.weight", config.ffnDim, d);
        layer.fc1Bias = weights.vector(p + "fc1.bias", config.ffnDim);
        layer.fc2 = weights.matrix(p + "fc2.weight", d, config.ffnDim);
        layer.fc2Bias = weights.vector(p + "fc2.bias", d);
        bound.layers.push_back(std::move(layer));
    }
    bound.postNorm = norm(weights, tower + "ln_post", d);
    bound.proj1 = weights.matrix(tower + "proj1.weight", d, d);
    bound.proj1Bias = weights.vector(tower + "proj1.bias", d);
    bound.proj2 = weights.matrix(tower + "proj2.weight", config.outputDim, d);
    bound.proj2Bias = weights.vector(tower + "proj2.bias", config.outputDim);
    return bound;
}

AudioEncoder::AudioEncoder(AudioEncoderConfig config, AudioEncoderWeights weights)
    : config_(config)
    , weights_(std::move(weights))
    , positions_(config.tokensPerChunk(), config.dModel)
{
    // [sin(p * w_i) | cos(p * w_i)], w_i = exp(-i * ln(10000) / (d/2 - 1)).
    const int half = config.dModel / 2;
    for (int p = 0; p < positions_.rows; ++p) {
        for (int i = 0; i < half; ++i) {
            // Example with half = 4: w_i = 10000^(-i/3), which gives 1, ≈0.0464, ≈0.00215 and
            // 0.0001, so the last pair turns slowest.
            const double angle = p * std::exp(-double(i) * std::log(10000.0) / double(half - 1));
            positions_.row(p)[i] = float(std::sin(angle));
            positions_.row(p)[half + i] = float(std::cos(angle));
        }
    }
}

// Each full chunk yields tokensPerChunk tokens, and a partial tail yields ceil(rest / 8). Example:
// window 50 makes chunks of 100 frames and 13 tokens, so 250 frames give 2 × 13 + (50 + 7) / 8 =
// 33 tokens.
int AudioEncoder::tokensFor(int frames) const
{
    const int chunk = config_.chunkFrames();
    return frames / chunk * config_.tokensPerChunk() + (frames % chunk + 7) / 8;
}

asr::Matrix AudioEncoder::embedChunks(const asr::Matrix& features) const
{
    const int chunk = config_.chunkFrames();
    const int mels = config_.melBins;
    const int channels = config_.downsampleChannels;
    asr::Matrix tokens(tokensFor(features.rows), config_.dModel);
    std::vector<float> scratch;
    asr::Image image, next;
    asr::Matrix flat, projected;
    int written = 0;
    // The last chunk may be short. It is still laid into a full-width image, so every chunk
    // convolves to the same shape.
    for (int start = 0; start < features.rows; start += chunk) {
        const int frames = std::min(chunk, features.rows - start);
        // The chunk as a one-channel image [mels, chunk frames], zero past its end.
        image = asr::Image(1, mels, chunk);
        for (int t = 0; t < frames; ++t) {
            const float* frame = features.row(start + t);
            for (int m = 0; m < mels; ++m)
                image.values[std::size_t(m) * std::size_t(chunk) + std::size_t(t)] = frame[m];
        }
        for (int i = 0; i < 3; ++i) {
            // The kernel is viewed as [channels, in channels × 9]. image.channels is 1 on the
            // first pass and channels afterwards.
            const asr::WeightView kernel
                = asr::WeightView::f32(weights_.conv[i].data(), channels, image.channels * 9);
            asr::conv2d3x3Stride2(image, kernel, weights_.convBias[i].data(), next, scratch);
            asr::gelu(next.values.data(), next.values.size());
            // The output becomes the next convolution's input, and the two buffers trade roles.
            std::swap(image, next);
        }
        // [channels, freq, time] -> one row per time step, feature = channel * freq + f.
        const int height = image.height;
        const int width = image.width;
        flat.resize(width, channels * height);
        for (int t = 0; t < width; ++t) {
            float* row = flat.row(t);
            for (int c = 0; c < channels; ++c) {
                const float* plane = image.plane(c);
                for (int f = 0; f < height; ++f)
                    row[c * height + f] = plane[std::size_t(f) * std::size_t(width) + std::size_t(t)];
            }
        }
        asr::linear(flat, weights_.convOut, nullptr, projected);
        // Only ceil(frames / 8) steps are kept, matching tokensFor for a short chunk. Positions
        // are indexed by t within the chunk, so they restart at 0 each chunk.
        const int keep = (frames + 7) / 8;
        for (int t = 0; t < keep; ++t) {
            float* row = tokens.row(written + t);
            for (int j = 0; j < config_.dModel; ++j)
                row[j] = projected.row(t)[j] + positions_.row(t)[j];
        }
        written += keep;
    }
    return tokens;
}

// Pre-norm layer: norm, then q/k/v projections, windowed attention, output projection and residual
// add. After that: norm, fc1, GELU, fc2 and a second residual add.
void AudioEncoder::layer(int index, asr::Matrix& x) const
{
    const EncoderLayerWeights& w = weights_.layers[std::size_t(index)];
    const int d = config_.dModel;
    // attended is sized up front because windowedAttention writes through a raw pointer with row
    // stride d.
    asr::Matrix normed, q, k, v, attended(x.rows, x.cols), projected, hidden;
    asr::layerNorm(x, w.attentionNorm, normed);
    asr::linear(normed, w.query, w.queryBias.data(), q);
    asr::linear(normed, w.key, w.keyBias.data(), k);
    asr::linear(normed, w.value, w.valueBias.data(), v);
    asr::AttentionShape shape;
    shape.queries = x.rows;
    shape.keys = x.rows;
    shape.heads = config_.heads;
    shape.headDim = config_.headDim();
    asr::windowedAttention(
        shape, config_.attentionWindowTokens(), q.data(), d, k.data(), d, v.data(), d, attended.data(), d);
    asr::linear(attended, w.out, w.outBias.data(), projected);
    asr::addInPlace(x, projected);
    asr::layerNorm(x, w.feedForwardNorm, normed);
    asr::linear(normed, w.fc1, w.fc1Bias.data(), hidden);
    asr::gelu(hidden.data(), hidden.size());
    asr::linear(hidden, w.fc2, w.fc2Bias.data(), projected);
    asr::addInPlace(x, projected);
}

asr::Matrix AudioEncoder::project(const asr::Matrix& x) const
{
    asr::Matrix normed, hidden, out;
    asr::layerNorm(x, weights_.postNorm, normed);
    asr::linear(normed, weights_.proj1, weights_.proj1Bias.data(), hidden);
    asr::gelu(hidden.data(), hidden.size());
    asr::linear(hidden, weights_.proj2, weights_.proj2Bias.data(), out);
    return out;
}

asr::Matrix AudioEncoder::encode(const asr::Matrix& features) const
{
    asr::Matrix x = embedChunks(features);
    for (int l = 0; l < config_.layers; ++l)
        layer(l, x);
    return project(x);
}

} // namespace qwen3
