#pragma once
// A Whisper model's weights, unpacked from the ggml file into what the kernels
// use, every shape checked against the header: floats for the encoder's and the
// cross-attention's matrix products; the decoder's per-token weights stay f16
// when the file has them so (each decoding step reads them all).

#include "asr/core/Matrix.h"
#include "asr/whisper/GgmlFile.h"

#include <vector>

namespace whisper {

// Encoder positions per 30 s window; the mel window is twice as long.
constexpr int kAudioContext = 1500;
constexpr int kWindowFrames = 2 * kAudioContext;

// The query, key and value projections as one [3 * width, width] layer (one
// product instead of three; the key has no bias, its part is zero) and the output.
struct AttentionWeights {
    asr::Linear projections;
    asr::Linear out;
};

struct EncoderBlock {
    asr::Norm attentionNorm;
    AttentionWeights attention;
    asr::Norm mlpNorm;
    asr::Linear mlpUp;
    asr::Linear mlpDown;
};

struct DecoderBlock {
    asr::Norm attentionNorm;
    AttentionWeights attention;
    asr::Norm crossAttentionNorm;
    AttentionWeights crossAttention;
    asr::Norm mlpNorm;
    asr::Linear mlpUp;
    asr::Linear mlpDown;
};

struct WhisperWeights {
    Hyperparameters hparams;
    asr::Linear conv1; // [state, mels * 3]
    asr::Linear conv2; // [state, state * 3]
    asr::Matrix encoderPositions; // [audioContext, state]
    std::vector<EncoderBlock> encoderBlocks;
    asr::Norm encoderNorm;
    asr::Linear tokenEmbedding; // [vocabulary, textState], also the output projection
    asr::Matrix decoderPositions; // [textContext, textState]
    std::vector<DecoderBlock> decoderBlocks;
    asr::Norm decoderNorm;
};

// Throws asr::ModelError when a tensor is missing or has the wrong shape.
WhisperWeights loadWeights(const GgmlFile& file);

} // namespace whisper
