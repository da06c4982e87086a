#pragma once
// PyTorch's zip checkpoint (torch.save), read the way the zip format is defined:
// from the central directory at its end, which holds every entry's exact size and
// offset. PyTorch writes its local headers with sizes 0 and the real ones in data
// descriptors after the data, so the local headers alone cannot be trusted.
// Entries are only ever viewed in place, never copied.

#include "PickleReader.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace parakeet {

// Called once per tensor of the state dict, with the tensor's own bytes
// (contiguous, little-endian, its element type).
using TensorSink = std::function<void(const CheckpointTensor& tensor, std::span<const std::uint8_t> data)>;

struct ZipEntry {
    std::string name;
    std::uint64_t dataOffset = 0; // from the start of the zip
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

class CheckpointZip {
public:
    // `bytes` is the whole zip. Throws asr::ModelError for a damaged or compressed archive.
    explicit CheckpointZip(std::span<const std::uint8_t> bytes);

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The entry whose name ends in "/" + `path` (the folder in front is the file's
    // stem when saved, "archive" when saved to a buffer); null when missing.
    const ZipEntry* find(const std::string& path) const;
    // The entry's bytes, checked against its CRC-32.
    std::span<const std::uint8_t> data(const ZipEntry& entry) const;

private:
    std::span<const std::uint8_t> bytes_;
    std::vector<ZipEntry> entries_;
};

// Reads the state dict of the checkpoint in `zip` and hands each tensor to `sink`,
// in the order the index lists them. Throws asr::ModelError.
void readCheckpoint(std::span<const std::uint8_t> zip, const TensorSink& sink);

} // namespace parakeet
