/*
 * Turns decoder logits for one window into tokens and segments. decodeWindow runs the prompt and
 * reads the no-speech probability from its first row. It then loops: applyLogitRules masks what
 * may not come next, and the next token is picked greedily or by top-k sampling until the end
 * token or the limit. decodeWithFallback repeats decodeWindow at the configured temperatures while
 * the quality checks fail. splitSegments cuts the kept tokens at timestamp pairs and reports how
 * far the window advanced.
 */
#include "asr/whisper/Decoding.h"

#include "asr/core/Kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <zlib.h>

namespace whisper {

namespace {

constexpr double kSecondsPerFrame = 0.01;
constexpr float kMasked = -std::numeric_limits<float>::infinity();

// Both bounds are clamped into the vector, so ranges partly outside it, or with end before begin,
// mask only what lies inside.
void mask(std::vector<float>& logits, int begin, int end)
{
    begin = std::clamp(begin, 0, int(logits.size()));
    end = std::clamp(end, begin, int(logits.size()));
    std::fill(logits.begin() + begin, logits.begin() + end, kMasked);
}

// Samples among the `candidates` best logits at `temperature`; `order` is scratch.
int sampleTopK(const std::vector<float>& logits, float temperature, int candidates, std::mt19937& random,
    std::vector<int>& order)
{
    order.resize(logits.size());
    std::iota(order.begin(), order.end(), 0);
    const int k = std::min<int>(candidates, int(order.size()));
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
        [&](int a, int b) { return logits[std::size_t(a)] > logits[std::size_t(b)]; });
    // At most 64 candidates get weights. exp((logit - best) / temperature) keeps the top weight at
    // 1; for example, logits 2 and 1 at temperature 0.5 weigh 1 and about 0.135. Masked candidates
    // weigh 0.
    std::array<double, 64> weights{};
    const double best = logits[std::size_t(order[0])];
    for (int i = 0; i < std::min(k, int(weights.size())); ++i) {
        const double logit = logits[std::size_t(order[std::size_t(i)])];
        weights[std::size_t(i)] = std::isfinite(logit) ? std::exp((logit - best) / temperature) : 0.0;
    }
    std::discrete_distribution<int> pick(weights.begin(), weights.begin() + std::min(k, int(weights.size())));
    return order[std::size_t(pick(random))];
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

void applyLogitRules(std::vector<float>& logits, std::span<const int> sampled, const Tokenizer& tokenizer)
{
    const SpecialTokens& s = tokenizer.special();
    for (int control : {s.startOfTranscript, s.startOfPrevious, s.startOfLm, s.noSpeech, s.noTimestamps,
             s.translate, s.transcribe})
        logits[std::size_t(control)] = kMasked;

    const std::size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= s.timestampBegin;
    // With fewer than two tokens, the missing previous token counts as a timestamp. So a single
    // leading timestamp acts as a closed pair: sampled [timestampBegin+5] masks all timestamps,
    // forcing text or the end next.
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= s.timestampBegin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            mask(logits, s.timestampBegin, int(logits.size())); // a pair is closed: text or the end next
        else
            mask(logits, 0, s.endOfText); // an open timestamp: close the pair or end
    }

    // Timestamps never decrease; after a closed pair the next one must advance.
    for (std::size_t i = n; i-- > 0;) {
        if (sampled[i] >= s.timestampBegin) {
            // After text, the latest timestamp is open, so the same value may close it; otherwise
            // the next timestamp must be higher. Example: an open timestampBegin+40 masks
            // timestampBegin through timestampBegin+39.
            const int lowest = lastWasTimestamp && !penultimateWasTimestamp ? sampled[i] : sampled[i] + 1;
            mask(logits, s.timestampBegin, lowest);
            break;
        }
    }

    if (n == 0)
        mask(logits, 0, s.timestampBegin); // the first token is a timestamp

    // A timestamp is forced when all of them together are likelier than any single text token
    // (compared in log space; the softmax normaliser is common to both sides).
    const float timestampMass
        = asr::logSumExp(logits.data() + s.timestampBegin, logits.size() - std::size_t(s.timestampBegin));
    // Masked timestamps add nothing to the log-sum-exp, since exp of minus infinity is zero.
    const float bestText = *std::max_element(logits.begin(), logits.begin() + s.timestampBegin);
    if (timestampMass > bestText)
        mask(logits, 0, s.timestampBegin);
}

double compressionRatio(const std::string& text)
{
    if (text.empty())
        return 0.0;
    // compressBound gives the worst-case output size, and compress2 lowers compressedSize to the
    // bytes actually written. Example: 240 bytes compressing to 100 gives a ratio of 2.4.
    uLongf compressedSize = compressBound(uLong(text.size()));
    std::vector<Bytef> compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, reinterpret_cast<const Bytef*>(text.data()),
            uLong(text.size()), Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return 0.0;
    return double(text.size()) / double(compressedSize);
}

WindowResult decodeWindow(Decoder& decoder, std::span<const int> prompt, float temperature,
    const Tokenizer& tokenizer, const DecodingSettings& settings)
{
    const SpecialTokens& s = tokenizer.special();
    WindowResult result;
    result.temperature = temperature;
    std::mt19937 random(settings.seed);
    std::vector<float> logits;
    std::vector<float> logProbs;
    std::vector<int> order;

    decoder.reset();
    const asr::Matrix* hidden = &decoder.forward(prompt);
    decoder.logits(*hidden, 0, logits);
    asr::logSoftmax(logits.data(), logits.size());
    // Row 0 is the first prompt position; the exp of its log-softmax value at the no-speech token
    // is that token's probability. The first choice uses the last prompt row.
    result.noSpeechProb = std::exp(double(logits[std::size_t(s.noSpeech)]));
    decoder.logits(*hidden, hidden->rows - 1, logits);

    // The limit also keeps the prompt plus the sampled tokens within the decoder's context.
    const int limit = std::min(settings.maxTokens, decoder.capacity() - int(prompt.size()));
    for (int step = 0; step < limit; ++step) {
        applyLogitRules(logits, result.tokens, tokenizer);
        // Log-probabilities are taken after masking, so a masked token scores minus infinity. The
        // choice itself is made on the masked raw logits.
        logProbs = logits;
        asr::logSoftmax(logProbs.data(), logProbs.size());
        const int next = temperature > 0.0f
            ? sampleTopK(logits, temperature, settings.samplingCandidates, random, order)
            : asr::argmax(logits.data(), int(logits.size()));
        const double logProb = logProbs[std::size_t(next)];
        result.sumLogProb += logProb;
        if (step == 0)
            result.firstTokenLogProb = logProb;
        if (next == s.endOfText)
            break;
        result.tokens.push_back(next);
        // Stopping here skips a forward pass whose logits would never be read.
        if (step + 1 == limit)
            break;
        hidden = &decoder.forward(std::span<const int>(&next, 1));
        decoder.logits(*hidden, 0, logits);
    }

    std::vector<int> textTokens;
    for (int token : result.tokens) {
        // Tokens from endOfText upward are left out of the text whose compression is measured.
        if (token < s.endOfText)
            textTokens.push_back(token);
    }
    // Divides by one more than the number of kept tokens: 9 tokens closed by the end token average
    // 10 log-probabilities.
    result.averageLogProb = result.sumLogProb / double(result.tokens.size() + 1);
    result.compressionRatio = compressionRatio(tokenizer.decode(textTokens));
    return result;
}

WindowResult decodeWithFallback(Decoder& decoder, std::span<const int> prompt, bool fallback,
    const Tokenizer& tokenizer, const DecodingSettings& settings)
{
    WindowResult result;
    // With fallback off, only temperatures[0] runs, so the list must not be empty.
    const std::size_t attempts = fallback ? settings.temperatures.size() : 1;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        result = decodeWindow(decoder, prompt, settings.temperatures[attempt], tokenizer, settings);
        const bool lowAverage = result.averageLogProb < settings.logProbThreshold;
        bool needsFallback = result.compressionRatio > settings.compressionRatioThreshold || lowAverage
            || result.firstTokenLogProb < settings.firstTokenLogProbThreshold;
        // A likely no-speech window is kept as it is instead of being retried at higher
        // temperatures.
        if (result.noSpeechProb > settings.noSpeechThreshold)
            needsFallback = false;
        result.silent = result.noSpeechProb > settings.noSpeechThreshold
            && !(result.averageLogProb > settings.logProbThreshold);
        if (!needsFallback)
            break;
    }
    // If every attempt fails the checks, the result from the last temperature is returned.
    return result;
}

int detectLanguage(Decoder& decoder, const Tokenizer& tokenizer)
{
    const SpecialTokens& s = tokenizer.special();
    decoder.reset();
    const int start = s.startOfTranscript;
    const asr::Matrix& hidden = decoder.forward(std::span<const int>(&start, 1));
    std::vector<float> logits;
    decoder.logits(hidden, 0, logits);
    const auto first = logits.begin() + s.firstLanguage;
    // Takes the argmax over languageCount tokens starting at firstLanguage and turns it back into
    // a token id.
    return s.firstLanguage + int(std::max_element(first, first + s.languageCount) - first);
}

int splitSegments(const std::vector<int>& tokens, int windowFrames, double offsetSeconds,
    const Tokenizer& tokenizer, std::vector<Segment>& segments)
{
    const auto isTimestamp = [&](std::size_t i) { return tokenizer.isTimestamp(tokens[i]); };
    const std::size_t n = tokens.size();
    const auto addSegment = [&](std::size_t begin, std::size_t end, double start, double stop) {
        const std::vector<int> part(tokens.begin() + long(begin), tokens.begin() + long(end));
        std::string text = trimmed(tokenizer.decode(part));
        if (!text.empty())
            segments.push_back({offsetSeconds + start, offsetSeconds + stop, std::move(text), part});
    };

    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < n; ++i) {
        // Two timestamps in a row close one segment and open the next, and the cut falls between
        // them.
        if (isTimestamp(i) && isTimestamp(i - 1))
            cuts.push_back(i);
    }
    const bool singleTimestampEnding = n >= 2 && !isTimestamp(n - 2) && isTimestamp(n - 1);
    if (cuts.empty()) {
        // Without closed pairs, the whole window becomes one segment. It ends at its last
        // timestamp, unless that timestamp is timestampBegin, in which case it ends at
        // windowFrames * 0.01 s.
        double duration = windowFrames * kSecondsPerFrame;
        for (std::size_t i = n; i-- > 0;) {
            if (isTimestamp(i)) {
                if (tokens[i] != tokenizer.special().timestampBegin)
                    duration = tokenizer.timestampSeconds(tokens[i]);
                break;
            }
        }
        addSegment(0, n, 0.0, duration);
        return windowFrames;
    }
    if (singleTimestampEnding)
        cuts.push_back(n);
    std::size_t begin = 0;
    for (std::size_t cut : cuts) {
        // Each segment runs from its leading timestamp, or from 0 when it starts with text, to the
        // timestamp just before its cut.
        const double start = isTimestamp(begin) ? tokenizer.timestampSeconds(tokens[begin]) : 0.0;
        const double stop = tokenizer.timestampSeconds(tokens[cut - 1]);
        addSegment(begin, cut, start, stop);
        begin = cut;
    }
    if (singleTimestampEnding)
        return windowFrames;
    // Continue from the last closed pair; a window that would not move is consumed whole.
    const int consumed = 2 * (tokens[begin - 1] - tokenizer.special().timestampBegin);
    return consumed > 0 ? std::min(consumed, windowFrames) : windowFrames;
}

} // namespace whisper
