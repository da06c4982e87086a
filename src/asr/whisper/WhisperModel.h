#pragma once
// A loaded whisper.cpp-format model and its recognizer: the boundary between the
// Whisper inference (this folder, src/asr/core) and the engine that serves the
// program (TranscriptionEngine). Plain C++, no Qt.

#include "asr/core/Recognizer.h"

#include <memory>
#include <string>

namespace whisper {

using asr::Segment;
using asr::Timings;
using asr::TranscribeOptions;
using asr::TranscribeResult;

class WhisperModel : public asr::Recognizer {
public:
    // Reads and checks a ggml-<variant>.bin file. Throws asr::ModelError
    // ("model file is damaged: ...") for a truncated, corrupt or hostile file.
    static std::unique_ptr<WhisperModel> load(const std::string& path);

    virtual bool isMultilingual() const = 0;
};

} // namespace whisper
