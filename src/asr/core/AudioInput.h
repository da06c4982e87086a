#pragma once

#include <string>
#include <vector>

namespace asr {

// Reads any audio file libsndfile reads (any rate, channel count, int or float
// samples) and returns it as 16 kHz mono float samples (channels averaged,
// resampled with libsoxr). Throws AudioError for a file that is missing,
// unreadable or not audio. An empty file gives an empty vector.
std::vector<float> loadAudio16kMono(const std::string& path);

} // namespace asr
