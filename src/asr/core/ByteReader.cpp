/*
 * Reads little-endian values over a byte span with bounds checks. take is the one place that
 * checks and advances the offset, and u32 and i32 build on it. A short read therefore throws
 * ModelError before any byte is used.
 */
#include "asr/core/ByteReader.h"

#include "asr/core/Errors.h"

#include <cstring>

namespace asr {

void throwDamaged(const std::string& why)
{
    throw ModelError("model file is damaged: " + why);
}

std::span<const std::uint8_t> ByteReader::take(std::size_t count, std::string_view what)
{
    if (count > remaining())
        throwDamaged("it ends inside " + std::string(what) + " (offset " + std::to_string(offset_) + ", "
            + std::to_string(count) + " bytes needed, " + std::to_string(remaining()) + " left)");
    const auto view = bytes_.subspan(offset_, count);
    offset_ += count;
    return view;
}

std::uint32_t ByteReader::u32(std::string_view what)
{
    const auto raw = take(4, what);
    return std::uint32_t(raw[0]) | std::uint32_t(raw[1]) << 8 | std::uint32_t(raw[2]) << 16
        | std::uint32_t(raw[3]) << 24;
}

std::int32_t ByteReader::i32(std::string_view what)
{
    const std::uint32_t bits = u32(what);
    std::int32_t value;
    // memcpy reinterprets the bits rather than converting the value, so 0xFFFFFFFF reads as -1.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace asr
