#pragma once
// A Parakeet TDT model mapped from our cache: the front end, the FastConformer
// encoder, the LSTM prediction network, the joint and greedy TDT decoding.
// Weights are read in place from the mapped file; a model is immutable after
// load and one transcription may run on it at a time per thread.

#include "Matrix.h"
#include "ModelCache.h"
#include "ParakeetConfig.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace parakeet {

// A weight matrix [rows, cols] in the mapped file (PyTorch's [out, in]), either
// f32 (`data`) or f16 (`half`, widened right before each product).
struct WeightView {
    const float* data = nullptr;
    const std::uint16_t* half = nullptr;
    int rows = 0;
    int cols = 0;
};

// How the converter stores the large matrices of the encoder layers, the LSTM and
// the joint: f16 halves their memory (the engine's choice); f32 keeps them exactly
// as the checkpoint has them.
enum class WeightPrecision { Half, Float };

struct ConformerLayerWeights {
    asr::Norm feedForward1Norm, attentionNorm, convNorm, feedForward2Norm, outNorm;
    WeightView feedForward1Up, feedForward1Down, feedForward2Up, feedForward2Down;
    WeightView query, key, value, output, position;
    const float* positionBiasU = nullptr; // [heads, headDim]
    const float* positionBiasV = nullptr;
    WeightView pointwise1; // [2d, d]
    const float* depthwise = nullptr; // [d, kernel]
    std::vector<float> batchNormScale, batchNormShift; // folded running statistics
    WeightView pointwise2; // [d, d]
};

struct SubsamplingWeights {
    const float* conv0 = nullptr; // [channels, 9]
    const float* conv0Bias = nullptr;
    const float* depthwise[2] = {}; // [channels, 9]
    const float* depthwiseBias[2] = {};
    WeightView pointwise[2]; // [channels, channels]
    const float* pointwiseBias[2] = {};
    WeightView out; // [d, channels * subsampled mels]
    const float* outBias = nullptr;
};

struct LstmLayerWeights {
    WeightView input; // [4h, in], gates i, f, g, o
    WeightView recurrent; // [4h, h]
    std::vector<float> bias; // both bias vectors summed
};

struct DecoderWeights {
    WeightView embedding; // [vocabulary + 1, predictionDim], blank last
    std::vector<LstmLayerWeights> lstm;
    WeightView jointEncoder, jointPrediction, jointOutput;
    const float *jointEncoderBias = nullptr, *jointPredictionBias = nullptr, *jointOutputBias = nullptr;
};

// One emitted token of greedy TDT decoding.
struct TdtToken {
    int token = 0;
    int frame = 0; // encoder frame it was emitted on
    int duration = 0; // frames advanced after it
    float probability = 1.0f; // the token's share of the joint's softmax over the tokens and blank
};

// What the joint says at one step: the best token (blank included) and the best duration.
struct TdtStep {
    int token = 0;
    int duration = 0;
    float probability = 1.0f;
};

// The greedy TDT walk over `frames` encoder frames: `step(frame)` asks the joint
// with the current prediction state; `emit(token, frame, duration)` advances it.
// Separate from the networks so its rules can be tested on their own.
void greedyTdtWalk(int frames, int blank, int maxSymbolsPerFrame,
    const std::function<TdtStep(int frame)>& step, const std::function<void(const TdtToken&)>& emit);

class ParakeetModel {
public:
    // Maps a cache file and checks every tensor against the config; throws asr::ModelError.
    static std::unique_ptr<ParakeetModel> load(const std::string& cachePath);
    ~ParakeetModel();

    const ParakeetConfig& config() const { return config_; }

    // Normalised log-mel features of the valid frames, [frames, mels].
    asr::Matrix features(std::span<const float> samples) const;
    // Subsampling ×8 of the features, [encoder frames, d].
    asr::Matrix subsample(const asr::Matrix& features) const;
    // One conformer block, in place.
    void conformerLayer(int layer, asr::Matrix& x) const;
    // The whole encoder over the features.
    asr::Matrix encode(const asr::Matrix& features) const;
    // Joint logits [tokens + blank + durations] for an encoder frame and a prediction output.
    std::vector<float> jointLogits(
        const asr::Matrix& encoded, int frame, std::span<const float> prediction) const;
    // The prediction network's output after feeding nothing but the start (blank).
    std::vector<float> initialPrediction() const;
    // Greedy TDT decoding of the encoder output.
    std::vector<TdtToken> decode(const asr::Matrix& encoded) const;
    std::string detokenize(const std::vector<TdtToken>& tokens) const;
    // The SentencePiece piece of a token ("▁" marks the start of a word).
    std::string piece(int token) const;
    // Seconds of audio per encoder frame (the hop times the subsampling, ×8).
    double secondsPerFrame() const { return config_.hop * 8.0 / config_.sampleRate; }
    // Features → encoder → decoding → text. Audio shorter than two feature frames gives "".
    std::string transcribe(std::span<const float> samples) const;

private:
    ParakeetModel(ModelCache cache, ParakeetConfig config);
    void bindWeights();

    ModelCache cache_;
    ParakeetConfig config_;
    const float* window_ = nullptr; // [400]
    const float* melFilters_ = nullptr; // [mels, fft/2 + 1]
    SubsamplingWeights subsampling_;
    std::vector<ConformerLayerWeights> layers_;
    DecoderWeights decoder_;
    std::unique_ptr<sentencepiece::SentencePieceProcessor> tokenizer_;
};

// Converts a .nemo archive into our cache at `cachePath` (written whole or not at
// all), checking the result loads. `progress` gets 0…1 as the checkpoint is read.
void convertNemoToCache(const std::string& nemoPath, const std::string& cachePath,
    const std::function<void(double)>& progress = {}, WeightPrecision precision = WeightPrecision::Half);

} // namespace parakeet
