#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace asr {

// Element types of stored weights. The numbers are ggml's type codes; bf16 is
// not a ggml type here and gets a code outside their range.
enum class WeightType : std::int32_t {
    F32 = 0,
    F16 = 1,
    Q4_0 = 2,
    Q4_1 = 3,
    Q5_0 = 6,
    Q5_1 = 7,
    Q8_0 = 8,
    BF16 = 1000,
};

// The type for a ggml type code, or none for a code we cannot read.
std::optional<WeightType> weightTypeFromGgml(std::int32_t code);
std::string weightTypeName(WeightType type);
bool isBlockQuantized(WeightType type);
// Values per block (1 for plain types) and bytes per block.
std::size_t valuesPerBlock(WeightType type);
std::size_t bytesPerBlock(WeightType type);
// Bytes that `count` values take; count must be a multiple of valuesPerBlock.
std::size_t storedBytes(WeightType type, std::size_t count);

float halfToFloat(std::uint16_t bits);
std::uint16_t floatToHalf(float value);
float bfloat16ToFloat(std::uint16_t bits);

// Converts `count` stored values (a multiple of valuesPerBlock) to floats.
void dequantize(WeightType type, const std::uint8_t* source, std::size_t count, float* destination);

} // namespace asr
