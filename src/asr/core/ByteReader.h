#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace asr {

// Little-endian reads over a byte span. Every read is checked against the end
// first; a read past it throws ModelError("model file is damaged: ...").
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes)
        : bytes_(bytes)
    {
    }

    std::uint32_t u32(std::string_view what);
    std::int32_t i32(std::string_view what);
    // A view of the next `count` bytes.
    std::span<const std::uint8_t> take(std::size_t count, std::string_view what);

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    bool atEnd() const { return offset_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// Throws ModelError("model file is damaged: " + why).
[[noreturn]] void throwDamaged(const std::string& why);

} // namespace asr
