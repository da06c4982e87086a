#pragma once
// Bulk conversion of 16-bit floats (IEEE f16 and bfloat16) to f32 and back, with
// F16C/AVX2 when the CPU has them: weights kept narrow to save memory are widened
// right before a matrix product.

#include <cstddef>
#include <cstdint>

namespace asr {

// destination[i] = source[i] as float; split over the kernel workers when large.
void halvesToFloats(const std::uint16_t* source, std::size_t count, float* destination);
// destination[i] = source[i] rounded to the nearest f16.
void floatsToHalves(const float* source, std::size_t count, std::uint16_t* destination);
// destination[i] = the bfloat16 source[i] as float (exact); split over the workers when large.
void bfloat16sToFloats(const std::uint16_t* source, std::size_t count, float* destination);

} // namespace asr
