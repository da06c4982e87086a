#pragma once
// What the processor offers the vector kernels, read once from CPUID. The one
// place every engine and the program ask.

namespace asr {

// AVX2, FMA and F16C: the f16/bf16 products and the engines that need them.
bool cpuHasAvx2FmaF16c();
// F16C (with AVX): the bulk f16 conversions.
bool cpuHasF16c();

} // namespace asr
