/*
 * Loads a ggml model into a recognizer and transcribes audio in fixed 30 s windows. The
 * constructor builds the tokenizer, the unpacked weights and the mel settings from one parsed
 * file. transcribe computes one spectrogram for the whole input, then for each window runs the
 * encoder, detects the language once if none was given, decodes with fallback, and advances seek
 * by what the decoded segments cover. A mutex serializes transcribe calls, and a stopwatch splits
 * the elapsed time between the mel, encoder and decoder phases.
 */
#include "asr/whisper/WhisperRecognizer.h"

#include "asr/core/Errors.h"
#include "asr/core/Threads.h"
#include "asr/whisper/Encoder.h"

#include <algorithm>
#include <chrono>

namespace whisper {

namespace {

constexpr int kSampleRate = 16000;
// 160 samples at 16 kHz make one mel frame per 10 ms.
constexpr int kHop = 160;
// 3000 frames * 160 = 480000 samples, that is 30 s of audio.
constexpr int kWindowSamples = kWindowFrames * kHop;
constexpr double kSecondsPerFrame = double(kHop) / kSampleRate;

// Each lap returns the seconds since construction or since the previous lap, so consecutive laps
// split elapsed time into phases.
class Stopwatch {
public:
    double lap()
    {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return seconds;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

std::string fileTypeName(int fileType)
{
    // Only the remainder below 1000 picks the name, so 1001 reads as "f16". Codes without a case
    // read as "mixed".
    switch (fileType % 1000) {
    case 0:
        return "f32";
    case 1:
        return "f16";
    case 2:
        return "q4_0";
    case 3:
        return "q4_1";
    case 7:
        return "q8_0";
    case 8:
        return "q5_0";
    case 9:
        return "q5_1";
    default:
        return "mixed";
    }
}

} // namespace

std::unique_ptr<WhisperModel> WhisperModel::load(const std::string& path)
{
    const GgmlFile file(path);
    return std::make_unique<WhisperRecognizer>(file);
}

// Members initialize in declaration order, so the tokenizer's vocabulary checks run and can throw
// before any weights are unpacked.
WhisperRecognizer::WhisperRecognizer(const GgmlFile& file)
    : fileTypeName_(fileTypeName(file.hyperparameters().fileType))
    , tokenizer_(file.vocabulary(), file.hyperparameters().vocabularySize)
    , weights_(loadWeights(file))
{
    mel_.mels = file.hyperparameters().mels;
    mel_.filters = file.melFilters();
}

std::string WhisperRecognizer::description() const
{
    const Hyperparameters& h = weights_.hparams;
    return std::string(isMultilingual() ? "multilingual" : "English-only") + " Whisper, "
        + std::to_string(h.audioLayers) + "+" + std::to_string(h.textLayers) + " layers of "
        + std::to_string(h.audioState) + ", " + fileTypeName_;
}

std::vector<int> WhisperRecognizer::prompt(const std::optional<int>& languageToken) const
{
    const SpecialTokens& s = tokenizer_.special();
    if (!tokenizer_.isMultilingual())
        return {s.startOfTranscript};
    // Without a language token the first table entry, "en", is used.
    return {s.startOfTranscript, languageToken.value_or(s.firstLanguage), s.transcribe};
}

TranscribeResult WhisperRecognizer::transcribe(
    std::span<const float> samples, const TranscribeOptions& options) const
{
    // transcribe is const but shares decoding_ and the process-wide thread count, so concurrent
    // calls on one recognizer wait here.
    const std::lock_guard lock(running_);
    asr::setThreadCount(options.threads);
    TranscribeResult result;
    Stopwatch clock;

    std::optional<int> languageToken;
    // An empty language string means detect it, just like no language.
    if (tokenizer_.isMultilingual() && options.language && !options.language->empty()) {
        languageToken = tokenizer_.languageToken(*options.language);
        if (!languageToken)
            throw std::invalid_argument("unknown language code '" + *options.language + "'");
    }
    result.language = tokenizer_.isMultilingual() ? options.language.value_or("") : "en";

    // The copy below always reads a full 3000-row window starting at seek, so the spectrogram must
    // reach that far past the last content frame.
    const asr::Matrix mel = asr::logMelSpectrogram(samples, kWindowSamples, mel_);
    result.timings.melSeconds = clock.lap();
    // For example, 10 s = 160000 samples gives 1000 content frames, which fit in one window.
    const int contentFrames = int(samples.size() / kHop);

    Encoder encoder(weights_);
    Decoder decoder(weights_);
    asr::Matrix window(kWindowFrames, mel_.mels);
    int seek = 0;
    while (seek < contentFrames) {
        // Near the end only windowFrames rows are content. The window is still filled to its full
        // length from the spectrogram.
        const int windowFrames = std::min(kWindowFrames, contentFrames - seek);
        std::copy(mel.row(seek), mel.row(seek) + std::size_t(kWindowFrames) * std::size_t(mel_.mels),
            window.data());
        decoder.setAudio(encoder.encode(window));
        result.timings.encoderSeconds += clock.lap();
        ++result.timings.windows;

        // Detection runs once, on the first window, and its token is reused for every later
        // window.
        if (tokenizer_.isMultilingual() && !languageToken) {
            languageToken = detectLanguage(decoder, tokenizer_);
            result.language = tokenizer_.languageCode(*languageToken).value_or("");
        }
        const std::vector<int> start = prompt(languageToken);
        const WindowResult decoded
            = decodeWithFallback(decoder, start, options.temperatureFallback, tokenizer_, decoding_);
        // A silent window skips all its frames. Otherwise splitSegments returns how many frames
        // its timestamps consumed, and the segments are placed at seek * 0.01 s.
        if (decoded.silent)
            seek += windowFrames;
        else
            seek += splitSegments(
                decoded.tokens, windowFrames, seek * kSecondsPerFrame, tokenizer_, result.segments);
        result.timings.decoderSeconds += clock.lap();
    }

    // Segment texts are joined with single spaces, with none before the first.
    for (const Segment& segment : result.segments)
        result.text += (result.text.empty() ? "" : " ") + segment.text;
    return result;
}

} // namespace whisper
