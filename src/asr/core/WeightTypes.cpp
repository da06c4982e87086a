/*
 * Reads and converts the stored element types of model weights: it maps ggml type codes to
 * WeightType, reports each type's block geometry and byte size, and widens f16, bf16 and
 * block-quantized data to f32. dequantize drives the conversion. It steps through the source with
 * valuesPerBlock and bytesPerBlock and reads each block's little-endian half-precision scale (and
 * offset or fifth-bit word) with readU16 and readU32. It hands the 4- and 5-bit blocks to
 * unpackNibbleBlock. Every quantized type holds 32 values per block.
 */
#include "asr/core/WeightTypes.h"

#include <bit>
#include <cstring>

namespace asr {

namespace {

// Values in every quantized block; unpackNibbleBlock and dequantize both index their output by it.
constexpr std::size_t kBlock = 32;

std::uint16_t readU16(const std::uint8_t* bytes)
{
    // Little-endian whatever the host order: bytes {0x34, 0x12} give 0x1234.
    return std::uint16_t(bytes[0] | bytes[1] << 8);
}

std::uint32_t readU32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

// Blocks of 32 with 4-bit values: low nibbles hold values 0..15, high nibbles 16..31,
// an optional fifth bit per value comes from `highBits`.
void unpackNibbleBlock(const std::uint8_t* nibbles, std::uint32_t highBits, bool hasHighBits, float scale,
    float offset, float* out)
{
    for (std::size_t j = 0; j < kBlock / 2; ++j) {
        int low = nibbles[j] & 0x0F;
        int high = nibbles[j] >> 4;
        if (hasHighBits) {
            // Bit j of highBits is the fifth bit of value j, and bit j + 16 is the fifth bit of
            // value j + 16.
            low |= int((highBits >> j) & 1u) << 4;
            high |= int((highBits >> (j + 16)) & 1u) << 4;
        }
        // For example, with scale 0.5 and offset -4, nibble 3 gives 3 * 0.5 - 4 = -2.5.
        out[j] = float(low) * scale + offset;
        out[j + kBlock / 2] = float(high) * scale + offset;
    }
}

} // namespace

std::optional<WeightType> weightTypeFromGgml(std::int32_t code)
{
    // Only codes that name a WeightType member are accepted; BF16's 1000 is not among them, so it
    // maps to none here.
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
        return static_cast<WeightType>(code);
    default:
        return std::nullopt;
    }
}

std::string weightTypeName(WeightType type)
{
    switch (type) {
    case WeightType::F32:
        return "f32";
    case WeightType::F16:
        return "f16";
    case WeightType::Q4_0:
        return "q4_0";
    case WeightType::Q4_1:
        return "q4_1";
    case WeightType::Q5_0:
        return "q5_0";
    case WeightType::Q5_1:
        return "q5_1";
    case WeightType::Q8_0:
        return "q8_0";
    case WeightType::BF16:
        return "bf16";
    }
    // Reached only for a value outside the enum's members, such as one cast from an unchecked
    // integer.
    return "unknown";
}

bool isBlockQuantized(WeightType type)
{
    // F32, F16 and BF16 report one value per block, so this is true for exactly the Q types.
    return valuesPerBlock(type) > 1;
}

std::size_t valuesPerBlock(WeightType type)
{
    switch (type) {
    case WeightType::F32:
    case WeightType::F16:
    case WeightType::BF16:
        return 1;
    default:
        return kBlock;
    }
}

// Block layout: a 2-byte f16 scale, then a 2-byte f16 offset for the _1 types, then 4 bytes of
// fifth bits for Q5, then 16 bytes of nibbles or 32 signed bytes.
std::size_t bytesPerBlock(WeightType type)
{
    switch (type) {
    case WeightType::F32:
        return 4;
    case WeightType::F16:
    case WeightType::BF16:
        return 2;
    case WeightType::Q4_0:
        return 2 + 16;
    case WeightType::Q4_1:
        return 2 + 2 + 16;
    case WeightType::Q5_0:
        return 2 + 4 + 16;
    case WeightType::Q5_1:
        return 2 + 2 + 4 + 16;
    case WeightType::Q8_0:
        return 2 + 32;
    }
    // Only for a value outside the enum, which makes storedBytes return 0.
    return 0;
}

std::size_t storedBytes(WeightType type, std::size_t count)
{
    // Divides before multiplying, so a partial trailing block is dropped: 40 Q4_0 values give 1 *
    // 18 = 18 bytes.
    return count / valuesPerBlock(type) * bytesPerBlock(type);
}

float halfToFloat(std::uint16_t bits)
{
    // The sign moves from bit 15 of the half to bit 31 of the float.
    const std::uint32_t sign = std::uint32_t(bits & 0x8000u) << 16;
    std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    std::uint32_t mantissa = bits & 0x3FFu;
    std::uint32_t result;
    // An all-ones exponent is infinity (mantissa 0) or NaN, and the payload moves to the top of
    // the float's 23 mantissa bits.
    if (exponent == 0x1F) {
        result = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // Rebias from the half's exponent bias 15 to the float's 127, a difference of 112.
        result = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        result = sign;
    } else {
        // Subnormal half: normalise it.
        exponent = 113;
        // Shifts until the implicit bit 0x400 appears, lowering the exponent each step: mantissa 1
        // shifts ten times, from 113 to 103, which is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        // The mask drops the leading bit, which is now implicit in the float.
        result = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(result);
}

std::uint16_t floatToHalf(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    // The rebiased exponent may fall below 1 or above 30; the branches below handle both cases.
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity stays infinity, and any NaN sets 0x200 so it cannot turn into infinity once its low
    // mantissa bits are dropped.
    if (((bits >> 23) & 0xFF) == 0xFF)
        return std::uint16_t(sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u));
    // The value is too large for a half, so it becomes a signed infinity.
    if (exponent >= 31)
        return std::uint16_t(sign | 0x7C00u);
    if (exponent <= 0) {
        // Magnitudes below 2^-25 are too small to round up to the smallest subnormal, so they
        // flush to signed zero.
        if (exponent < -10)
            return std::uint16_t(sign);
        // Restores the implicit leading 1 so the shift below yields the subnormal mantissa.
        mantissa |= 0x800000u;
        // For example, exponent 0 gives a shift of 14: the 13 bits dropped for normals plus one
        // for the subnormal scale.
        const int shift = 14 - exponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        // Rounds to nearest, with ties going to the even result.
        if (rest > halfway || (rest == halfway && (half & 1u)))
            ++half;
        return std::uint16_t(sign | half);
    }
    // The exponent lies in 1..30 here, and the top 10 of 23 mantissa bits are kept.
    std::uint32_t half = sign | std::uint32_t(exponent) << 10 | mantissa >> 13;
    const std::uint32_t rest = mantissa & 0x1FFFu;
    // 0x1000 is the midpoint of the 13 dropped bits, so this rounds to nearest with ties to even.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half; // may carry into the exponent, which rounds up correctly
    return std::uint16_t(half);
}

float bfloat16ToFloat(std::uint16_t bits)
{
    // A bf16 is the top half of an f32, so the shift is exact.
    return std::bit_cast<float>(std::uint32_t(bits) << 16);
}

void dequantize(WeightType type, const std::uint8_t* source, std::size_t count, float* destination)
{
    // For quantized types, a count below 32 gives no blocks and writes nothing.
    const std::size_t blocks = count / valuesPerBlock(type);
    const std::size_t stride = bytesPerBlock(type);
    switch (type) {
    case WeightType::F32:
        // F32 is copied in host byte order, unlike the 16-bit types, which are read little-endian.
        std::memcpy(destination, source, count * sizeof(float));
        return;
    case WeightType::F16:
        for (std::size_t i = 0; i < count; ++i)
            destination[i] = halfToFloat(readU16(source + 2 * i));
        return;
    case WeightType::BF16:
        for (std::size_t i = 0; i < count; ++i)
            destination[i] = bfloat16ToFloat(readU16(source + 2 * i));
        return;
    case WeightType::Q8_0:
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint8_t* block = source + b * stride;
            const float scale = halfToFloat(readU16(block));
            for (std::size_t j = 0; j < kBlock; ++j)
                destination[b * kBlock + j] = float(static_cast<std::int8_t>(block[2 + j])) * scale;
        }
        return;
    case WeightType::Q4_0:
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint8_t* block = source + b * stride;
            const float scale = halfToFloat(readU16(block));
            // An offset of -8 * scale maps nibbles 0..15 onto -8..7 times the scale.
            unpackNibbleBlock(block + 2, 0, false, scale, -8.0f * scale, destination + b * kBlock);
        }
        return;
    case WeightType::Q4_1:
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint8_t* block = source + b * stride;
            // The scale is at byte 0 and the f16 offset at byte 2; the nibbles start at byte 4.
            unpackNibbleBlock(block + 4, 0, false, halfToFloat(readU16(block)),
                halfToFloat(readU16(block + 2)), destination + b * kBlock);
        }
        return;
    case WeightType::Q5_0:
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint8_t* block = source + b * stride;
            const float scale = halfToFloat(readU16(block));
            // The fifth bits sit at bytes 2..5; an offset of -16 * scale maps 0..31 onto -16..15
            // times the scale.
            unpackNibbleBlock(
                block + 6, readU32(block + 2), true, scale, -16.0f * scale, destination + b * kBlock);
        }
        return;
    case WeightType::Q5_1:
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint8_t* block = source + b * stride;
            // The scale is at byte 0, the offset at 2 and the fifth bits at 4..7; the nibbles
            // start at byte 8.
            unpackNibbleBlock(block + 8, readU32(block + 4), true, halfToFloat(readU16(block)),
                halfToFloat(readU16(block + 2)), destination + b * kBlock);
        }
        return;
    }
}

} // namespace asr
