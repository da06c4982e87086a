#include "HalfKernels.h"

#include "HalfPrecision.h"
#include "Kernels.h"
#include "Threads.h"
#include "WeightTypes.h"

#include <algorithm>
#include <cblas.h>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace parakeet {
namespace {

// Floats widened at once: 1 MB, half of a core's L2, so the packing that follows reads cache.
constexpr std::size_t kWidenedElements = std::size_t(1) << 18;
// From this many rows of x on (about 30 s of audio), x is the larger operand: packing it
// again for every block of weights costs more than widening the whole weight once.
constexpr int kRowsForWholeWidening = 384;
// Matrix-vector products smaller than this run on one thread: waking a helper costs more.
constexpr std::size_t kVectorElementsPerThread = std::size_t(1) << 16;

void multiplyVectorPlain(
    const std::uint16_t* weights, std::size_t first, std::size_t end, int cols, const float* x, float* y)
{
    for (std::size_t r = first; r < end; ++r) {
        const std::uint16_t* row = weights + r * std::size_t(cols);
        float sum = 0.0f;
        for (int c = 0; c < cols; ++c)
            sum += asr::halfToFloat(row[c]) * x[c];
        y[r] += sum;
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

// Four rows at a time: each load of x serves four independent accumulator chains,
// so the FMA latency is hidden and x is read a quarter as often.
__attribute__((target("avx2,fma,f16c"))) void multiplyVectorAvx2(
    const std::uint16_t* weights, std::size_t first, std::size_t end, int cols, const float* x, float* y)
{
    const int vectorCols = cols & ~7;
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
            sum0 = _mm256_fmadd_ps(loadHalves(row0 + c), input, sum0);
            sum1 = _mm256_fmadd_ps(loadHalves(row1 + c), input, sum1);
            sum2 = _mm256_fmadd_ps(loadHalves(row2 + c), input, sum2);
            sum3 = _mm256_fmadd_ps(loadHalves(row3 + c), input, sum3);
        }
        float totals[4]
            = {horizontalSum(sum0), horizontalSum(sum1), horizontalSum(sum2), horizontalSum(sum3)};
        const std::uint16_t* rows[4] = {row0, row1, row2, row3};
        for (int i = 0; i < 4; ++i) {
            for (int c = vectorCols; c < cols; ++c)
                totals[i] += asr::halfToFloat(rows[i][c]) * x[c];
            y[r + std::size_t(i)] += totals[i];
        }
    }
    multiplyVectorPlain(weights, r, end, cols, x, y);
}
#endif

// Columns [first, first + count) of y = x · wᵀ, widening those rows of w block by block.
void multiplyHalfColumns(const float* x, int ldx, int n, const WeightView& w, std::size_t first,
    std::size_t end, float* y, int ldy)
{
    thread_local std::vector<float> widened;
    const std::size_t cols = std::size_t(w.cols);
    const std::size_t blockRows
        = std::max<std::size_t>(16, kWidenedElements / std::max<std::size_t>(cols, 1));
    for (std::size_t row = first; row < end; row += blockRows) {
        const std::size_t rows = std::min(blockRows, end - row);
        widened.resize(rows * cols);
        asr::halvesToFloats(w.half + row * cols, rows * cols, widened.data());
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, int(rows), w.cols, 1.0f, x, ldx,
            widened.data(), w.cols, 0.0f, y + row, ldy);
    }
}

} // namespace

void multiplyTransposed(const float* x, int ldx, int n, const WeightView& w, float* y, int ldy)
{
    if (!w.half) {
        asr::matmulTransposed(x, ldx, w.data, w.cols, y, ldy, n, w.rows, w.cols);
        return;
    }
    if (n >= kRowsForWholeWidening) {
        // Many input rows amortise one widened copy and let each worker take its own rows of x.
        thread_local std::vector<float> widened;
        widened.resize(std::size_t(w.rows) * std::size_t(w.cols));
        asr::halvesToFloats(w.half, widened.size(), widened.data());
        asr::matmulTransposed(x, ldx, widened.data(), w.cols, y, ldy, n, w.rows, w.cols);
        return;
    }
    // Whole blocks of 64 output columns per worker keep OpenBLAS's kernels on full tiles.
    constexpr std::size_t kColumnsPerBlock = 64;
    const std::size_t blocks = (std::size_t(w.rows) + kColumnsPerBlock - 1) / kColumnsPerBlock;
    asr::parallelFor(blocks, 1, [&](std::size_t begin, std::size_t end) {
        multiplyHalfColumns(x, ldx, n, w, begin * kColumnsPerBlock,
            std::min(end * kColumnsPerBlock, std::size_t(w.rows)), y, ldy);
    });
}

void multiplyAddVector(const WeightView& w, const float* x, float* y)
{
    if (!w.half) {
        asr::matmulTransposed(x, w.cols, w.data, w.cols, y, w.rows, 1, w.rows, w.cols, 1.0f, 1.0f);
        return;
    }
    const std::size_t perThread
        = std::max<std::size_t>(4, kVectorElementsPerThread / std::size_t(std::max(w.cols, 1)))
        & ~std::size_t(3);
    asr::parallelFor(std::size_t(w.rows), perThread, [&](std::size_t begin, std::size_t end) {
#if defined(__x86_64__)
        if (asr::cpuHasAvx2FmaF16c()) {
            multiplyVectorAvx2(w.half, begin, end, w.cols, x, y);
            return;
        }
#endif
        multiplyVectorPlain(w.half, begin, end, w.cols, x, y);
    });
}

} // namespace parakeet
