#pragma once
// Decoding one 30 s window: the logit rules, greedy or sampled choice, and the
// temperature fallback with its quality thresholds.

#include "asr/whisper/Decoder.h"
#include "asr/whisper/Tokenizer.h"
#include "asr/whisper/WhisperModel.h"

#include <cstdint>
#include <span>
#include <vector>

namespace whisper {

struct DecodingSettings {
    std::vector<float> temperatures{0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    int maxTokens = 224;
    int samplingCandidates = 5; // top-k at temperatures above 0
    double compressionRatioThreshold = 2.4;
    double logProbThreshold = -1.0;
    double firstTokenLogProbThreshold = -1.5;
    double noSpeechThreshold = 0.6;
    std::uint32_t seed = 0x5eed;
};

struct WindowResult {
    std::vector<int> tokens; // the sampled tokens, without the prompt and the end token
    double sumLogProb = 0.0;
    double averageLogProb = 0.0;
    double firstTokenLogProb = 0.0;
    double noSpeechProb = 0.0;
    double compressionRatio = 0.0;
    float temperature = 0.0f;
    bool silent = false; // no speech: the caller skips the window
};

// Masks the logits that may not come next after `sampled` (the tokens after the
// prompt): control tokens always; timestamps in pairs, never decreasing; the
// first token a timestamp; a timestamp when their summed probability beats
// the best text token.
void applyLogitRules(std::vector<float>& logits, std::span<const int> sampled, const Tokenizer& tokenizer);

// UTF-8 bytes of the text over its zlib-compressed size.
double compressionRatio(const std::string& text);

// Decodes the decoder's current window from `prompt` at one temperature.
WindowResult decodeWindow(Decoder& decoder, std::span<const int> prompt, float temperature,
    const Tokenizer& tokenizer, const DecodingSettings& settings);

// Decodes at rising temperatures until a result passes the thresholds; marks
// the window silent when the no-speech probability is high and the average
// log-probability low. With `fallback` off only the first temperature runs.
WindowResult decodeWithFallback(Decoder& decoder, std::span<const int> prompt, bool fallback,
    const Tokenizer& tokenizer, const DecodingSettings& settings);

// The most likely language token after the start token, for the decoder's current window.
int detectLanguage(Decoder& decoder, const Tokenizer& tokenizer);

// Splits a window's tokens into segments at closed timestamp pairs (times offset
// by `offsetSeconds`; empty texts dropped) and returns how many of the window's
// `windowFrames` mel frames it consumed: up to the last closed pair, or all.
int splitSegments(const std::vector<int>& tokens, int windowFrames, double offsetSeconds,
    const Tokenizer& tokenizer, std::vector<Segment>& segments);

} // namespace whisper
