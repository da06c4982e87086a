#pragma once
// The products over bf16 weights in the mapped file and the element-wise kernels
// the Qwen3 decoder adds to the shared set: RMSNorm, rotary embedding, SwiGLU and
// the 3x3 stride-2 convolution of the audio encoder.

#include "asr/core/Matrix.h"

#include <cstdint>
#include <vector>

namespace qwen3 {

// A weight matrix [rows, cols] of bf16 values, PyTorch's [out, in], in place in the mapped file.
struct Bf16Matrix {
    const std::uint16_t* data = nullptr;
    int rows = 0;
    int cols = 0;
};

// bf16 bits -> floats.
void widen(const std::uint16_t* source, std::size_t count, float* destination);
// y[rows] = W x, reading the bf16 weights once (a decoding step is bound by this read).
void matvecBf16(const Bf16Matrix& weight, const float* x, float* y);
// y [n, rows] = x [n, cols] W^T (+ bias). Few rows go through matvecBf16; more
// widen W into `scratch` once and use sgemm.
void linearBf16(const asr::Matrix& x, const Bf16Matrix& weight, const float* bias, asr::Matrix& y,
    std::vector<float>& scratch);

// Each row of `width` values: x / sqrt(mean(x^2) + epsilon) * gamma, in place.
void rmsNormRows(float* values, std::size_t rows, int width, const float* gamma, float epsilon);
// NeoX rotary embedding (rotate-half) of x [positions, heads * headDim] in place;
// row i has position firstPosition + i.
void rotaryEmbedding(asr::Matrix& x, int heads, int headDim, int firstPosition, double theta);
// gate = silu(gate) * up, element-wise.
void swiGlu(float* gate, const float* up, std::size_t count);

// 3x3 convolution, stride 2, zero padding 1: x [inChannels, height, width] ->
// out [outChannels, (height + 1) / 2, (width + 1) / 2]; weight [out, in * 9] widened to floats.
void conv3x3Stride2(const float* x, int inChannels, int height, int width, const float* weight,
    const float* bias, int outChannels, std::vector<float>& out, std::vector<float>& scratch);

} // namespace qwen3
