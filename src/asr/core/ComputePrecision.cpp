/*
 * Names and parses the precision setting and keeps the process-wide choice in one relaxed atomic.
 * It also detects the processor's low-precision product units once. On x86-64 detection reads
 * CPUID leaf 1, XCR0 and leaf 7 subleaves 0 and 1, then asks the kernel for AMX tile data. On
 * other platforms every unit reads as absent.
 */
#include "asr/core/ComputePrecision.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace asr {

std::string_view computePrecisionName(ComputePrecision precision)
{
    switch (precision) {
    case ComputePrecision::Automatic:
        return "automatic";
    case ComputePrecision::Exact:
        return "exact";
    case ComputePrecision::Fast:
        return "fast";
    }
    // This line is reached only for a value outside the enumerators, which falls back to
    // automatic.
    return "automatic";
}

std::optional<ComputePrecision> computePrecisionFromName(std::string_view name)
{
    // Parsing compares against computePrecisionName, so names and parsing cannot drift apart.
    // Matching is exact and case-sensitive.
    for (ComputePrecision precision :
        {ComputePrecision::Automatic, ComputePrecision::Exact, ComputePrecision::Fast})
        if (computePrecisionName(precision) == name)
            return precision;
    return std::nullopt;
}

namespace {

#if defined(__x86_64__)
bool bit(unsigned value, int index)
{
    return (value >> index & 1u) != 0;
}

// Linux hands out the AMX tile data state only to processes that ask for it.
bool kernelGrantsTileData()
{
    constexpr int kRequestPermission = 0x1023; // ARCH_REQ_XCOMP_PERM
    constexpr int kTileData = 18; // XFEATURE_XTILEDATA
    return syscall(SYS_arch_prctl, kRequestPermission, kTileData) == 0;
}

ProductUnits detectUnits()
{
    ProductUnits units;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // XGETBV may only be executed when OSXSAVE is set. Without it every unit stays false.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !bit(ecx, 27)) // OSXSAVE: XCR0 is readable
        return units;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    // CPUID says what the chip has, while XCR0 says which register state the operating system
    // enables. A unit counts only when both agree.
    const bool avxState = (xcr0Low & 0x6u) == 0x6u;
    const bool avx512State = avxState && (xcr0Low & 0xE0u) == 0xE0u;
    const bool tileState = (xcr0Low & 0x60000u) == 0x60000u;
    if (!avxState || __get_cpuid_max(0, nullptr) < 7)
        return units;

    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool avx512 = avx512State && bit(ebx, 16) && bit(ebx, 30) && bit(ebx, 31); // F, BW, VL
    const bool amxTile = tileState && bit(edx, 24);
    units.avx512Vnni = avx512 && bit(ecx, 11);
    const bool amxBf16 = amxTile && bit(edx, 22);
    const bool amxInt8 = amxTile && bit(edx, 25);
    unsigned eax1 = 0, ebx1 = 0, ecx1 = 0, edx1 = 0;
    __cpuid_count(7, 1, eax1, ebx1, ecx1, edx1);
    units.avx2Fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    units.avxVnni = units.avx2Fma && bit(eax1, 4);
    units.avx512Bf16 = avx512 && bit(eax1, 5);
    // Permission is requested only when some AMX unit exists. Both AMX flags stay false if the
    // kernel refuses.
    if ((amxBf16 || amxInt8) && kernelGrantsTileData()) {
        units.amxBf16 = amxBf16;
        units.amxInt8 = amxInt8;
    }
    return units;
}
#else
ProductUnits detectUnits()
{
    return {};
}
#endif

std::atomic<ComputePrecision>& sharedPrecision()
{
    static std::atomic<ComputePrecision> precision{ComputePrecision::Automatic};
    return precision;
}

} // namespace

const ProductUnits& productUnits()
{
    // This is a function-local static, so detection, including the permission request, runs once
    // on the first call even when several threads call.
    static const ProductUnits units = detectUnits();
    return units;
}

ComputePrecision computePrecision()
{
    return sharedPrecision().load(std::memory_order_relaxed);
}

void setComputePrecision(ComputePrecision precision)
{
    sharedPrecision().store(precision, std::memory_order_relaxed);
}

} // namespace asr
