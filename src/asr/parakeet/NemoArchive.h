#pragma once
// Reads NVIDIA's .nemo archive in one pass: a tar (optionally gzip-compressed)
// holding the YAML config, the SentencePiece tokenizer and the PyTorch zip
// checkpoint. The checkpoint is read straight out of the tar, one storage at a
// time, so a 2.4 GB model never sits in memory whole.

#include "PickleReader.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace parakeet {

struct NemoContents {
    std::string configYaml;
    std::string tokenizerModel; // the SentencePiece model's serialized bytes
};

// Called once per tensor of the state dict, with the tensor's own bytes
// (contiguous, little-endian, its element type).
using TensorSink = std::function<void(const CheckpointTensor& tensor, std::span<const std::uint8_t> data)>;

// Throws asr::ModelError for an unreadable, truncated or incomplete archive.
NemoContents readNemoArchive(const std::string& path, const TensorSink& sink);

} // namespace parakeet
