#pragma once
// The engines' compute kernels, one function each. Matrix products go through
// OpenBLAS; the element-wise kernels are built for AVX2/FMA and plain x86-64
// and the right one is picked when the program starts.

#include "asr/core/Matrix.h"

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
// The same for a weight read where it lies; bias [w.rows] or null.
void linear(const Matrix& x, const WeightView& weight, const float* bias, Matrix& y);
// Only the outputs [firstOutput, firstOutput + outputs) of the layer; y becomes [n, outputs].
void linearOutputs(const Matrix& x, const Linear& layer, int firstOutput, int outputs, Matrix& y);

// Row-wise layer normalisation of x into y (y may be x).
void layerNorm(const Matrix& x, const Norm& norm, Matrix& y, float epsilon = 1e-5f);

// Exact-erf GELU, in place.
void gelu(float* values, std::size_t count);
// Root-mean-square normalisation of each row of x into y (y may be x):
// y = x / sqrt(mean(x²) + epsilon) · gamma, gamma [x.cols].
void rmsNorm(const Matrix& x, const float* gamma, Matrix& y, float epsilon);
// The same over each head in place: `rows` rows (leading dimension `ld`) of `heads`
// heads of `headDim` values, one gamma [headDim] shared by every head.
void rmsNormHeads(float* x, int rows, int ld, int heads, int headDim, const float* gamma, float epsilon);

// SiLU (Swish): x · sigmoid(x), in place.
void silu(float* values, std::size_t count);
// SwiGLU: gate = silu(gate) · up, element-wise, in place on gate.
void swiGlu(float* gate, const float* up, std::size_t count);
// max(x, 0), in place.
void relu(float* values, std::size_t count);
// 1 / (1 + exp(−x)) of one value.
float sigmoid(float x);
// The index of the largest of `count` values (the first on ties).
int argmax(const float* values, int count);
// x += scale · y over `count` values.
void addScaled(float* x, const float* y, float scale, std::size_t count);

// Rotary position embedding, NeoX layout (rotate-half), in place: `rows` rows
// (leading dimension `ld`) at positions firstPosition, firstPosition + 1, ...,
// each of `heads` heads of `headDim`. Pair (i, i + headDim/2) of a head at
// position p turns by p · theta^(−2i / headDim).
void rope(float* x, int rows, int ld, int heads, int headDim, int firstPosition, double theta);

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

// Scaled dot-product attention over `heads` query heads of `headDim` columns.
// q [queries, heads*headDim], k and v [keys, kvHeads*headDim] (leading dimensions
// given): grouped-query attention when kvHeads < heads, query head h reading
// key/value head h / (heads / kvHeads); 0 kvHeads means as many as heads. With
// `causal`, query i sees keys 0 .. firstQueryPosition + i. out [queries, heads*headDim].
struct AttentionShape {
    int queries = 0;
    int keys = 0;
    int heads = 0;
    int headDim = 0;
    bool causal = false;
    int firstQueryPosition = 0;
    int kvHeads = 0;
};
void attention(const AttentionShape& shape, const float* q, int ldq, const float* k, int ldk, const float* v,
    int ldv, float* out, int ldo, std::vector<float>& scores);

// Block-diagonal attention: the rows split into consecutive windows of `window` (the
// last may be shorter) and each query sees exactly the keys of its own window, with
// no causal mask. shape.queries rows of q, k and v; shape.keys and shape.causal are
// not used.
void windowedAttention(const AttentionShape& shape, int window, const float* q, int ldq, const float* k,
    int ldk, const float* v, int ldv, float* out, int ldo);

// 3×3 convolution, stride 2, zero padding 1, of the image `in` by weight
// [outChannels, in.channels * 9] (PyTorch's [out, in, 3, 3]) plus bias [outChannels]
// (none when null): out becomes [outChannels, ⌊(h − 1)/2⌋ + 1, ⌊(w − 1)/2⌋ + 1].
// `scratch` holds the unfolded input (im2col) for the one matrix product.
void conv2d3x3Stride2(
    const Image& in, const WeightView& weight, const float* bias, Image& out, std::vector<float>& scratch);

} // namespace asr
