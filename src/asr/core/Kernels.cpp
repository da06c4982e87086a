/*
 * Provides dense float kernels for the engines. Matrix products go through single-threaded
 * OpenBLAS calls that are split here over parallelFor workers. Element-wise activations and row
 * normalisations are compiled in several instruction-set clones. The file also covers rotary
 * position embedding, softmax, 1-D and 2-D convolution by unfolding into a product, and multi-head
 * attention. Most functions take raw row-major pointers with explicit leading dimensions, so they
 * also work on column slices such as one head's columns. Each parallel call passes a grain sized
 * so that small inputs stay on one worker.
 */
#include "asr/core/Kernels.h"

#include "asr/core/Threads.h"

#include <algorithm>
#include <bit>
#include <cblas.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Element-wise loops are compiled twice, for AVX2/FMA and for plain x86-64; the
// loader picks one by the CPU it runs on.
#if defined(__x86_64__) && !defined(__clang__)
#define ASR_VECTOR_KERNEL __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ASR_VECTOR_KERNEL
#endif

namespace asr {

namespace {

// exp(x) to about 2e-7 relative error, written so the compiler vectorises it.
inline float fastExp(float x)
{
    // Clamping keeps the power of two below a normal float. x = 88 gives rounded 127 (biased
    // exponent 254), and x = -87 gives -126 (biased 1).
    x = x < -87.0f ? -87.0f : x;
    x = x > 88.0f ? 88.0f : x;
    // rounded is x / ln 2 to the nearest integer, so x = rounded·ln 2 + r with |r| ≤ ln 2 / 2. ln
    // 2 is subtracted as a high part and a low part so that r keeps its low bits.
    const float rounded = std::floor(x * 1.44269504f + 0.5f);
    const float r = x - rounded * 0.693145752f - rounded * 1.42860677e-6f;
    // This is the degree-6 Taylor polynomial for e^r, evaluated by Horner's rule. For x = 1:
    // rounded is 1, r ≈ 0.3069, p ≈ 1.3591, and the result is p·2 ≈ 2.7183.
    float p = 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    // Builds the float 2^rounded directly by placing the biased exponent in bits 23 to 30.
    const std::int32_t exponentBits = (int(rounded) + 127) << 23;
    return p * std::bit_cast<float>(exponentBits);
}

// erf(x) by Abramowitz & Stegun 7.1.26 (absolute error below 1.5e-7).
inline float fastErf(float x)
{
    // The polynomial formula holds for x ≥ 0. copysign at the end applies erf(-x) = -erf(x).
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    float poly = 1.061405429f;
    poly = poly * t - 1.453152027f;
    poly = poly * t + 1.421413741f;
    poly = poly * t - 0.284496736f;
    poly = poly * t + 0.254829592f;
    poly *= t;
    return std::copysign(1.0f - poly * fastExp(-a * a), x);
}

ASR_VECTOR_KERNEL void geluRange(float* values, std::size_t count)
{
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i) {
        const float x = values[i];
        // This is exact-form GELU, 0.5·x·(1 + erf(x/√2)), where 0.70710678 is 1/√2; it is not the
        // tanh approximation.
        values[i] = 0.5f * x * (1.0f + fastErf(x * 0.70710678f));
    }
}

ASR_VECTOR_KERNEL void softmaxRow(float* row, int width)
{
    float maximum = -std::numeric_limits<float>::infinity();
#pragma omp simd reduction(max : maximum)
    for (int i = 0; i < width; ++i)
        maximum = row[i] > maximum ? row[i] : maximum;
    // A row that is all -inf, such as a fully masked one, becomes zeros instead of the NaN that
    // 0/0 would give.
    if (maximum == -std::numeric_limits<float>::infinity()) {
        std::fill(row, row + width, 0.0f);
        return;
    }
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < width; ++i) {
        // Subtracting the maximum keeps every exponent at or below 0, so no term overflows. The
        // largest term is 1, which keeps sum ≥ 1.
        row[i] = fastExp(row[i] - maximum);
        sum += row[i];
    }
    const float inverse = 1.0f / sum;
#pragma omp simd
    for (int i = 0; i < width; ++i)
        row[i] *= inverse;
}

ASR_VECTOR_KERNEL void layerNormRow(
    const float* x, const float* gamma, const float* beta, float* y, int width, float epsilon)
{
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < width; ++i)
        sum += x[i];
    // Uses two passes: the mean first, then the variance around it. This loses less precision than
    // accumulating x and x² together.
    const float mean = sum / float(width);
    float squares = 0.0f;
#pragma omp simd reduction(+ : squares)
    for (int i = 0; i < width; ++i)
        squares += (x[i] - mean) * (x[i] - mean);
    // epsilon under the root keeps a constant row finite: its variance is 0, so scale becomes
    // 1/√epsilon.
    const float scale = 1.0f / std::sqrt(squares / float(width) + epsilon);
    for (int i = 0; i < width; ++i)
        y[i] = (x[i] - mean) * scale * gamma[i] + beta[i];
}

ASR_VECTOR_KERNEL void rmsNormRow(const float* x, const float* gamma, float* y, int width, float epsilon)
{
    // No mean is removed; the scale is 1/√(mean(x²) + epsilon). x and y may be the same buffer,
    // because all squares are summed before any y[i] is written. rmsNormHeads relies on this.
    float squares = 0.0f;
#pragma omp simd reduction(+ : squares)
    for (int i = 0; i < width; ++i)
        squares += x[i] * x[i];
    const float scale = 1.0f / std::sqrt(squares / float(width) + epsilon);
    for (int i = 0; i < width; ++i)
        y[i] = x[i] * scale * gamma[i];
}

ASR_VECTOR_KERNEL void siluRange(float* values, std::size_t count)
{
#pragma omp simd
    // Computes x·sigmoid(x), written as x / (1 + e^-x).
    for (std::size_t i = 0; i < count; ++i)
        values[i] = values[i] / (1.0f + fastExp(-values[i]));
}

ASR_VECTOR_KERNEL void swiGluRange(float* gate, const float* up, std::size_t count)
{
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        gate[i] = gate[i] / (1.0f + fastExp(-gate[i])) * up[i];
}

ASR_VECTOR_KERNEL void addRange(float* x, const float* y, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        x[i] += y[i];
}

// Grain for element-wise work is 32768 floats per worker. Row-wise kernels divide it by the row
// width, so 1024 columns give 32 rows.
constexpr std::size_t kElementsPerThread = 1 << 15;
// Matrix-vector products smaller than this run on one thread: waking a helper costs more.
constexpr std::size_t kMatvecElementsPerThread = 1 << 16;

} // namespace

// OpenBLAS packs all of b for every sgemm call; for a few rows of a (a decoder
// step) that copy costs more than the product, so those go row by row through sgemv.
constexpr int kRowsForGemv = 4;
// Rows of a per worker in a split product (a block per worker amortises packing b).
constexpr std::size_t kRowsPerThread = 64;

// Products run single-threaded inside OpenBLAS and are split here over our
// workers: by blocks of rows of a when there are many (`rows(first, end)`), else
// each row by ranges of result columns (`columns(row, first, end)`).
template <typename Rows, typename Columns> void splitProduct(int m, int k, int n, Rows rows, Columns columns)
{
    // With more than four rows, blocks of 64 rows of a become separate sgemm calls, each writing
    // its own rows of c.
    if (m > kRowsForGemv) {
        parallelFor(std::size_t(m), kRowsPerThread, rows);
        return;
    }
    // Otherwise each row's n result columns are split so a worker gets at least 65536
    // multiply-adds. k = 1024 gives at least 64 columns per worker, and any k above 65536 gives 1.
    const std::size_t perThread
        = std::max<std::size_t>(1, kMatvecElementsPerThread / std::size_t(std::max(k, 1)));
    // The rows run one after another; only each row's columns are spread over workers.
    for (int r = 0; r < m; ++r)
        parallelFor(
            std::size_t(n), perThread, [&](std::size_t first, std::size_t end) { columns(r, first, end); });
}

// Computes c = alpha·a·bᵀ + beta·c, where a is m×k, b is n×k and c is m×n. All three are row-major
// with leading dimensions lda, ldb and ldc.
void matmulTransposed(const float* a, int lda, const float* b, int ldb, float* c, int ldc, int m, int n,
    int k, float alpha, float beta)
{
    splitProduct(
        m, k, n,
        [=](std::size_t first, std::size_t end) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(end - first), n, k, alpha,
                a + first * std::size_t(lda), lda, b, ldb, beta, c + first * std::size_t(ldc), ldc);
        },
        [=](int row, std::size_t first, std::size_t end) {
            // On the row path, columns first to end of c's row are b's rows first to end times the
            // row of a, computed as one sgemv on that slice of b.
            cblas_sgemv(CblasRowMajor, CblasNoTrans, int(end - first), k, alpha, b + first * std::size_t(ldb),
                ldb, a + std::size_t(row) * std::size_t(lda), 1, beta,
                c + std::size_t(row) * std::size_t(ldc) + first, 1);
        });
}

// Computes c = alpha·a·b + beta·c, where b is k×n and is not transposed.
void matmul(const float* a, int lda, const float* b, int ldb, float* c, int ldc, int m, int n, int k,
    float alpha, float beta)
{
    splitProduct(
        m, k, n,
        [=](std::size_t first, std::size_t end) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(end - first), n, k, alpha,
                a + first * std::size_t(lda), lda, b, ldb, beta, c + first * std::size_t(ldc), ldc);
        },
        [=](int row, std::size_t first, std::size_t end) {
            // b + first starts a k × (end − first) column slice with row stride ldb. Transposing
            // it yields the matching part of c's row.
            cblas_sgemv(CblasRowMajor, CblasTrans, k, int(end - first), alpha, b + first, ldb,
                a + std::size_t(row) * std::size_t(lda), 1, beta,
                c + std::size_t(row) * std::size_t(ldc) + first, 1);
        });
}

void linearOutputs(const Matrix& x, const Linear& layer, int firstOutput, int outputs, Matrix& y)
{
    // firstOutput and outputs select a contiguous run of the layer's output rows. The bias pointer
    // moves with them, so bias entry i belongs to output firstOutput + i.
    assert(x.cols == layer.inputs() && firstOutput + outputs <= layer.outputs());
    linear(x, layer.view().rowRange(firstOutput, outputs),
        layer.bias.empty() ? nullptr : layer.bias.data() + firstOutput, y);
}

void linear(const Matrix& x, const WeightView& weight, const float* bias, Matrix& y)
{
    assert(x.cols == weight.cols);
    y.resize(x.rows, weight.rows);
    // With a bias, every row of y is first filled with it, and the last argument of
    // multiplyTransposed is true only in that case.
    if (bias != nullptr)
        for (int r = 0; r < x.rows; ++r)
            std::memcpy(y.row(r), bias, std::size_t(weight.rows) * sizeof(float));
    multiplyTransposed(x.data(), x.cols, x.rows, weight, y.data(), y.cols, bias != nullptr);
}

void linear(const Matrix& x, const Linear& layer, Matrix& y)
{
    linearOutputs(x, layer, 0, layer.outputs(), y);
}

void layerNorm(const Matrix& x, const Norm& norm, Matrix& y, float epsilon)
{
    // y may be the same matrix as x. Resizing is then skipped and each row is normalised in place.
    if (&y != &x)
        y.resize(x.rows, x.cols);
    const float* gamma = norm.gamma.data();
    const float* beta = norm.beta.data();
    parallelFor(std::size_t(x.rows), kElementsPerThread / std::size_t(std::max(1, x.cols)),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r)
                layerNormRow(x.row(int(r)), gamma, beta, y.row(int(r)), x.cols, epsilon);
        });
}

void gelu(float* values, std::size_t count)
{
    parallelFor(count, kElementsPerThread,
        [values](std::size_t begin, std::size_t end) { geluRange(values + begin, end - begin); });
}

void rmsNorm(const Matrix& x, const float* gamma, Matrix& y, float epsilon)
{
    if (&y != &x)
        y.resize(x.rows, x.cols);
    parallelFor(std::size_t(x.rows), kElementsPerThread / std::size_t(std::max(1, x.cols)),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r)
                rmsNormRow(x.row(int(r)), gamma, y.row(int(r)), x.cols, epsilon);
        });
}

void rmsNormHeads(float* x, int rows, int ld, int heads, int headDim, const float* gamma, float epsilon)
{
    // Each row holds heads slices of headDim floats, and each slice is normalised on its own with
    // the same headDim-long gamma. The grain counts whole rows: 8 heads of 64 make 512 floats,
    // giving 64 rows per worker.
    const std::size_t rowWork = std::size_t(std::max(1, heads * headDim));
    parallelFor(std::size_t(rows), kElementsPerThread / rowWork, [=](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r)
            for (int h = 0; h < heads; ++h) {
                float* head = x + r * std::size_t(ld) + std::size_t(h) * std::size_t(headDim);
                rmsNormRow(head, gamma, head, headDim, epsilon);
            }
    });
}

void silu(float* values, std::size_t count)
{
    parallelFor(count, kElementsPerThread,
        [values](std::size_t begin, std::size_t end) { siluRange(values + begin, end - begin); });
}

void swiGlu(float* gate, const float* up, std::size_t count)
{
    parallelFor(count, kElementsPerThread,
        [=](std::size_t begin, std::size_t end) { swiGluRange(gate + begin, up + begin, end - begin); });
}

void relu(float* values, std::size_t count)
{
    // Runs on the calling thread with no split over workers.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = values[i] > 0.0f ? values[i] : 0.0f;
}

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

int argmax(const float* values, int count)
{
    // Ties go to the lowest index, because std::max_element returns the first maximum.
    return int(std::max_element(values, values + count) - values);
}

void addScaled(float* x, const float* y, float scale, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        x[i] += scale * y[i];
}

void rope(float* x, int rows, int ld, int heads, int headDim, int firstPosition, double theta)
{
    // Uses half-split pairing: element i rotates with element i + half, not with its neighbour. An
    // odd headDim leaves the last element untouched.
    const int half = headDim / 2;
    const std::size_t pairs = std::size_t(std::max(half, 0));
    std::vector<double> frequencies(pairs);
    for (int i = 0; i < half; ++i)
        frequencies[std::size_t(i)] = std::pow(theta, -2.0 * double(i) / double(headDim));
    parallelFor(std::size_t(rows), 16, [&](std::size_t begin, std::size_t end) {
        std::vector<float> cosines(pairs), sines(pairs);
        for (std::size_t r = begin; r < end; ++r) {
            // firstPosition offsets the row index. A step that follows 37 earlier positions
            // therefore rotates its first row as position 37.
            const double position = double(firstPosition) + double(r);
            for (int i = 0; i < half; ++i) {
                // Angles stay in double until after cos and sin, so large positions keep their
                // accuracy. Each row's cosines and sines are shared by all of its heads.
                const double angle = position * frequencies[std::size_t(i)];
                cosines[std::size_t(i)] = float(std::cos(angle));
                sines[std::size_t(i)] = float(std::sin(angle));
            }
            for (int h = 0; h < heads; ++h) {
                float* head = x + r * std::size_t(ld) + std::size_t(h) * std::size_t(headDim);
                for (int i = 0; i < half; ++i) {
                    const float first = head[i], second = head[i + half];
                    head[i] = first * cosines[std::size_t(i)] - second * sines[std::size_t(i)];
                    head[i + half] = second * cosines[std::size_t(i)] + first * sines[std::size_t(i)];
                }
            }
        }
    });
}

void addInPlace(Matrix& x, const Matrix& y)
{
    assert(x.size() == y.size());
    float* target = x.data();
    const float* source = y.data();
    parallelFor(x.size(), kElementsPerThread,
        [=](std::size_t begin, std::size_t end) { addRange(target + begin, source + begin, end - begin); });
}

void addRowVector(Matrix& x, const std::vector<float>& vector)
{
    assert(int(vector.size()) == x.cols);
    for (int r = 0; r < x.rows; ++r)
        addRange(x.row(r), vector.data(), vector.size());
}

void softmaxRows(float* values, int rows, int width, int stride)
{
    parallelFor(std::size_t(rows), kElementsPerThread / std::size_t(std::max(1, width)),
        [=](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r)
                softmaxRow(values + r * std::size_t(stride), width);
        });
}

float logSumExp(const float* values, std::size_t count)
{
    float maximum = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < count; ++i)
        maximum = std::max(maximum, values[i]);
    // A count of 0 or an input that is all -inf returns -inf here, before log is taken of an empty
    // sum.
    if (maximum == -std::numeric_limits<float>::infinity())
        return maximum;
    // Values are shifted by the maximum and summed in double. Each term is at most 1, so the sum
    // cannot overflow.
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += std::exp(double(values[i]) - double(maximum));
    return maximum + float(std::log(sum));
}

void logSoftmax(float* values, std::size_t count)
{
    // Subtracting log Σ e^v from every value makes the exponentials of the results sum to 1.
    const float total = logSumExp(values, count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] -= total;
}

void conv1d(const Matrix& x, const Linear& conv, int kernel, int stride, int padding, Matrix& out,
    std::vector<float>& scratch)
{
    const int inChannels = x.cols;
    // Output length follows the usual formula. For example, 3000 rows with kernel 3, stride 2 and
    // padding 1 give (3000 + 2 − 3) / 2 + 1 = 1500.
    const int outLength = (x.rows + 2 * padding - kernel) / stride + 1;
    const int unfoldedWidth = inChannels * kernel;
    assert(conv.inputs() == unfoldedWidth);
    // Unfolding: row t holds, at column c·kernel + j, input row t·stride + j − padding for channel
    // c. Taps outside the input stay 0 from this assign, which gives the zero padding.
    scratch.assign(std::size_t(outLength) * std::size_t(unfoldedWidth), 0.0f);
    parallelFor(std::size_t(outLength), 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            float* unfolded = scratch.data() + t * std::size_t(unfoldedWidth);
            for (int j = 0; j < kernel; ++j) {
                const int source = int(t) * stride + j - padding;
                if (source < 0 || source >= x.rows)
                    continue;
                const float* input = x.row(source);
                for (int c = 0; c < inChannels; ++c)
                    unfolded[c * kernel + j] = input[c];
            }
        }
    });
    out.resize(outLength, conv.outputs());
    for (int t = 0; t < outLength; ++t)
        std::memcpy(out.row(t), conv.bias.data(), conv.bias.size() * sizeof(float));
    multiplyTransposed(scratch.data(), unfoldedWidth, outLength, conv.view(), out.data(), out.cols, true);
}

namespace {

// One head over the query rows [first, first + count): scores, mask, softmax, weighted values.
void attendBlock(const AttentionShape& shape, int head, int first, int count, const float* q, int ldq,
    const float* k, int ldk, const float* v, int ldv, float* out, int ldo, float* scores)
{
    const float scale = 1.0f / std::sqrt(float(shape.headDim));
    const int column = head * shape.headDim;
    // Query heads can share key/value heads. With 16 query heads and 4 key/value heads, group is
    // 4, so head 9 reads key/value head 2 at column 2·headDim. A kvHeads of 0 means one key/value
    // head per query head.
    const int group = shape.kvHeads > 0 ? shape.heads / shape.kvHeads : 1;
    const int kvColumn = head / group * shape.headDim;
    // Builds this block's count × keys scores as q·kᵀ, scaled by 1/√headDim inside the call.
    matmulTransposed(q + std::size_t(first) * std::size_t(ldq) + column, ldq, k + kvColumn, ldk, scores,
        shape.keys, count, shape.keys, shape.headDim, scale);
    for (int i = 0; i < count; ++i) {
        float* row = scores + std::size_t(i) * std::size_t(shape.keys);
        if (shape.causal) {
            // Block row i is at absolute position firstQueryPosition + first + i and sees keys up
            // to it. With firstQueryPosition 10 and first 0, row 0 keeps 11 keys and the rest get
            // -inf, which softmax turns into 0.
            const int visible = std::min(shape.keys, shape.firstQueryPosition + first + i + 1);
            std::fill(row + visible, row + shape.keys, -std::numeric_limits<float>::infinity());
        }
        softmaxRow(row, shape.keys);
    }
    // Writes the weighted sum of value rows into this head's columns of out, for the block's query
    // rows only. Different heads and blocks write disjoint parts of out.
    matmul(scores, shape.keys, v + kvColumn, ldv, out + std::size_t(first) * std::size_t(ldo) + column, ldo,
        count, shape.headDim, shape.keys);
}

// Query rows per block: a block's scores (256 x 1500 floats, 1.5 MB) stay near the core
// between the two products.
constexpr int kQueryBlock = 256;

} // namespace

void attention(const AttentionShape& shape, const float* q, int ldq, const float* k, int ldk, const float* v,
    int ldv, float* out, int ldo, std::vector<float>& scores)
{
    if (shape.queries <= kQueryBlock) {
        // Few queries (a decoding step): the heads spread over the workers, each head with
        // its own scores, once a head's products are worth a helper.
        const std::size_t headScores = std::size_t(shape.queries) * std::size_t(shape.keys);
        const std::size_t headWork = headScores * std::size_t(std::max(1, shape.headDim));
        scores.resize(headScores * std::size_t(shape.heads));
        // The grain counts heads. One query with 1500 keys and headDim 64 is 96000 multiply-adds
        // per head, above 32768, so the grain is 1 and each head may get its own worker.
        parallelFor(std::size_t(shape.heads), std::max<std::size_t>(1, kElementsPerThread / headWork),
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t h = begin; h < end; ++h)
                    attendBlock(shape, int(h), 0, shape.queries, q, ldq, k, ldk, v, ldv, out, ldo,
                        scores.data() + h * headScores);
            });
        return;
    }
    // Long inputs (the encoder): blocks of every head spread over the workers, each
    // with single-threaded products on its own scores.
    const int blocksPerHead = (shape.queries + kQueryBlock - 1) / kQueryBlock;
    parallelFor(
        std::size_t(shape.heads) * std::size_t(blocksPerHead), 1, [&](std::size_t begin, std::size_t end) {
            // Each worker allocates one 256 × keys buffer and reuses it for all of its tasks. The
            // scores argument is not touched on this path.
            std::vector<float> blockScores(std::size_t(kQueryBlock) * std::size_t(shape.keys));
            for (std::size_t task = begin; task < end; ++task) {
                const int head = int(task) / blocksPerHead;
                const int first = int(task) % blocksPerHead * kQueryBlock;
                const int count = std::min(kQueryBlock, shape.queries - first);
                attendBlock(shape, head, first, count, q, ldq, k, ldk, v, ldv, out, ldo, blockScores.data());
            }
        });
}

void windowedAttention(const AttentionShape& shape, int window, const float* q, int ldq, const float* k,
    int ldk, const float* v, int ldv, float* out, int ldo)
{
    assert(window > 0);
    // Each window attends only to its own keys, without causal masking, and the last window may be
    // shorter than the others.
    const int windows = (shape.queries + window - 1) / window;
    const int blocksPerWindow = (std::min(window, shape.queries) + kQueryBlock - 1) / kQueryBlock;
    // Every (window, head, block of queries) is a task of its own with single-threaded products.
    const std::size_t tasks = std::size_t(windows) * std::size_t(shape.heads) * std::size_t(blocksPerWindow);
    parallelFor(tasks, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<float> blockScores(std::size_t(std::min(kQueryBlock, window)) * std::size_t(window));
        for (std::size_t task = begin; task < end; ++task) {
            // Task indices put block fastest, then head, then window. For example, 1000 queries,
            // window 400 and 2 heads give 3 windows, 2 blocks each and 12 tasks. Task 7 is block
            // 1, head 1, in the window starting at 400.
            const int block = int(task % std::size_t(blocksPerWindow));
            const int head = int(task / std::size_t(blocksPerWindow) % std::size_t(shape.heads));
            const int start = int(task / std::size_t(blocksPerWindow) / std::size_t(shape.heads)) * window;
            AttentionShape local = shape;
            local.queries = local.keys = std::min(window, shape.queries - start);
            local.causal = false;
            const int first = block * kQueryBlock;
            // A short last window can have fewer blocks than blocksPerWindow. The window at 800
            // has 200 queries, so its block 1 would start at 256 and is skipped.
            if (first >= local.queries)
                continue;
            // Pointers move to the window's first row, so attendBlock counts positions from the
            // start of the window.
            const std::size_t offset = std::size_t(start);
            attendBlock(local, head, first, std::min(kQueryBlock, local.queries - first),
                q + offset * std::size_t(ldq), ldq, k + offset * std::size_t(ldk), ldk,
                v + offset * std::size_t(ldv), ldv, out + offset * std::size_t(ldo), ldo, blockScores.data());
        }
    });
}

namespace {

int strided(int length)
{
    // Output length for kernel 3, stride 2 and padding 1 is ceil(length / 2), so 128 gives 64 and
    // 129 gives 65.
    return (length - 1) / 2 + 1;
}

} // namespace

void conv2d3x3Stride2(
    const Image& in, const WeightView& weight, const float* bias, Image& out, std::vector<float>& scratch)
{
    constexpr int kTaps = 9;
    const int outHeight = strided(in.height), outWidth = strided(in.width);
    const int positions = outHeight * outWidth;
    const int unfoldedWidth = in.channels * kTaps;
    assert(weight.cols == unfoldedWidth);
    // One row per output position, columns in the weight's (channel, i, j) order.
    scratch.assign(std::size_t(positions) * std::size_t(unfoldedWidth), 0.0f);
    parallelFor(std::size_t(positions), 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            const int y = int(p) / outWidth, x = int(p) % outWidth;
            float* unfolded = scratch.data() + p * std::size_t(unfoldedWidth);
            for (int c = 0; c < in.channels; ++c) {
                const float* plane = in.plane(c);
                for (int i = 0; i < 3; ++i) {
                    // The input row is 2y + i − 1, where the −1 is the one-pixel padding. Taps
                    // that fall outside keep the 0 from the assign.
                    const int row = 2 * y + i - 1;
                    if (row < 0 || row >= in.height)
                        continue;
                    for (int j = 0; j < 3; ++j) {
                        const int col = 2 * x + j - 1;
                        if (col >= 0 && col < in.width)
                            unfolded[c * kTaps + i * 3 + j]
                                = plane[std::size_t(row) * std::size_t(in.width) + std::size_t(col)];
                    }
                }
            }
        }
    });
    // [positions, outChannels], then planes.
    std::vector<float> product(std::size_t(positions) * std::size_t(weight.rows));
    // The product carries no bias; bias is added per channel below.
    multiplyTransposed(scratch.data(), unfoldedWidth, positions, weight, product.data(), weight.rows);
    out = Image(weight.rows, outHeight, outWidth);
    // product is position-major. This loop copies it into one plane per output channel, adding the
    // channel's bias when one is given.
    parallelFor(std::size_t(weight.rows), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            float* plane = out.plane(int(c));
            const float shift = bias ? bias[c] : 0.0f;
            for (int p = 0; p < positions; ++p)
                plane[p] = product[std::size_t(p) * std::size_t(weight.rows) + c] + shift;
        }
    });
}

} // namespace asr
