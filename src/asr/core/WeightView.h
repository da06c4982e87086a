#pragma once
// A weight matrix read where it lies (a mapped model file, or a layer's own
// buffer) in its stored type, and the products with it. Products accumulate in
// f32; f16, bf16 and quantized weights are widened a block of rows at a time by
// the worker that uses them, so no f32 copy of a large matrix is ever made.

#include "asr/core/WeightTypes.h"

#include <cstddef>
#include <cstdint>

namespace asr {

// [rows, cols] row-major in `type`; PyTorch's [out, in] for a linear layer.
// For a block-quantized type, cols is a multiple of valuesPerBlock(type).
struct WeightView {
    const std::uint8_t* data = nullptr;
    WeightType type = WeightType::F32;
    int rows = 0;
    int cols = 0;

    static WeightView f32(const float* values, int rows, int cols);
    static WeightView f16(const std::uint16_t* values, int rows, int cols);
    static WeightView bf16(const std::uint16_t* values, int rows, int cols);

    bool empty() const { return data == nullptr; }
    std::size_t rowBytes() const { return storedBytes(type, std::size_t(cols)); }
    const std::uint8_t* row(int r) const { return data + std::size_t(r) * rowBytes(); }
    // Rows [first, first + count) as a matrix of their own.
    WeightView rowRange(int first, int count) const { return {row(first), type, count, cols}; }
    // The values as floats for an f32 view, else null.
    const float* floats() const;
};

// y [n, w.rows] (leading dimension ldy) = x [n, w.cols] (leading dimension ldx) · wᵀ,
// or y += x · wᵀ with `accumulate`.
void multiplyTransposed(
    const float* x, int ldx, int n, const WeightView& w, float* y, int ldy, bool accumulate = false);

// y [w.rows] += w · x for one input row (a decoding step): each weight is read once,
// in its stored type.
void multiplyAddVector(const WeightView& w, const float* x, float* y);

// Rows [first, first + count) of w as floats into out [count, w.cols] (an embedding lookup).
void widenRows(const WeightView& w, int first, int count, float* out);

} // namespace asr
