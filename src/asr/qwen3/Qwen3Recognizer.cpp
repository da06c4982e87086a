/*
 * Loads a release folder into a recognizer and transcribes audio with it. Loading checks the
 * folder's files, config, preprocessor settings and tokenizer before the weights are mapped, and
 * the constructor then binds the encoder and decoder weights from the mapped tensors. A
 * transcription computes log-mel features with filters built once at load, encodes them, and
 * builds a chat prompt whose audio pad ids are replaced by encoder rows during prefill. It then
 * decodes greedily with a key-value cache sized for the prompt plus the new-token limit. The reply
 * is reduced to a transcript and returned as one segment covering all the audio.
 */
#include "asr/qwen3/Qwen3Recognizer.h"

#include "asr/core/Errors.h"
#include "asr/core/LogMel.h"
#include "asr/core/Threads.h"
#include "asr/qwen3/Qwen3Reply.h"
#include "asr/qwen3/WeightBinding.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace qwen3 {

namespace {

constexpr int kSampleRate = 16000;
// A 400-sample window with a 160-sample hop at 16 kHz gives 100 feature rows per second and 400 /
// 2 + 1 = 201 frequency bins, the width melFilters_ is built with.
constexpr int kFftSize = 400;
constexpr int kHop = 160;
// Fixed ids that open the prompt; promptIds appends the config's audio start id directly after
// them.
constexpr int kPromptHead[] = {kImStart, 8948, 198, kImEnd, 198, kImStart, 872, 198}; // + audio start
// Fixed ids that follow the audio end id; a forced language's encoded name and kAsrText come after
// these.
constexpr int kPromptTail[] = {kImEnd, 198, kImStart, 77091, 198}; // after audio end

// A key absent from the file passes. A key that is present must be an integer equal to the
// constant used here, because features() computes its frames from these constants and not from the
// file.
void checkPreprocessor(const std::filesystem::path& path, int melBins)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw asr::ModelError("the model folder has no readable preprocessor_config.json");
    nlohmann::json config;
    try {
        config = nlohmann::json::parse(stream);
    } catch (const nlohmann::json::exception& error) {
        throw asr::ModelError(std::string("preprocessor_config.json is not valid JSON: ") + error.what());
    }
    const auto expect = [&](const char* key, int value) {
        const auto found = config.find(key);
        if (found != config.end() && !(found->is_number_integer() && found->get<int>() == value))
            throw asr::ModelError(std::string("preprocessor_config.json does not fit this recognizer: ") + key
                + " must be " + std::to_string(value));
    };
    expect("feature_size", melBins);
    expect("sampling_rate", kSampleRate);
    expect("hop_length", kHop);
    expect("n_fft", kFftSize);
}

// Slaney scale: linear below 1 kHz at 3 mels per 200 Hz (1000 Hz -> 15), logarithmic above with 27
// mels per factor of 6.4; e.g. 8000 Hz -> 15 + ln 8 * 27 / ln 6.4 ≈ 15 + 30.25 = 45.25.
double hzToMel(double hz)
{
    return hz < 1000.0 ? 3.0 * hz / 200.0 : 15.0 + std::log(hz / 1000.0) * 27.0 / std::log(6.4);
}

// Inverse of hzToMel, switching branches at 15 mels, the image of 1000 Hz.
double melToHz(double mel)
{
    return mel < 15.0 ? 200.0 * mel / 3.0 : 1000.0 * std::exp(std::log(6.4) / 27.0 * (mel - 15.0));
}

} // namespace

std::vector<float> slaneyMelFilters(int mels, int fftSize, int rate)
{
    const int bins = fftSize / 2 + 1;
    // mels + 2 edges evenly spaced in mel from 0 to the Nyquist frequency; filter m rises from
    // edge m, peaks at edge m + 1 and falls to edge m + 2.
    std::vector<double> edges(std::size_t(mels) + 2);
    const double top = hzToMel(rate / 2.0);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(top * double(i) / double(mels + 1));
    std::vector<float> filters(std::size_t(mels) * std::size_t(bins));
    for (int m = 0; m < mels; ++m) {
        const double low = edges[std::size_t(m)], centre = edges[std::size_t(m) + 1],
                     high = edges[std::size_t(m) + 2];
        for (int b = 0; b < bins; ++b) {
            // Bin frequencies run linearly from 0 to rate / 2; at 16 kHz with 201 bins, each step
            // is 40 Hz.
            const double hz = double(b) * rate / 2.0 / double(bins - 1);
            const double rising = (hz - low) / (centre - low);
            const double falling = (high - hz) / (high - centre);
            // The triangle has height 1 at its centre and is clamped to 0 outside [low, high]; the
            // factor 2 / (high - low) gives each filter roughly unit area in Hz.
            filters[std::size_t(m) * std::size_t(bins) + std::size_t(b)]
                = float(std::max(0.0, std::min(rising, falling)) * 2.0 / (high - low));
        }
    }
    return filters;
}

std::unique_ptr<Qwen3Recognizer> Qwen3Recognizer::load(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path root(folder);
    // Every listed file must exist. A sharded checkpoint is accepted in place of model.safetensors
    // when its index file is present.
    for (const char* file : kReleaseFiles) {
        const bool sharded
            = std::string(file) == "model.safetensors" && fs::exists(root / "model.safetensors.index.json");
        if (!sharded && !fs::is_regular_file(root / file))
            throw asr::ModelError("the Qwen3-ASR model folder " + folder + " has no " + file);
    }
    Qwen3Config config = Qwen3Config::read((root / "config.json").string());
    checkPreprocessor(root / "preprocessor_config.json", config.audio.melBins);
    Qwen3Tokenizer tokenizer = Qwen3Tokenizer::load(folder);
    // The vocabulary size must exceed every tokenizer id and kAsrText, which promptIds may append,
    // so that every prompt id is below vocab_size.
    if (tokenizer.size() > config.text.vocabulary || kAsrText >= config.text.vocabulary)
        throw asr::ModelError("config.json does not fit this recognizer: vocab_size "
            + std::to_string(config.text.vocabulary) + " is smaller than the tokenizer's "
            + std::to_string(tokenizer.size()) + " tokens");
    // Weights are mapped only after every cheaper check has passed.
    auto tensors = std::make_unique<SafeTensorsModel>(folder);
    return std::unique_ptr<Qwen3Recognizer>(
        new Qwen3Recognizer(std::move(config), std::move(tokenizer), std::move(tensors)));
}

// encoder_ and decoder_ bind from *tensors_, so tensors_ must be declared, and therefore
// initialised, before them; it keeps the mapped file that the bound weights are read from in
// place.
Qwen3Recognizer::Qwen3Recognizer(
    Qwen3Config config, Qwen3Tokenizer tokenizer, std::unique_ptr<SafeTensorsModel> tensors)
    : config_(std::move(config))
    , tokenizer_(std::move(tokenizer))
    , tensors_(std::move(tensors))
    , encoder_(config_.audio, AudioEncoderWeights::bind(WeightBinding(*tensors_), config_.audio))
    , decoder_(config_.text, TextDecoderWeights::bind(WeightBinding(*tensors_), config_.text))
    , melFilters_(slaneyMelFilters(config_.audio.melBins, kFftSize, kSampleRate))
{
}

// One row per 160-sample hop, so one second of audio gives about 100 rows.
asr::Matrix Qwen3Recognizer::features(std::span<const float> samples) const
{
    asr::LogMelSettings settings;
    settings.windowSize = kFftSize;
    settings.hop = kHop;
    settings.mels = config_.audio.melBins;
    settings.filters = melFilters_;
    return asr::logMelSpectrogram(samples, 0, settings);
}

// Layout: kPromptHead, audio start, audioTokens pad ids, audio end, kPromptTail, then optionally
// "language <Name>" and kAsrText. For example, 50 audio rows without a language give 8 + 1 + 50 +
// 1 + 5 = 65 ids.
std::vector<int> Qwen3Recognizer::promptIds(
    int audioTokens, const std::optional<std::string>& forcedLanguage) const
{
    std::vector<int> ids(std::begin(kPromptHead), std::end(kPromptHead));
    ids.push_back(config_.audioStartTokenId);
    ids.insert(ids.end(), std::size_t(audioTokens), config_.audioTokenId);
    ids.push_back(config_.audioEndTokenId);
    ids.insert(ids.end(), std::begin(kPromptTail), std::end(kPromptTail));
    if (forcedLanguage) {
        const std::vector<int> language = tokenizer_.encode("language " + *forcedLanguage);
        ids.insert(ids.end(), language.begin(), language.end());
        ids.push_back(kAsrText);
    }
    return ids;
}

std::vector<float> Qwen3Recognizer::prefill(
    const asr::Matrix& audio, const std::vector<int>& prompt, asr::KvCache& cache) const
{
    // The k-th pad id in the prompt receives the k-th encoder row; pads beyond audio.rows get the
    // ordinary embedding. Each copy takes x.cols values, so encoder rows must have at least
    // text.hidden columns.
    asr::Matrix x(int(prompt.size()), config_.text.hidden);
    int audioRow = 0;
    for (int i = 0; i < x.rows; ++i) {
        if (prompt[std::size_t(i)] == config_.audioTokenId && audioRow < audio.rows)
            std::copy_n(audio.row(audioRow++), x.cols, x.row(i));
        else
            decoder_.embed(prompt[std::size_t(i)], x.row(i));
    }
    // One forward pass over the whole prompt fills the cache and returns the logits of the last
    // position.
    return decoder_.forward(x, cache);
}

std::vector<int> Qwen3Recognizer::generate(
    const asr::Matrix& audio, const std::optional<std::string>& forcedLanguage, int maxNewTokens) const
{
    const std::vector<int> prompt = promptIds(audio.rows, forcedLanguage);
    // The cache holds prompt plus maxNewTokens positions. The last token is never fed back, so at
    // most maxNewTokens - 1 of these extra positions are used.
    asr::KvCache cache = decoder_.emptyCache(int(prompt.size()) + maxNewTokens);
    std::vector<float> logits = prefill(audio, prompt, cache);
    std::vector<int> tokens;
    asr::Matrix next(1, config_.text.hidden);
    // A maxNewTokens of zero or less returns no tokens.
    while (int(tokens.size()) < maxNewTokens) {
        // Greedy choice: the index of the largest logit, the first one on ties.
        const int token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        tokens.push_back(token);
        // The stop token is kept in the output. Stopping at the limit here skips a forward pass
        // whose logits would go unused.
        if (token == kImEnd || token == kEndOfText || int(tokens.size()) == maxNewTokens)
            break;
        decoder_.embed(token, next.row(0));
        logits = decoder_.forward(next, cache);
    }
    return tokens;
}

std::string Qwen3Recognizer::transcribe(
    std::span<const float> samples, const std::optional<std::string>& languageCode, int maxNewTokens) const
{
    return recognize(samples, languageCode, maxNewTokens).text;
}

asr::TranscribeResult Qwen3Recognizer::transcribe(
    std::span<const float> samples, const asr::TranscribeOptions& options) const
{
    // Applies the caller's thread count, then transcribes with the fixed kMaxNewTokens cap.
    asr::setThreadCount(options.threads);
    return recognize(samples, options.language, kMaxNewTokens);
}

std::string Qwen3Recognizer::description() const
{
    return "Qwen3-ASR, " + std::to_string(config_.audio.layers) + " audio and "
        + std::to_string(config_.text.layers) + " text layers";
}

asr::TranscribeResult Qwen3Recognizer::recognize(
    std::span<const float> samples, const std::optional<std::string>& languageCode, int maxNewTokens) const
{
    using Clock = std::chrono::steady_clock;
    const auto seconds
        = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    asr::TranscribeResult result;
    auto start = Clock::now();
    const asr::Matrix mel = features(samples);
    result.timings.melSeconds = seconds(start);
    // With no feature rows, the result is empty except for the mel timing.
    if (mel.rows == 0)
        return result;
    // An unknown code, or a name the config does not list, drops the forcing, and the model then
    // names the language itself. An empty supported list accepts every known name.
    std::optional<std::string> forced = languageCode ? languageName(*languageCode) : std::nullopt;
    if (forced && !config_.supportedLanguages.empty()
        && std::find(config_.supportedLanguages.begin(), config_.supportedLanguages.end(), *forced)
            == config_.supportedLanguages.end())
        forced.reset();
    // result.language is set only while forcing holds, and it holds the caller's code, not the
    // name.
    if (forced)
        result.language = *languageCode;
    start = Clock::now();
    const asr::Matrix audio = encoder_.encode(mel);
    result.timings.encoderSeconds = seconds(start);
    start = Clock::now();
    std::vector<int> tokens = generate(audio, forced, maxNewTokens);
    // The stop token is still in the decoded ids here; the reply is parsed differently depending
    // on whether a language was forced.
    result.text = transcriptFromReply(tokenizer_.decode(tokens), forced.has_value());
    result.timings.decoderSeconds = seconds(start);
    result.timings.windows = 1;
    // Drops the trailing stop token so the segment carries only the content tokens.
    if (!tokens.empty() && (tokens.back() == kImEnd || tokens.back() == kEndOfText))
        tokens.pop_back();
    // Segment end in seconds; for example, 48000 samples / 16000 = 3.0.
    result.segments.push_back({0.0, double(samples.size()) / kSampleRate, result.text, std::move(tokens)});
    return result;
}

} // namespace qwen3
