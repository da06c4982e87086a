/*
 * Reports AVX2 plus FMA support on x86 processors; other architectures report false.
 */
#include "core/CpuFeatures.h"

namespace CpuFeatures {

bool hasAvx2Fma()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

} // namespace CpuFeatures
