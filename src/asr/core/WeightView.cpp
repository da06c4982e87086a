#include "asr/core/WeightView.h"

#include "asr/core/CpuFeatures.h"
#include "asr/core/HalfPrecision.h"
#include "asr/core/Kernels.h"
#include "asr/core/Threads.h"

#include <algorithm>
#include <cblas.h>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace asr {
namespace {

// Floats widened at once: 1 MB, half of a core's L2, so the packing that follows reads cache.
constexpr std::size_t kWidenedElements = std::size_t(1) << 18;
// From this many rows of x on (about 30 s of Parakeet audio), x is the larger operand: packing it
// again for every block of weights costs more than widening the whole weight once...
constexpr int kRowsForWholeWidening = 384;
// ...unless the whole weight is this large (a vocabulary projection): then blocks it stays.
constexpr std::size_t kMostWidenedAtOnce = std::size_t(1) << 24;
// Up to this many rows of x go through the matrix-vector kernel row by row.
constexpr int kRowsForVector = 4;
// Matrix-vector products smaller than this run on one thread: waking a helper costs more.
constexpr std::size_t kVectorElementsPerThread = std::size_t(1) << 16;
// Whole blocks of this many output columns per worker keep OpenBLAS's kernels on full tiles.
constexpr std::size_t kColumnsPerBlock = 64;

float dot(const float* a, const float* b, int count)
{
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int i = 0; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

float narrowToFloat(WeightType type, std::uint16_t bits)
{
    return type == WeightType::F16 ? halfToFloat(bits) : bfloat16ToFloat(bits);
}

// Rows [first, end) of a 16-bit weight (f16 or bf16), y[r] += row r · x.
void vectorNarrowPlain(const WeightView& w, std::size_t first, std::size_t end, const float* x, float* y)
{
    for (std::size_t r = first; r < end; ++r) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(w.row(int(r)));
        float sum = 0.0f;
        for (int c = 0; c < w.cols; ++c)
            sum += narrowToFloat(w.type, row[c]) * x[c];
        y[r] += sum;
    }
}

// Quantized rows: each is unpacked into the worker's buffer, then a dot product.
void vectorQuantized(const WeightView& w, std::size_t first, std::size_t end, const float* x, float* y)
{
    thread_local std::vector<float> row;
    row.resize(std::size_t(w.cols));
    for (std::size_t r = first; r < end; ++r) {
        dequantize(w.type, w.row(int(r)), std::size_t(w.cols), row.data());
        y[r] += dot(row.data(), x, w.cols);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma,f16c"))) float horizontalSum(__m256 v)
{
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_hadd_ps(sum, sum);
    sum = _mm_hadd_ps(sum, sum);
    return _mm_cvtss_f32(sum);
}

__attribute__((target("avx2,fma,f16c"))) __m256 loadHalves(const std::uint16_t* source)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
}

__attribute__((target("avx2,fma,f16c"))) __m256 loadBfloat16s(const std::uint16_t* source)
{
    const __m256i words = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
    return _mm256_castsi256_ps(_mm256_slli_epi32(words, 16));
}

template <bool Bfloat16> __attribute__((target("avx2,fma,f16c"))) __m256 load(const std::uint16_t* source)
{
    return Bfloat16 ? loadBfloat16s(source) : loadHalves(source);
}

// Four rows at a time: each load of x serves four independent accumulator chains,
// so the FMA latency is hidden and x is read a quarter as often.
template <bool Bfloat16>
__attribute__((target("avx2,fma,f16c"))) void vectorNarrowAvx2(
    const WeightView& w, std::size_t first, std::size_t end, const float* x, float* y)
{
    const int cols = w.cols;
    const int vectorCols = cols & ~7;
    const auto* weights = reinterpret_cast<const std::uint16_t*>(w.data);
    std::size_t r = first;
    for (; r + 4 <= end; r += 4) {
        const std::uint16_t* row0 = weights + r * std::size_t(cols);
        const std::uint16_t* row1 = row0 + cols;
        const std::uint16_t* row2 = row1 + cols;
        const std::uint16_t* row3 = row2 + cols;
        __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
        __m256 sum2 = _mm256_setzero_ps(), sum3 = _mm256_setzero_ps();
        for (int c = 0; c < vectorCols; c += 8) {
            const __m256 input = _mm256_loadu_ps(x + c);
            sum0 = _mm256_fmadd_ps(load<Bfloat16>(row0 + c), input, sum0);
            sum1 = _mm256_fmadd_ps(load<Bfloat16>(row1 + c), input, sum1);
            sum2 = _mm256_fmadd_ps(load<Bfloat16>(row2 + c), input, sum2);
            sum3 = _mm256_fmadd_ps(load<Bfloat16>(row3 + c), input, sum3);
        }
        float totals[4]
            = {horizontalSum(sum0), horizontalSum(sum1), horizontalSum(sum2), horizontalSum(sum3)};
        const std::uint16_t* rows[4] = {row0, row1, row2, row3};
        for (int i = 0; i < 4; ++i) {
            for (int c = vectorCols; c < cols; ++c)
                totals[i] += narrowToFloat(w.type, rows[i][c]) * x[c];
            y[r + std::size_t(i)] += totals[i];
        }
    }
    vectorNarrowPlain(w, r, end, x, y);
}
#endif

// Rows [first, end) of y += w · x, in the worker that owns them.
void vectorRows(const WeightView& w, std::size_t first, std::size_t end, const float* x, float* y)
{
    if (w.type != WeightType::F16 && w.type != WeightType::BF16) {
        vectorQuantized(w, first, end, x, y);
        return;
    }
#if defined(__x86_64__)
    if (cpuHasAvx2FmaF16c()) {
        if (w.type == WeightType::F16)
            vectorNarrowAvx2<false>(w, first, end, x, y);
        else
            vectorNarrowAvx2<true>(w, first, end, x, y);
        return;
    }
#endif
    vectorNarrowPlain(w, first, end, x, y);
}

// Columns [first, end) of y = x · wᵀ (+ y), widening those rows of w block by block.
void multiplyColumns(const float* x, int ldx, int n, const WeightView& w, std::size_t first, std::size_t end,
    float* y, int ldy, float beta)
{
    thread_local std::vector<float> widened;
    const std::size_t cols = std::size_t(w.cols);
    const std::size_t blockRows
        = std::max<std::size_t>(16, kWidenedElements / std::max<std::size_t>(cols, 1));
    for (std::size_t row = first; row < end; row += blockRows) {
        const std::size_t rows = std::min(blockRows, end - row);
        widened.resize(rows * cols);
        widenRows(w, int(row), int(rows), widened.data());
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, int(rows), w.cols, 1.0f, x, ldx,
            widened.data(), w.cols, beta, y + row, ldy);
    }
}

} // namespace

WeightView WeightView::f32(const float* values, int rows, int cols)
{
    return {reinterpret_cast<const std::uint8_t*>(values), WeightType::F32, rows, cols};
}

WeightView WeightView::f16(const std::uint16_t* values, int rows, int cols)
{
    return {reinterpret_cast<const std::uint8_t*>(values), WeightType::F16, rows, cols};
}

WeightView WeightView::bf16(const std::uint16_t* values, int rows, int cols)
{
    return {reinterpret_cast<const std::uint8_t*>(values), WeightType::BF16, rows, cols};
}

const float* WeightView::floats() const
{
    return type == WeightType::F32 ? reinterpret_cast<const float*>(data) : nullptr;
}

void widenRows(const WeightView& w, int first, int count, float* out)
{
    const std::size_t values = std::size_t(count) * std::size_t(w.cols);
    const std::uint8_t* source = w.row(first);
    switch (w.type) {
    case WeightType::F32:
        std::memcpy(out, source, values * sizeof(float));
        return;
    case WeightType::F16:
        halvesToFloats(reinterpret_cast<const std::uint16_t*>(source), values, out);
        return;
    case WeightType::BF16:
        bfloat16sToFloats(reinterpret_cast<const std::uint16_t*>(source), values, out);
        return;
    default:
        dequantize(w.type, source, values, out);
        return;
    }
}

void multiplyAddVector(const WeightView& w, const float* x, float* y)
{
    if (w.type == WeightType::F32) {
        matmulTransposed(x, w.cols, w.floats(), w.cols, y, w.rows, 1, w.rows, w.cols, 1.0f, 1.0f);
        return;
    }
    const std::size_t perThread
        = std::max<std::size_t>(4, kVectorElementsPerThread / std::size_t(std::max(w.cols, 1)))
        & ~std::size_t(3);
    parallelFor(std::size_t(w.rows), perThread,
        [&](std::size_t begin, std::size_t end) { vectorRows(w, begin, end, x, y); });
}

void multiplyTransposed(
    const float* x, int ldx, int n, const WeightView& w, float* y, int ldy, bool accumulate)
{
    const float beta = accumulate ? 1.0f : 0.0f;
    if (w.type == WeightType::F32) {
        matmulTransposed(x, ldx, w.floats(), w.cols, y, ldy, n, w.rows, w.cols, 1.0f, beta);
        return;
    }
    if (n <= kRowsForVector) {
        for (int r = 0; r < n; ++r) {
            float* out = y + std::size_t(r) * std::size_t(ldy);
            if (!accumulate)
                std::fill(out, out + w.rows, 0.0f);
            multiplyAddVector(w, x + std::size_t(r) * std::size_t(ldx), out);
        }
        return;
    }
    const std::size_t elements = std::size_t(w.rows) * std::size_t(w.cols);
    if (n >= kRowsForWholeWidening && elements <= kMostWidenedAtOnce) {
        // Many input rows amortise one widened copy and let each worker take its own rows of x.
        thread_local std::vector<float> widened;
        widened.resize(elements);
        widenRows(w, 0, w.rows, widened.data());
        matmulTransposed(x, ldx, widened.data(), w.cols, y, ldy, n, w.rows, w.cols, 1.0f, beta);
        return;
    }
    const std::size_t blocks = (std::size_t(w.rows) + kColumnsPerBlock - 1) / kColumnsPerBlock;
    parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end) {
        multiplyColumns(x, ldx, n, w, begin * kColumnsPerBlock,
            std::min(end * kColumnsPerBlock, std::size_t(w.rows)), y, ldy, beta);
    });
}

} // namespace asr
