/*
 * Converts f16 and bfloat16 arrays to f32, and f32 to f16. Each call picks F16C or AVX2 vector
 * loops when the processor has them, and the scalar helpers otherwise. Widening is split over
 * parallelFor workers in chunks of at least 2^18 values, while narrowing runs on the calling
 * thread. Vector loops handle eight values per step and finish the remainder one value at a time.
 */
#include "asr/core/HalfPrecision.h"

#include "asr/core/CpuFeatures.h"
#include "asr/core/Threads.h"
#include "asr/core/WeightTypes.h"

#include <immintrin.h>

namespace asr {
namespace {

// Values converted per worker at least: below this a helper costs more than it saves.
constexpr std::size_t kValuesPerThread = std::size_t(1) << 18;

__attribute__((target("avx,f16c"))) void widenF16c(
    const std::uint16_t* source, std::size_t count, float* destination)
{
    std::size_t i = 0;
    // Eight halves fill one 128-bit load. A count of 21 takes two vector steps and five scalar
    // ones.
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
    }
    for (; i < count; ++i)
        destination[i] = halfToFloat(source[i]);
}

__attribute__((target("avx,f16c"))) void narrowF16c(
    const float* source, std::size_t count, std::uint16_t* destination)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The rounding mode is given explicitly as round to nearest, matching what the header
        // promises for narrowing.
        const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), halves);
    }
    for (; i < count; ++i)
        destination[i] = floatToHalf(source[i]);
}

// A bfloat16 is the top half of an f32: widening is a 16-bit shift.
__attribute__((target("avx2"))) void widenBfloat16Avx2(
    const std::uint16_t* source, std::size_t count, float* destination)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i words
            = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
        // Each 16-bit word is zero-extended to 32 bits and then shifted into the high half. For
        // example, 0x3F80 becomes 0x3F800000, which is 1.0f.
        _mm256_storeu_ps(destination + i, _mm256_castsi256_ps(_mm256_slli_epi32(words, 16)));
    }
    for (; i < count; ++i)
        destination[i] = bfloat16ToFloat(source[i]);
}

} // namespace

void halvesToFloats(const std::uint16_t* source, std::size_t count, float* destination)
{
    parallelFor(count, kValuesPerThread, [&](std::size_t begin, std::size_t end) {
        // The feature test sits inside the worker, so each chunk decides on its own. The cost is
        // one read of a cached static.
        if (cpuHasF16c()) {
            widenF16c(source + begin, end - begin, destination + begin);
            return;
        }
        for (std::size_t i = begin; i < end; ++i)
            destination[i] = halfToFloat(source[i]);
    });
}

void floatsToHalves(const float* source, std::size_t count, std::uint16_t* destination)
{
    if (cpuHasF16c()) {
        narrowF16c(source, count, destination);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = floatToHalf(source[i]);
}

void bfloat16sToFloats(const std::uint16_t* source, std::size_t count, float* destination)
{
    parallelFor(count, kValuesPerThread, [&](std::size_t begin, std::size_t end) {
        if (cpuHasAvx2FmaF16c()) {
            widenBfloat16Avx2(source + begin, end - begin, destination + begin);
            return;
        }
        for (std::size_t i = begin; i < end; ++i)
            destination[i] = bfloat16ToFloat(source[i]);
    });
}

} // namespace asr
