#pragma once
// PyTorch's checkpoint index (data.pkl) read by a small pickle machine that knows
// only the opcodes and globals a state dict uses. Anything else is refused with
// a clear error: a checkpoint is data, never code to run.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace parakeet {

enum class StorageType { Float32, Float16, BFloat16, Int64 };

std::size_t elementSize(StorageType type);

// One entry of the state dict: a strided view into a storage of the archive.
struct CheckpointTensor {
    std::string name;
    std::string storageKey; // the archive entry data/<storageKey>
    StorageType type = StorageType::Float32;
    std::int64_t storageElements = 0;
    std::int64_t offset = 0; // in elements
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> stride;

    std::int64_t elementCount() const;
    // True when the tensor covers its elements in row-major order without gaps.
    bool isContiguous() const;
};

// Throws asr::ModelError("model file is damaged: ...") for malformed input and
// asr::ModelError("unsupported checkpoint: ...") for anything outside the subset.
std::vector<CheckpointTensor> readCheckpointIndex(std::span<const std::uint8_t> pickle);

} // namespace parakeet
