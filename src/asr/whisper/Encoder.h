#pragma once

#include "asr/whisper/WhisperWeights.h"

namespace whisper {

// The audio encoder: two convolutions, the positional table, pre-LN
// transformer blocks and a final norm. Holds its scratch buffers, so one
// instance serves one thread.
class Encoder {
public:
    explicit Encoder(const WhisperWeights& weights)
        : weights_(weights)
    {
    }

    // One window of log-mel frames [kWindowFrames, mels] -> [kAudioContext, state].
    const asr::Matrix& encode(const asr::Matrix& mel);

private:
    void block(const EncoderBlock& block);

    const WhisperWeights& weights_;
    asr::Matrix x_, normed_, qkv_, attended_, projected_, hidden_, convolved_;
    std::vector<float> scratch_;
};

} // namespace whisper
