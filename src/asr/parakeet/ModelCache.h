#pragma once
// Our own compact model file: named f32 tensors and byte blobs, each aligned to
// 64 bytes, with an index at the end. It is mapped read-only, so loading takes a
// fraction of a second and the weights are shared pages of the file.
//
// Layout (little-endian): "QVPRKT01", u64 index offset, the data blocks, then the
// index: u32 count, and per entry u32 name length, name, u32 kind (0 f32, 1 bytes, 2 f16),
// u32 rank, rank x i64 extents, u64 offset, u64 byte size.

#include "asr/core/MappedFile.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace parakeet {

struct CacheEntry {
    enum class Kind : std::uint32_t { Float32 = 0, Bytes = 1, Float16 = 2 };
    Kind kind = Kind::Float32;
    std::vector<std::int64_t> shape;
    std::span<const std::uint8_t> data;

    const float* floats() const { return reinterpret_cast<const float*>(data.data()); }
    const std::uint16_t* halves() const { return reinterpret_cast<const std::uint16_t*>(data.data()); }
    std::int64_t elementCount() const;
};

// Writes a cache file under a temporary name; finish() makes it appear whole.
class CacheWriter {
public:
    // Throws asr::ModelError when the file cannot be created.
    explicit CacheWriter(std::string path);
    ~CacheWriter();
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    void addFloats(
        const std::string& name, const std::vector<std::int64_t>& shape, std::span<const float> values);
    // Stores the values rounded to f16.
    void addHalves(
        const std::string& name, const std::vector<std::int64_t>& shape, std::span<const float> values);
    void addBytes(const std::string& name, std::span<const std::uint8_t> bytes);
    // Writes the index, flushes and renames into place. Without it nothing is left behind.
    void finish();

    std::string temporaryPath() const { return path_ + ".part"; }

private:
    struct Record {
        std::string name;
        CacheEntry::Kind kind;
        std::vector<std::int64_t> shape;
        std::uint64_t offset;
        std::uint64_t size;
    };
    void write(const void* data, std::size_t size);
    void align();

    std::string path_;
    std::FILE* file_ = nullptr;
    std::uint64_t position_ = 0;
    std::vector<Record> records_;
};

// A mapped cache file, index checked against the file's size.
class ModelCache {
public:
    // Throws asr::ModelError for a missing, truncated or foreign file.
    explicit ModelCache(const std::string& path);

    // The named entry; throws asr::ModelError when it is missing.
    const CacheEntry& entry(const std::string& name) const;
    bool contains(const std::string& name) const { return entries_.contains(name); }
    const std::map<std::string, CacheEntry>& entries() const { return entries_; }

    static constexpr char kMagic[9] = "QVPRKT01";

private:
    asr::MappedFile file_;
    std::map<std::string, CacheEntry> entries_;
};

} // namespace parakeet
