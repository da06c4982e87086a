#pragma once
// The engines' compute kernels, one function each. Matrix products go through
// OpenBLAS; the element-wise kernels are built for AVX2/FMA and plain x86-64
// and the right one is picked when the program starts.

#include "Matrix.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace asr {

// c[m, n] = alpha * a[m, k] * b[n, k]^T + beta * c, all row-major with leading dimensions.
void matmulTransposed(const float* a, int lda, const float* b, int ldb, float* c, int ldc, int m, int n,
    int k, float alpha = 1.0f, float beta = 0.0f);
// c[m, n] = alpha * a[m, k] * b[k, n] + beta * c.
void matmul(const float* a, int lda, const float* b, int ldb, float* c, int ldc, int m, int n, int k,
    float alpha = 1.0f, float beta = 0.0f);

// y = x W^T + b for x [n, in]; y becomes [n, out].
void linear(const Matrix& x, const Linear& layer, Matrix& y);
// Only the outputs [firstOutput, firstOutput + outputs) of the layer; y becomes [n, outputs].
void linearOutputs(const Matrix& x, const Linear& layer, int firstOutput, int outputs, Matrix& y);

// Row-wise layer normalisation of x into y (y may be x).
void layerNorm(const Matrix& x, const Norm& norm, Matrix& y, float epsilon = 1e-5f);

// Exact-erf GELU, in place.
void gelu(float* values, std::size_t count);
// x += y, element-wise.
void addInPlace(Matrix& x, const Matrix& y);
// Each row of x gets `vector` added.
void addRowVector(Matrix& x, const std::vector<float>& vector);

// Softmax over each of `rows` rows of width `width` (leading dimension `stride`), in place.
void softmaxRows(float* values, int rows, int width, int stride);
// log(sum(exp(values))) of one row, and log-softmax in place.
float logSumExp(const float* values, std::size_t count);
void logSoftmax(float* values, std::size_t count);

// 1-D convolution of x [length, inChannels] with weight [outChannels, inChannels * kernel]
// (PyTorch's [out, in, kernel] flattened) and bias; zero padding `padding` on both sides.
// out becomes [outLength, outChannels]. `scratch` holds the unfolded input.
void conv1d(const Matrix& x, const Linear& conv, int kernel, int stride, int padding, Matrix& out,
    std::vector<float>& scratch);

// Scaled dot-product attention over `heads` heads of `headDim` columns.
// q [queries, heads*headDim], k and v [keys, heads*headDim] (leading dimensions given);
// with `causal`, query i sees keys 0 .. firstQueryPosition + i. out [queries, heads*headDim].
struct AttentionShape {
    int queries = 0;
    int keys = 0;
    int heads = 0;
    int headDim = 0;
    bool causal = false;
    int firstQueryPosition = 0;
};
void attention(const AttentionShape& shape, const float* q, int ldq, const float* k, int ldk, const float* v,
    int ldv, float* out, int ldo, std::vector<float>& scores);

} // namespace asr
