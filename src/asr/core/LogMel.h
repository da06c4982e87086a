#pragma once

#include "asr/core/Matrix.h"

#include <span>
#include <vector>

namespace asr {

// Whisper's log-mel front end: periodic Hann window of `windowSize`, hop
// `hop`, centred STFT with reflect padding (the last frame dropped), power
// spectrum times the mel filters, log10 floored at 1e-10, clamped to the
// maximum minus 8, then (x + 4) / 4.
struct LogMelSettings {
    int windowSize = 400; // also the FFT size
    int hop = 160;
    int mels = 80;
    std::vector<float> filters; // [mels, windowSize / 2 + 1], row-major
};

// `samples` followed by `trailingZeros` zero samples -> [frames, mels], one row per
// frame, frames = (samples + trailingZeros) / hop. The maximum for the clamp is
// taken over all frames.
Matrix logMelSpectrogram(
    std::span<const float> samples, std::size_t trailingZeros, const LogMelSettings& settings);

} // namespace asr
