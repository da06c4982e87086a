#pragma once

// What the processor offers the inference kernels.
namespace CpuFeatures {

// AVX2 and FMA on x86-64: what the Parakeet / Qwen3-ASR kernels need.
bool hasAvx2Fma();

// Whether the Parakeet / Qwen3-ASR engine can run on this machine.
inline bool fluidEngineSupported()
{
    return hasAvx2Fma();
}

} // namespace CpuFeatures
