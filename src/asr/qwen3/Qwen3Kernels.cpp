/*
 * CPU kernels for the decoder and the convolution front. A bf16 weight becomes a float by placing
 * its 16 bits in the top half of a 32-bit word. The bf16 matrix-vector product splits rows across
 * asr::parallelFor and takes an AVX2/FMA path chosen at run time. linearBf16 uses that product for
 * one or two rows, and widens the whole weight into caller scratch for larger batches. RMS norm,
 * rotate-half rotary embedding, SwiGLU and a padded stride-2 3x3 convolution (im2col plus one
 * matmul) complete the set.
 */
#include "asr/qwen3/Qwen3Kernels.h"

#include "asr/core/CpuFeatures.h"
#include "asr/core/Kernels.h"
#include "asr/core/Threads.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace qwen3 {

namespace {

// Work below this many multiply-adds stays on the calling thread.
constexpr std::size_t kWorkPerThread = 1 << 16;

// Example: 0x3F80 becomes 0x3F800000, which is 1.0f.
inline float bf16(std::uint16_t bits)
{
    const std::uint32_t wide = std::uint32_t(bits) << 16;
    float value;
    std::memcpy(&value, &wide, sizeof value);
    return value;
}

// Writes only rows [first, end), so threads given disjoint ranges never touch the same y entries.
void matvecRowsPlain(const Bf16Matrix& w, std::size_t first, std::size_t end, const float* x, float* y)
{
    for (std::size_t r = first; r < end; ++r) {
        const std::uint16_t* row = w.data + r * std::size_t(w.cols);
        float sum = 0.0f;
        for (int c = 0; c < w.cols; ++c)
            sum += bf16(row[c]) * x[c];
        y[r] = sum;
    }
}

#if defined(__x86_64__)
// Zero-extends eight values to 32 bits and shifts them left by 16: the vector form of bf16().
__attribute__((target("avx2,fma"))) inline __m256 load8(const std::uint16_t* p)
{
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
}

__attribute__((target("avx2,fma"))) void matvecRowsAvx2(
    const Bf16Matrix& w, std::size_t first, std::size_t end, const float* x, float* y)
{
    // Columns in blocks of 16 are vectorised and the rest run scalar. Example: 1030 columns give
    // 1024 vector columns and a 6-column tail. The summation order differs from the plain path, so
    // results may differ in the last bits.
    const int vectorCols = w.cols & ~15;
    for (std::size_t r = first; r < end; ++r) {
        const std::uint16_t* row = w.data + r * std::size_t(w.cols);
        __m256 even = _mm256_setzero_ps();
        __m256 odd = _mm256_setzero_ps();
        for (int c = 0; c < vectorCols; c += 16) {
            even = _mm256_fmadd_ps(load8(row + c), _mm256_loadu_ps(x + c), even);
            odd = _mm256_fmadd_ps(load8(row + c + 8), _mm256_loadu_ps(x + c + 8), odd);
        }
        const __m256 both = _mm256_add_ps(even, odd);
        // Adds the high and low 128-bit halves, then two horizontal adds leave the total in lane
        // 0.
        __m128 sum = _mm_add_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
        sum = _mm_hadd_ps(sum, sum);
        sum = _mm_hadd_ps(sum, sum);
        float total = _mm_cvtss_f32(sum);
        for (int c = vectorCols; c < w.cols; ++c)
            total += bf16(row[c]) * x[c];
        y[r] = total;
    }
}
#endif

} // namespace

void widen(const std::uint16_t* source, std::size_t count, float* destination)
{
    // Each element is only a shift, so a thread takes four times the usual work before splitting.
    asr::parallelFor(count, kWorkPerThread * 4, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t wide = std::uint32_t(source[i]) << 16;
            std::memcpy(destination + i, &wide, sizeof wide);
        }
    });
}

void matvecBf16(const Bf16Matrix& weight, const float* x, float* y)
{
    // Each chunk holds about kWorkPerThread multiply-adds. Example: 2048 columns give 32 rows per
    // chunk. max(1, …) keeps zero columns and very wide rows from producing a zero chunk size.
    const std::size_t rowsPerThread
        = std::max<std::size_t>(1, kWorkPerThread / std::size_t(std::max(1, weight.cols)));
    asr::parallelFor(std::size_t(weight.rows), rowsPerThread, [&](std::size_t begin, std::size_t end) {
#if defined(__x86_64__)
        if (asr::cpuHasAvx2FmaF16c()) {
            matvecRowsAvx2(weight, begin, end, x, y);
            return;
        }
#endif
        matvecRowsPlain(weight, begin, end, x, y);
    });
}

void linearBf16(const asr::Matrix& x, const Bf16Matrix& weight, const float* bias, asr::Matrix& y,
    std::vector<float>& scratch)
{
    y.resize(x.rows, weight.rows);
    // Widening reads and writes the whole weight once, so it is done only when more than two rows
    // share it.
    if (x.rows <= 2) {
        for (int r = 0; r < x.rows; ++r)
            matvecBf16(weight, x.row(r), y.row(r));
    } else {
        // The scratch is caller-owned, so repeated calls can reuse its rows × cols floats.
        scratch.resize(std::size_t(weight.rows) * std::size_t(weight.cols));
        widen(weight.data, scratch.size(), scratch.data());
        asr::matmulTransposed(x.data(), x.cols, scratch.data(), weight.cols, y.data(), y.cols, x.rows,
            weight.rows, weight.cols);
    }
    // Bias is optional and is added to every output row after the product.
    if (bias != nullptr) {
        for (int r = 0; r < y.rows; ++r) {
            float* row = y.row(r);
            for (int c = 0; c < y.cols; ++c)
                row[c] += bias[c];
        }
    }
}

void rmsNormRows(float* values, std::size_t rows, int width, const float* gamma, float epsilon)
{
    for (std::size_t r = 0; r < rows; ++r) {
        float* row = values + r * std::size_t(width);
        double squares = 0.0;
        for (int i = 0; i < width; ++i)
            squares += double(row[i]) * double(row[i]);
        // Squares are summed in double. Example: row [3, 4] with eps 0 has mean 12.5 and scale ≈
        // 0.283, giving ≈ [0.849, 1.131] before gamma.
        const float scale = float(1.0 / std::sqrt(squares / double(width) + double(epsilon)));
        for (int i = 0; i < width; ++i)
            row[i] = row[i] * scale * gamma[i];
    }
}

// Element i is paired with i + half (rotate-half), not with its neighbour. Row r sits at position
// firstPosition + r, so rows can continue from an earlier offset. Example: headDim 4 with theta
// 10000 gives frequencies 1 and 0.01.
void rotaryEmbedding(asr::Matrix& x, int heads, int headDim, int firstPosition, double theta)
{
    const int half = headDim / 2;
    std::vector<float> cosines(static_cast<std::size_t>(half));
    std::vector<float> sines(static_cast<std::size_t>(half));
    for (int r = 0; r < x.rows; ++r) {
        const double position = double(firstPosition + r);
        for (int i = 0; i < half; ++i) {
            const double angle = position * std::pow(theta, -2.0 * i / headDim);
            cosines[std::size_t(i)] = float(std::cos(angle));
            sines[std::size_t(i)] = float(std::sin(angle));
        }
        for (int h = 0; h < heads; ++h) {
            float* head = x.row(r) + std::size_t(h) * std::size_t(headDim);
            for (int i = 0; i < half; ++i) {
                const float a = head[i];
                const float b = head[i + half];
                head[i] = a * cosines[std::size_t(i)] - b * sines[std::size_t(i)];
                head[i + half] = b * cosines[std::size_t(i)] + a * sines[std::size_t(i)];
            }
        }
    }
}

// In place, gate becomes silu(gate) × up.
void swiGlu(float* gate, const float* up, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void conv3x3Stride2(const float* x, int inChannels, int height, int width, const float* weight,
    const float* bias, int outChannels, std::vector<float>& out, std::vector<float>& scratch)
{
    // Output size is ceil(size / 2). Example: height 5 gives 3 rows centred on input rows 0, 2 and
    // 4.
    const int outHeight = (height + 1) / 2;
    const int outWidth = (width + 1) / 2;
    const std::size_t positions = std::size_t(outHeight) * std::size_t(outWidth);
    const int unfolded = inChannels * 9;
    // im2col: row (channel * 9 + kh * 3 + kw), one column per output position.
    scratch.assign(std::size_t(unfolded) * positions, 0.0f);
    // Each input channel fills only its own nine scratch rows, so threads split by channel never
    // overlap.
    asr::parallelFor(std::size_t(inChannels), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            const float* plane = x + c * std::size_t(height) * std::size_t(width);
            for (int k = 0; k < 9; ++k) {
                float* target = scratch.data() + (c * 9 + std::size_t(k)) * positions;
                const int dh = k / 3 - 1;
                const int dw = k % 3 - 1;
                for (int i = 0; i < outHeight; ++i) {
                    const int sourceRow = 2 * i + dh;
                    if (sourceRow < 0 || sourceRow >= height)
                        continue;
                    for (int j = 0; j < outWidth; ++j) {
                        const int sourceColumn = 2 * j + dw;
                        if (sourceColumn >= 0 && sourceColumn < width)
                            target[std::size_t(i) * std::size_t(outWidth) + std::size_t(j)]
                                = plane[std::size_t(sourceRow) * std::size_t(width)
                                    + std::size_t(sourceColumn)];
                    }
                }
            }
        }
    });
    out.resize(std::size_t(outChannels) * positions);
    // Each output channel's plane starts as its bias before the product of the [outChannels,
    // inChannels × 9] weight with the unfolded columns.
    for (int o = 0; o < outChannels; ++o)
        std::fill_n(out.data() + std::size_t(o) * positions, positions, bias[o]);
    asr::matmul(weight, unfolded, scratch.data(), int(positions), out.data(), int(positions), outChannels,
        int(positions), unfolded, 1.0f, 1.0f);
}

} // namespace qwen3
