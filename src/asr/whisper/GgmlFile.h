#pragma once
// The contents of a whisper.cpp ggml model file, checked and indexed; tensor
// data stays in the mapped file until the weights are built from it.

#include "asr/core/MappedFile.h"
#include "asr/core/WeightTypes.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace whisper {

struct Hyperparameters {
    int vocabularySize = 0;
    int audioContext = 0;
    int audioState = 0;
    int audioHeads = 0;
    int audioLayers = 0;
    int textContext = 0;
    int textState = 0;
    int textHeads = 0;
    int textLayers = 0;
    int mels = 0;
    int fileType = 0;
};

struct GgmlTensor {
    std::string name;
    asr::WeightType type = asr::WeightType::F32;
    std::vector<int> shape; // outermost first (PyTorch order)
    std::span<const std::uint8_t> data;

    std::size_t elementCount() const;
};

class GgmlFile {
public:
    // Maps and checks the file; throws asr::ModelError for anything unusable.
    explicit GgmlFile(const std::string& path);

    const Hyperparameters& hyperparameters() const { return hparams_; }
    const std::vector<float>& melFilters() const { return melFilters_; } // [mels, 201]
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    const std::map<std::string, GgmlTensor>& tensors() const { return tensors_; }
    // The named tensor; throws asr::ModelError when it is missing.
    const GgmlTensor& tensor(const std::string& name) const;

    static constexpr std::uint32_t kMagic = 0x67676d6c;
    static constexpr int kFftBins = 201;

private:
    void parse();

    asr::MappedFile file_;
    Hyperparameters hparams_;
    std::vector<float> melFilters_;
    std::vector<std::string> vocabulary_;
    std::map<std::string, GgmlTensor> tensors_;
};

} // namespace whisper
