#pragma once

#include "asr/core/WeightView.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace asr {

// A contiguous row-major float matrix with explicit shape: the one tensor type
// of the engines. Activations are [positions, features]; a linear layer's
// weight is [out, in] as the models store it.
struct Matrix {
    int rows = 0;
    int cols = 0;
    std::vector<float> values;

    Matrix() = default;
    Matrix(int rowCount, int colCount)
        : rows(rowCount)
        , cols(colCount)
        , values(std::size_t(rowCount) * std::size_t(colCount), 0.0f)
    {
    }

    // Reshapes, reusing the allocation when it is large enough (no per-step allocations).
    void resize(int rowCount, int colCount)
    {
        rows = rowCount;
        cols = colCount;
        values.resize(std::size_t(rowCount) * std::size_t(colCount));
    }

    float* row(int r) { return values.data() + std::size_t(r) * std::size_t(cols); }
    const float* row(int r) const { return values.data() + std::size_t(r) * std::size_t(cols); }
    float* data() { return values.data(); }
    const float* data() const { return values.data(); }
    std::size_t size() const { return values.size(); }
};

// A [channels][height][width] image, planes one after another: a 2-D convolution's
// input and output.
struct Image {
    int channels = 0;
    int height = 0;
    int width = 0;
    std::vector<float> values;

    Image() = default;
    Image(int channelCount, int heightCount, int widthCount)
        : channels(channelCount)
        , height(heightCount)
        , width(widthCount)
        , values(std::size_t(channelCount) * std::size_t(heightCount) * std::size_t(widthCount), 0.0f)
    {
    }

    float* plane(int c) { return values.data() + std::size_t(c) * std::size_t(height) * std::size_t(width); }
    const float* plane(int c) const
    {
        return values.data() + std::size_t(c) * std::size_t(height) * std::size_t(width);
    }
};

// A linear layer that owns its weight (Whisper unpacks or restacks its weights at
// load): f32, or f16 as the file has them for weights read a row at a time. The
// bytes live in `storage` (float-sized words); `view()` is what the products take.
struct Linear {
    WeightType type = WeightType::F32;
    int rows = 0; // outputs
    int cols = 0; // inputs
    std::vector<float> storage; // [rows, cols] row-major in `type`
    std::vector<float> bias; // [rows] or empty

    int inputs() const { return cols; }
    int outputs() const { return rows; }
    WeightView view() const
    {
        return {reinterpret_cast<const std::uint8_t*>(storage.data()), type, rows, cols};
    }

    // A layer over f32 values [rows, cols].
    static Linear fromFloats(int rowCount, int colCount, std::vector<float> values)
    {
        assert(values.size() == std::size_t(rowCount) * std::size_t(colCount));
        return {WeightType::F32, rowCount, colCount, std::move(values), {}};
    }
};

struct Norm {
    std::vector<float> gamma;
    std::vector<float> beta;
};

} // namespace asr
