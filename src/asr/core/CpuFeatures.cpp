#include "asr/core/CpuFeatures.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace asr {
namespace {

#if defined(__x86_64__)
// F16C (CPUID leaf 1, ECX bit 29) is read directly: not every compiler's builtin knows it.
bool cpuidHasF16c()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 29)) != 0;
}
#endif

} // namespace

bool cpuHasF16c()
{
#if defined(__x86_64__)
    static const bool supported = [] {
        __builtin_cpu_init();
        return cpuidHasF16c() && __builtin_cpu_supports("avx");
    }();
    return supported;
#else
    return false;
#endif
}

bool cpuHasAvx2FmaF16c()
{
#if defined(__x86_64__)
    static const bool supported = [] {
        __builtin_cpu_init();
        return cpuHasF16c() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return supported;
#else
    return false;
#endif
}

} // namespace asr
