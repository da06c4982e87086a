#include "HalfPrecision.h"

#include "Threads.h"
#include "WeightTypes.h"

#include <cpuid.h>
#include <immintrin.h>

namespace asr {
namespace {

bool hasF16c()
{
    // F16C is read from CPUID itself: not every compiler knows it as a feature name.
    static const bool supported = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 29)) != 0;
        return f16c && __builtin_cpu_supports("avx");
    }();
    return supported;
}

__attribute__((target("avx,f16c"))) void widenF16c(
    const std::uint16_t* source, std::size_t count, float* destination)
{
    std::size_t i = 0;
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
        const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), halves);
    }
    for (; i < count; ++i)
        destination[i] = floatToHalf(source[i]);
}

} // namespace

void halvesToFloats(const std::uint16_t* source, std::size_t count, float* destination)
{
    parallelFor(count, std::size_t(1) << 18, [&](std::size_t begin, std::size_t end) {
        if (hasF16c()) {
            widenF16c(source + begin, end - begin, destination + begin);
            return;
        }
        for (std::size_t i = begin; i < end; ++i)
            destination[i] = halfToFloat(source[i]);
    });
}

void floatsToHalves(const float* source, std::size_t count, std::uint16_t* destination)
{
    if (hasF16c()) {
        narrowF16c(source, count, destination);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = floatToHalf(source[i]);
}

} // namespace asr
