#pragma once
// Bulk conversion between f32 and IEEE f16, with F16C when the CPU has it: weights
// kept in f16 to halve their memory are widened right before a matrix product.

#include <cstddef>
#include <cstdint>

namespace asr {

// destination[i] = source[i] as float; split over the kernel workers when large.
void halvesToFloats(const std::uint16_t* source, std::size_t count, float* destination);
// destination[i] = source[i] rounded to the nearest f16.
void floatsToHalves(const float* source, std::size_t count, std::uint16_t* destination);

} // namespace asr
