#pragma once
// A loaded whisper.cpp-format model and its recognizer: the boundary between the
// Whisper inference (this folder, src/asr/core) and the engine that serves the
// program (TranscriptionEngine). Plain C++, no Qt.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace whisper {

struct TranscribeOptions {
    // Language code ("en", "de", ...); none = detect from the audio.
    std::optional<std::string> language;
    // Worker threads for the kernels; 0 = the machine's cores.
    int threads = 0;
    // Retry at higher temperatures when a window fails the quality thresholds.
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
    std::string language; // the language used or detected
    Timings timings;
};

class WhisperModel {
public:
    virtual ~WhisperModel() = default;

    // Reads and checks a ggml-<variant>.bin file. Throws asr::ModelError
    // ("model file is damaged: ...") for a truncated, corrupt or hostile file.
    static std::unique_ptr<WhisperModel> load(const std::string& path);

    // 16 kHz mono samples in -1..1, any length (windows of 30 s are sought through).
    // Thread-safe for one call at a time per model.
    virtual TranscribeResult transcribe(
        std::span<const float> samples, const TranscribeOptions& options) const = 0;

    // Identifying facts for logs and tools.
    virtual std::string description() const = 0;
    virtual bool isMultilingual() const = 0;
};

} // namespace whisper
