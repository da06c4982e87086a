#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace asr {

// A whole file mapped read-only into memory. Model loaders parse it through a
// ByteReader, which checks every read against the mapped size.
class MappedFile {
public:
    // Throws ModelError when the file cannot be opened or mapped.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    void release() noexcept;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace asr
