#pragma once
// Reads NVIDIA's .nemo archive: a tar holding the YAML config, the SentencePiece
// tokenizer and the PyTorch zip checkpoint. NeMo writes plain tars; the checkpoint
// is then read in place, inside the mapped archive. Older releases were
// gzip-compressed; their checkpoint is unpacked to a temporary file first and read
// the same way. A 2.4 GB model never sits in memory whole.

#include "CheckpointZip.h"

#include <string>

namespace parakeet {

struct NemoContents {
    std::string configYaml;
    std::string tokenizerModel; // the SentencePiece model's serialized bytes
};

// `scratchFolder` takes the unpacked checkpoint of a compressed archive while it is
// read; nothing is left there afterwards. Throws asr::ModelError for an unreadable,
// truncated or incomplete archive.
NemoContents readNemoArchive(
    const std::string& path, const std::string& scratchFolder, const TensorSink& sink);

} // namespace parakeet
