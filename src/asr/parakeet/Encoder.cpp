// The FastConformer encoder: convolutional subsampling ×8, then conformer blocks
// (half feed-forward, relative-position self-attention, convolution module, half
// feed-forward, layer norm). Activations are [frames, features] row-major; the
// subsampling works on [channels][time][mel] images.
#include "Errors.h"
#include "HalfKernels.h"
#include "Kernels.h"
#include "ParakeetModel.h"
#include "Threads.h"

#include <algorithm>
#include <cmath>

namespace parakeet {
namespace {

int halved(int length)
{
    return (length - 1) / 2 + 1;
}

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

void swishInPlace(float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        values[i] *= sigmoid(values[i]);
}

void reluInPlace(std::vector<float>& values)
{
    for (float& v : values)
        v = std::max(v, 0.0f);
}

// y [n, w.rows] = x [n, w.cols] · wᵀ.
void project(const asr::Matrix& x, const WeightView& w, asr::Matrix& y)
{
    y.resize(x.rows, w.rows);
    multiplyTransposed(x.data(), x.cols, x.rows, w, y.data(), w.rows);
}

// A [channels][height][width] image.
struct Image {
    int channels = 0, height = 0, width = 0;
    std::vector<float> values;

    Image(int c, int h, int w)
        : channels(c)
        , height(h)
        , width(w)
        , values(std::size_t(c) * std::size_t(h) * std::size_t(w))
    {
    }
    float* plane(int c) { return values.data() + std::size_t(c) * std::size_t(height) * std::size_t(width); }
    const float* plane(int c) const
    {
        return values.data() + std::size_t(c) * std::size_t(height) * std::size_t(width);
    }
};

// 3×3, stride 2, padding 1 over one plane: out[y][x] = Σ k[i][j] · in[2y + i − 1][2x + j − 1].
void strided3x3(const float* in, int height, int width, const float* kernel, float bias, float* out)
{
    const int outHeight = halved(height), outWidth = halved(width);
    for (int y = 0; y < outHeight; ++y)
        for (int x = 0; x < outWidth; ++x) {
            float sum = bias;
            for (int i = 0; i < 3; ++i) {
                const int row = 2 * y + i - 1;
                if (row < 0 || row >= height)
                    continue;
                for (int j = 0; j < 3; ++j) {
                    const int col = 2 * x + j - 1;
                    if (col >= 0 && col < width)
                        sum += kernel[3 * i + j]
                            * in[std::size_t(row) * std::size_t(width) + std::size_t(col)];
                }
            }
            out[std::size_t(y) * std::size_t(outWidth) + std::size_t(x)] = sum;
        }
}

// Pointwise 1×1 over the channels of a depthwise output, then ReLU.
Image pointwiseStage(const Image& depthwise, const SubsamplingWeights& w, int stage)
{
    Image out(depthwise.channels, depthwise.height, depthwise.width);
    const int positions = out.height * out.width;
    const WeightView& pointwise = w.pointwise[stage];
    if (!pointwise.data)
        throw asr::ModelError("model file is damaged: the subsampling weights must be f32");
    asr::matmul(pointwise.data, pointwise.cols, depthwise.values.data(), positions, out.values.data(),
        positions, pointwise.rows, positions, pointwise.cols);
    for (int c = 0; c < out.channels; ++c)
        std::for_each(out.plane(c), out.plane(c) + positions,
            [bias = w.pointwiseBias[stage][c]](float& v) { v += bias; });
    reluInPlace(out.values);
    return out;
}

// The first convolution (one input channel) + ReLU and the first depthwise
// convolution, one channel at a time: the first convolution's output, the largest
// activation of the encoder, never exists for all channels at once.
Image firstStage(const asr::Matrix& features, const SubsamplingWeights& w, int channels)
{
    const int height = halved(features.rows), width = halved(features.cols);
    Image depthwise(channels, halved(height), halved(width));
    asr::parallelFor(std::size_t(channels), 1, [&](std::size_t begin, std::size_t end) {
        std::vector<float> plane(std::size_t(height) * std::size_t(width));
        for (std::size_t c = begin; c < end; ++c) {
            strided3x3(
                features.data(), features.rows, features.cols, w.conv0 + 9 * c, w.conv0Bias[c], plane.data());
            reluInPlace(plane);
            strided3x3(plane.data(), height, width, w.depthwise[0] + 9 * c, w.depthwiseBias[0][c],
                depthwise.plane(int(c)));
        }
    });
    return pointwiseStage(depthwise, w, 0);
}

// Depthwise 3×3 stride 2, then pointwise 1×1, then ReLU.
Image separableStage(const Image& in, const SubsamplingWeights& w, int stage)
{
    Image depthwise(in.channels, halved(in.height), halved(in.width));
    asr::parallelFor(std::size_t(in.channels), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c)
            strided3x3(in.plane(int(c)), in.height, in.width, w.depthwise[stage] + 9 * c,
                w.depthwiseBias[stage][c], depthwise.plane(int(c)));
    });
    return pointwiseStage(depthwise, w, stage);
}

// Sinusoids for relative positions L−1 down to −(L−1): [2L − 1, d], sin at even, cos at odd columns.
asr::Matrix relativePositions(int length, int dim)
{
    asr::Matrix table(2 * length - 1, dim);
    for (int r = 0; r < table.rows; ++r) {
        const double position = double(length - 1 - r);
        for (int i = 0; i < dim; i += 2) {
            const double angle = position * std::exp(double(i) * -(std::log(10000.0) / dim));
            table.row(r)[i] = float(std::sin(angle));
            if (i + 1 < dim)
                table.row(r)[i + 1] = float(std::cos(angle));
        }
    }
    return table;
}

void feedForward(asr::Matrix& x, const asr::Norm& norm, const WeightView& up, const WeightView& down)
{
    asr::Matrix normed, hidden, out;
    asr::layerNorm(x, norm, normed);
    project(normed, up, hidden);
    swishInPlace(hidden.data(), hidden.size());
    project(hidden, down, out);
    for (std::size_t i = 0; i < x.size(); ++i)
        x.values[i] += 0.5f * out.values[i];
}

void selfAttention(asr::Matrix& x, const ConformerLayerWeights& w, const ParakeetConfig& c)
{
    const int length = x.rows, d = c.modelDim, headDim = c.headDim();
    asr::Matrix normed, q, k, v, p;
    asr::layerNorm(x, w.attentionNorm, normed);
    project(normed, w.query, q);
    project(normed, w.key, k);
    project(normed, w.value, v);
    project(relativePositions(length, d), w.position, p);
    asr::Matrix context(length, d);
    const float scale = 1.0f / std::sqrt(float(headDim));
    // Queries go in blocks so the score buffers stay small however long the recording.
    constexpr int kQueryBlock = 64;
    asr::parallelFor(std::size_t(c.heads), 1, [&](std::size_t begin, std::size_t end) {
        asr::Matrix withU(length, headDim), withV(length, headDim), content, position;
        for (std::size_t h = begin; h < end; ++h) {
            const std::size_t column = h * std::size_t(headDim);
            for (int i = 0; i < length; ++i)
                for (int j = 0; j < headDim; ++j) {
                    withU.row(i)[j]
                        = q.row(i)[column + std::size_t(j)] + w.positionBiasU[column + std::size_t(j)];
                    withV.row(i)[j]
                        = q.row(i)[column + std::size_t(j)] + w.positionBiasV[column + std::size_t(j)];
                }
            for (int first = 0; first < length; first += kQueryBlock) {
                const int rows = std::min(kQueryBlock, length - first);
                const int last = first + rows - 1;
                // Query i and key j are i − j apart: row L − 1 − i + j of the position table. The
                // block needs rows L − 1 − last … 2L − 2 − first of it.
                const int lowest = length - 1 - last;
                const int span = length + rows - 1;
                content.resize(rows, length);
                position.resize(rows, span);
                asr::matmulTransposed(withU.row(first), headDim, k.data() + column, d, content.data(), length,
                    rows, length, headDim);
                asr::matmulTransposed(withV.row(first), headDim, p.row(lowest) + column, d, position.data(),
                    span, rows, span, headDim);
                for (int r = 0; r < rows; ++r) {
                    float* row = content.row(r);
                    const float* shifted = position.row(r) + (last - (first + r));
                    for (int j = 0; j < length; ++j)
                        row[j] = (row[j] + shifted[j]) * scale;
                }
                asr::softmaxRows(content.data(), rows, length, length);
                asr::matmul(content.data(), length, v.data() + column, d, context.row(first) + column, d,
                    rows, headDim, length);
            }
        }
    });
    asr::Matrix out;
    project(context, w.output, out);
    asr::addInPlace(x, out);
}

void convolutionModule(asr::Matrix& x, const ConformerLayerWeights& w, const ParakeetConfig& c)
{
    const int length = x.rows, d = c.modelDim, kernel = c.convKernel, pad = kernel / 2;
    asr::Matrix normed, doubled;
    asr::layerNorm(x, w.convNorm, normed);
    project(normed, w.pointwise1, doubled);
    asr::Matrix gated(length, d);
    for (int t = 0; t < length; ++t)
        for (int i = 0; i < d; ++i)
            gated.row(t)[i] = doubled.row(t)[i] * sigmoid(doubled.row(t)[d + i]);
    asr::Matrix mixed(length, d);
    asr::parallelFor(std::size_t(length), 8, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            float* out = mixed.row(int(t));
            for (int j = 0; j < kernel; ++j) {
                const int source = int(t) + j - pad;
                if (source < 0 || source >= length)
                    continue;
                const float* in = gated.row(source);
                for (int i = 0; i < d; ++i)
                    out[i] += w.depthwise[std::size_t(i) * std::size_t(kernel) + std::size_t(j)] * in[i];
            }
            for (int i = 0; i < d; ++i)
                out[i] = out[i] * w.batchNormScale[std::size_t(i)] + w.batchNormShift[std::size_t(i)];
            swishInPlace(out, std::size_t(d));
        }
    });
    asr::Matrix out;
    project(mixed, w.pointwise2, out);
    asr::addInPlace(x, out);
}

} // namespace

asr::Matrix ParakeetModel::subsample(const asr::Matrix& features) const
{
    const int channels = config_.subsamplingChannels;
    // Each stage sees zeros from its valid length on: the STFT's frame past the valid
    // ones and every row a convolution computes from it are masked before the next
    // convolution. With the convolutions' own zero padding that is the same as
    // running each stage over exactly its valid rows.
    const Image image = separableStage(firstStage(features, subsampling_, channels), subsampling_, 1);
    // Flatten each valid frame as (channel, mel) and project to the model width.
    const int frames = image.height;
    asr::Matrix flat(frames, channels * image.width);
    for (int t = 0; t < frames; ++t)
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n(image.plane(ch) + std::size_t(t) * std::size_t(image.width), image.width,
                flat.row(t) + std::size_t(ch) * std::size_t(image.width));
    asr::Matrix out;
    project(flat, subsampling_.out, out);
    for (int t = 0; t < out.rows; ++t)
        for (int i = 0; i < out.cols; ++i)
            out.row(t)[i] += subsampling_.outBias[i];
    return out;
}

void ParakeetModel::conformerLayer(int layer, asr::Matrix& x) const
{
    const ConformerLayerWeights& w = layers_.at(std::size_t(layer));
    feedForward(x, w.feedForward1Norm, w.feedForward1Up, w.feedForward1Down);
    selfAttention(x, w, config_);
    convolutionModule(x, w, config_);
    feedForward(x, w.feedForward2Norm, w.feedForward2Up, w.feedForward2Down);
    asr::layerNorm(x, w.outNorm, x);
}

asr::Matrix ParakeetModel::encode(const asr::Matrix& features) const
{
    asr::Matrix x = subsample(features);
    for (int layer = 0; layer < config_.layers; ++layer)
        conformerLayer(layer, x);
    return x;
}

} // namespace parakeet
