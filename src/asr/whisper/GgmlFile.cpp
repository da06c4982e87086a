/*
 * Reads a whisper.cpp ggml model file from a memory mapping in one pass: magic number, eleven
 * header integers, mel filter bank, vocabulary, then tensor records up to the end of the file.
 * Each size is range-checked before it is used, and any inconsistency throws. Tensor data stays as
 * spans into the mapping, so it is valid only while the GgmlFile lives. Tensors are indexed by
 * name, and duplicate names are rejected.
 */
#include "asr/whisper/GgmlFile.h"

#include "asr/core/ByteReader.h"
#include "asr/core/Errors.h"

#include <cstring>
#include <limits>

namespace whisper {

using asr::throwDamaged;

namespace {

// Bounds that no real Whisper model comes near; anything larger is a damaged file.
constexpr int kMaxState = 1 << 14;
constexpr int kMaxLayers = 256;
constexpr int kMaxContext = 1 << 16;
// Room for the longest start sequence and a token after it.
constexpr int kMinTextContext = 4;
constexpr int kMaxMels = 512;
constexpr int kMaxTokenBytes = 1 << 12;
constexpr int kMaxNameBytes = 1 << 10;
constexpr int kMaxDims = 4;

// Both bounds are inclusive: requireRange(4, 4, 65536, ...) passes and a value of 3 throws. The
// message carries the value and the range.
void requireRange(int value, int low, int high, const char* what)
{
    if (value < low || value > high)
        throwDamaged(std::string(what) + " is " + std::to_string(value) + ", expected " + std::to_string(low)
            + " to " + std::to_string(high));
}

Hyperparameters readHyperparameters(asr::ByteReader& reader)
{
    Hyperparameters h;
    // All eleven fields are read in file order first, and checked only afterwards.
    h.vocabularySize = reader.i32("the header");
    h.audioContext = reader.i32("the header");
    h.audioState = reader.i32("the header");
    h.audioHeads = reader.i32("the header");
    h.audioLayers = reader.i32("the header");
    h.textContext = reader.i32("the header");
    h.textState = reader.i32("the header");
    h.textHeads = reader.i32("the header");
    h.textLayers = reader.i32("the header");
    h.mels = reader.i32("the header");
    h.fileType = reader.i32("the header");
    requireRange(h.vocabularySize, 1, 1 << 20, "n_vocab");
    requireRange(h.audioContext, 1, kMaxContext, "n_audio_ctx");
    requireRange(h.audioState, 1, kMaxState, "n_audio_state");
    // Head counts are bounded by the width and must divide it exactly, so each head gets width /
    // heads columns.
    requireRange(h.audioHeads, 1, h.audioState, "n_audio_head");
    requireRange(h.audioLayers, 1, kMaxLayers, "n_audio_layer");
    requireRange(h.textContext, kMinTextContext, kMaxContext, "n_text_ctx");
    requireRange(h.textState, 1, kMaxState, "n_text_state");
    requireRange(h.textHeads, 1, h.textState, "n_text_head");
    requireRange(h.textLayers, 1, kMaxLayers, "n_text_layer");
    requireRange(h.mels, 1, kMaxMels, "n_mels");
    if (h.audioState % h.audioHeads != 0 || h.textState % h.textHeads != 0)
        throwDamaged("the attention heads do not divide the model width");
    return h;
}

} // namespace

std::size_t GgmlTensor::elementCount() const
{
    // Returns the product of the extents; an empty shape gives 1.
    std::size_t count = 1;
    for (int extent : shape)
        count *= std::size_t(extent);
    return count;
}

GgmlFile::GgmlFile(const std::string& path)
    : file_(path)
{
    parse();
}

const GgmlTensor& GgmlFile::tensor(const std::string& name) const
{
    const auto found = tensors_.find(name);
    if (found == tensors_.end())
        throwDamaged("tensor '" + name + "' is missing");
    return found->second;
}

void GgmlFile::parse()
{
    asr::ByteReader reader(file_.bytes());
    // A file shorter than four bytes gets the same wrong-magic error as any other foreign file.
    if (reader.remaining() < 4 || reader.u32("the magic number") != kMagic)
        throw asr::ModelError("not a whisper.cpp ggml model file (wrong magic number)");
    hparams_ = readHyperparameters(reader);

    const int filterMels = reader.i32("the mel filters");
    const int filterBins = reader.i32("the mel filters");
    // The filter bank must match the header's mel count and the fixed 201 FFT bins, which fixes
    // the byte size taken next.
    if (filterMels != hparams_.mels || filterBins != kFftBins)
        throwDamaged("mel filters are " + std::to_string(filterMels) + " x " + std::to_string(filterBins)
            + ", expected " + std::to_string(hparams_.mels) + " x " + std::to_string(kFftBins));
    const auto filterBytes
        = reader.take(std::size_t(filterMels) * kFftBins * sizeof(float), "the mel filters");
    melFilters_.resize(std::size_t(filterMels) * kFftBins);
    std::memcpy(melFilters_.data(), filterBytes.data(), filterBytes.size());

    const int tokenCount = reader.i32("the vocabulary");
    // The vocabulary may list fewer entries than n_vocab, but never more.
    requireRange(tokenCount, 1, hparams_.vocabularySize, "the vocabulary's entry count");
    vocabulary_.reserve(std::size_t(tokenCount));
    for (int i = 0; i < tokenCount; ++i) {
        const std::uint32_t length = reader.u32("the vocabulary");
        if (length > kMaxTokenBytes)
            throwDamaged(
                "vocabulary entry " + std::to_string(i) + " is " + std::to_string(length) + " bytes long");
        const auto text = reader.take(length, "the vocabulary");
        vocabulary_.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
    }

    // Tensor records fill the rest of the file. Each one holds dims, name length, type code, the
    // extents, the name and the data.
    while (!reader.atEnd()) {
        GgmlTensor tensor;
        const int dims = reader.i32("a tensor header");
        const int nameLength = reader.i32("a tensor header");
        const int typeCode = reader.i32("a tensor header");
        requireRange(dims, 1, kMaxDims, "a tensor's dimension count");
        requireRange(nameLength, 1, kMaxNameBytes, "a tensor's name length");
        const auto type = asr::weightTypeFromGgml(typeCode);
        if (!type)
            throwDamaged("a tensor has the unknown type " + std::to_string(typeCode));
        tensor.type = *type;
        tensor.shape.resize(std::size_t(dims));
        std::size_t count = 1;
        for (int d = 0; d < dims; ++d) {
            const int extent = reader.i32("a tensor header");
            requireRange(extent, 1, 1 << 24, "a tensor extent");
            // Keeps the running element count at or below a sixteenth of the size_t range, leaving
            // room for the byte size computed from it.
            if (count > std::numeric_limits<std::size_t>::max() / 16 / std::size_t(extent))
                throwDamaged("a tensor is too large");
            count *= std::size_t(extent);
            // Extents arrive innermost first, so writing from the back stores the shape outermost
            // first: file extents 4, 6 become shape {6, 4}.
            tensor.shape[std::size_t(dims - 1 - d)] = extent; // stored innermost first
        }
        const auto name = reader.take(std::size_t(nameLength), "a tensor name");
        tensor.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
        // The innermost extent must be a whole number of quantization blocks.
        if (std::size_t(tensor.shape.back()) % asr::valuesPerBlock(tensor.type) != 0)
            throwDamaged("tensor '" + tensor.name + "' has rows that do not fill whole quantization blocks");
        tensor.data
            = reader.take(asr::storedBytes(tensor.type, count), "the data of tensor '" + tensor.name + "'");
        if (tensors_.contains(tensor.name))
            throwDamaged("tensor '" + tensor.name + "' appears twice");
        // The key is copied from the name before the tensor is moved into the map.
        std::string key = tensor.name;
        tensors_.emplace(std::move(key), std::move(tensor));
    }
}

} // namespace whisper
