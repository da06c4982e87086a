#pragma once
// How exactly the engines' large matrix products are computed, and which
// low-precision product units this processor has. The exact path widens stored
// weights to f32; the fast paths use bf16 or int8 products with f32 accumulation.

#include <optional>
#include <string>
#include <string_view>

namespace asr {

// The user's choice. Automatic takes a fast path only where an engine has shown that it
// leaves the transcript unchanged; Exact always widens to f32; Fast takes the fastest
// path the processor has.
enum class ComputePrecision { Automatic, Exact, Fast };

std::string_view computePrecisionName(ComputePrecision precision);
// "automatic", "exact" or "fast"; none for anything else.
std::optional<ComputePrecision> computePrecisionFromName(std::string_view name);

// The low-precision product units this processor (and its kernel) lets us use.
struct ProductUnits {
    bool avx512Bf16 = false; // AVX512-BF16: vdpbf16ps
    bool avx512Vnni = false; // AVX512-VNNI: vpdpbusd on 512-bit registers
    bool avx2Fma = false; // AVX2 with FMA: bf16 widened to f32
    bool avxVnni = false; // AVX-VNNI: vpdpbusd on 256-bit registers
    bool amxBf16 = false; // AMX tiles with bf16 products, tile data enabled by the kernel
    bool amxInt8 = false; // AMX tiles with int8 products
};

// Read once from CPUID and XCR0; AMX also asks the kernel for the tile state.
const ProductUnits& productUnits();

// The precision the engines use, shared by every engine of the process (like the
// thread count): Automatic until set.
ComputePrecision computePrecision();
void setComputePrecision(ComputePrecision precision);

} // namespace asr
