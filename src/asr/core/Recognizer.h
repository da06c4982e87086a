#pragma once
// What every speech model family offers: samples in, text with its segments and
// tokens out. The engines and the command-line tool hold a model only through this
// interface. Plain C++, no Qt.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace asr {

struct TranscribeOptions {
    // Language code ("en", "de", ...); none = detect from the audio (a model that
    // cannot tell languages apart ignores it).
    std::optional<std::string> language;
    // Worker threads for the kernels; 0 = the machine's cores.
    int threads = 0;
    // Retry at higher temperatures when a window fails the quality thresholds
    // (models that decode only greedily ignore it).
    bool temperatureFallback = true;
};

struct Segment {
    double start = 0.0; // seconds
    double end = 0.0;
    std::string text;
    std::vector<int> tokens;
};

struct Timings {
    double melSeconds = 0.0;
    double encoderSeconds = 0.0;
    double decoderSeconds = 0.0;
    int windows = 0;
};

struct TranscribeResult {
    std::vector<Segment> segments;
    std::string text; // the segments' texts joined with one space, not yet cleaned
    std::string language; // the language used or detected, when the model knows it
    Timings timings;
};

class Recognizer {
public:
    virtual ~Recognizer() = default;

    // 16 kHz mono samples in -1..1, any length. Thread-safe for one call at a time per model.
    virtual TranscribeResult transcribe(
        std::span<const float> samples, const TranscribeOptions& options) const = 0;

    // Identifying facts for logs and tools.
    virtual std::string description() const = 0;
};

} // namespace asr
