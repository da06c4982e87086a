#pragma once
// Hugging Face's safetensors files, read in place: an 8-byte little-endian header
// length, a JSON header naming every tensor's dtype, shape and byte range, then the
// tensor bytes. Every entry is checked against the file before anything is used.

#include "asr/core/MappedFile.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qwen3 {

enum class TensorType { Bool, U8, I8, F8E5M2, F8E4M3, I16, U16, F16, BF16, I32, U32, F32, F64, I64, U64 };

std::string tensorTypeName(TensorType type);

// One tensor inside a mapped file.
struct TensorView {
    TensorType type = TensorType::F32;
    std::vector<std::int64_t> shape;
    std::span<const std::uint8_t> bytes;

    std::int64_t elements() const;
};

// The header of a whole safetensors file's bytes, with views into those bytes.
struct SafeTensorsIndex {
    std::map<std::string, TensorView> tensors;
    std::map<std::string, std::string> metadata;

    // Largest JSON header accepted (the format's own limit).
    static constexpr std::uint64_t maxHeaderBytes = 100'000'000;

    // Throws asr::ModelError ("model file is damaged: ...") unless every header entry
    // has a known dtype, a shape whose element count times the dtype size equals its
    // byte range, an offset aligned to its element size, and the ranges tile the data
    // area exactly (no gaps, no overlaps, nothing past the end).
    static SafeTensorsIndex parse(std::span<const std::uint8_t> file);
};

// One .safetensors file, mapped read-only and checked whole when opened.
class SafeTensorsFile {
public:
    explicit SafeTensorsFile(const std::string& path);

    const std::map<std::string, TensorView>& tensors() const { return index_.tensors; }
    const std::map<std::string, std::string>& metadata() const { return index_.metadata; }

private:
    asr::MappedFile file_;
    SafeTensorsIndex index_;
};

// A model's weights: `model.safetensors`, or the shards that
// `model.safetensors.index.json` lists (every mapped tensor must be in the shard
// the index names, and every shard tensor must be in the index).
class SafeTensorsModel {
public:
    explicit SafeTensorsModel(const std::string& folder);

    // The tensor, or nullptr.
    const TensorView* find(const std::string& name) const;
    // The tensor with this dtype and shape; anything else is a ModelError naming it.
    const TensorView& require(
        const std::string& name, TensorType type, const std::vector<std::int64_t>& shape) const;
    std::size_t size() const { return index_.size(); }

private:
    std::vector<std::unique_ptr<SafeTensorsFile>> shards_;
    std::map<std::string, const TensorView*> index_;
};

} // namespace qwen3
