#pragma once
// The dimensions of a Parakeet TDT model, read from the .nemo's model_config.yaml.

#include <string>
#include <vector>

namespace parakeet {

struct ParakeetConfig {
    int sampleRate = 16000;
    int mels = 128;
    int fftSize = 512;
    int hop = 160;
    int window = 400;
    int modelDim = 1024;
    int heads = 8;
    int layers = 24;
    int feedForwardDim = 4096;
    int subsamplingChannels = 256;
    int convKernel = 9;
    int predictionDim = 640;
    int predictionLayers = 2;
    int jointDim = 640;
    int vocabulary = 8192; // tokens; the blank is id `vocabulary`
    std::vector<int> durations = {0, 1, 2, 3, 4};
    int maxSymbolsPerFrame = 10;

    int headDim() const { return modelDim / heads; }
    int blank() const { return vocabulary; }
    int subsampledMels() const { return (((mels - 1) / 2 + 1 - 1) / 2 + 1 - 1) / 2 + 1; }

    // Throws asr::ModelError when the text is not a Parakeet TDT config this
    // engine can run (another architecture, missing or nonsensical values).
    static ParakeetConfig fromYaml(const std::string& text);
};

} // namespace parakeet
