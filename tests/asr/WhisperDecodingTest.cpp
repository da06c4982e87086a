// Decoding rules on hand-made logits and token sequences: which tokens may come
// next, how a window splits into segments and how far the seek moves.

#include "AsrTestSupport.h"
#include "asr/whisper/Decoding.h"
#include "asr/whisper/GgmlFile.h"

#include <cmath>

using namespace whisper;

namespace {

// Tests Whisper decoding rules without a model: logits and token sequences are built by hand over
// a multilingual vocabulary loaded from a fixture. applyLogitRules marks forbidden tokens, and the
// tests read a token as allowed when its logit is still finite. ts maps seconds to timestamp
// tokens in 0.02 s steps, and flatLogits sets how likely text is compared with timestamps.
// splitSegments is called on a 3000-frame window that starts at 10 s, and the tests check the
// segment times and how many frames it reports as consumed. compressionRatio is checked against a
// 2.4 threshold on repeated and ordinary text.
const Tokenizer& multilingual()
{
    // Static, so the vocabulary fixture is read once and shared by every test.
    static const Tokenizer tokenizer(
        GgmlFile(asrtest::fixture("ggml-vocab-multilingual.bin")).vocabulary(), 51865);
    return tokenizer;
}

int ts(double seconds)
{
    // For example ts(1.0) is timestampBegin + 50, and lround makes ts(1.02) land on +51.
    return multilingual().special().timestampBegin + int(std::lround(seconds / 0.02));
}

bool allowed(const std::vector<float>& logits, int token)
{
    return std::isfinite(logits[std::size_t(token)]);
}

// Flat logits: text tokens slightly likelier than any one timestamp, but not
// than all timestamps together unless `textBoost` makes them so.
std::vector<float> flatLogits(float textBoost = 0.0f)
{
    std::vector<float> logits(51865, 0.0f);
    // Only tokens below endOfText get 0.5 plus the boost; special and timestamp tokens stay at 0.
    for (int t = 0; t < multilingual().special().endOfText; ++t)
        logits[std::size_t(t)] = 0.5f + textBoost;
    return logits;
}

} // namespace

TEST(WhisperLogitRules, TimestampsComeInPairsAndNeverDecrease)
{
    const SpecialTokens& s = multilingual().special();
    const int text = 1000;
    struct Case {
        const char* name;
        std::vector<int> sampled;
        std::vector<int> mayFollow;
        std::vector<int> mayNotFollow;
    };
    const std::vector<Case> cases = {
        {"start: a timestamp first", {}, {ts(0.0), ts(29.0)}, {text, s.endOfText}},
        {"after an opening timestamp: text", {ts(1.0)}, {text, s.endOfText}, {ts(1.0), ts(2.0)}},
        {"inside a segment: text or a later timestamp", {ts(1.0), text}, {text, ts(1.02), s.endOfText},
            {ts(1.0), ts(0.5)}},
        {"an open pair closes at the same time or later", {ts(1.0), text, ts(2.0)}, {ts(2.0), ts(3.0)},
            {text, ts(1.98)}},
        {"a closed pair is followed by text", {ts(1.0), text, ts(2.0), ts(2.0)}, {text, s.endOfText},
            {ts(2.0), ts(2.5)}},
    };
    for (const Case& c : cases) {
        // A boost of 10 makes text far likelier than all timestamps together, so only the pairing
        // rules decide which tokens are allowed.
        std::vector<float> logits = flatLogits(10.0f);
        applyLogitRules(logits, c.sampled, multilingual());
        for (int token : c.mayFollow)
            EXPECT_TRUE(allowed(logits, token)) << c.name << ": " << multilingual().describe(token);
        for (int token : c.mayNotFollow)
            EXPECT_FALSE(allowed(logits, token)) << c.name << ": " << multilingual().describe(token);
        for (int control : {s.startOfTranscript, s.startOfPrevious, s.startOfLm, s.noSpeech, s.noTimestamps,
                 s.translate, s.transcribe})
            EXPECT_FALSE(allowed(logits, control)) << c.name << ": " << multilingual().describe(control);
    }
}

TEST(WhisperLogitRules, ForcesATimestampWhenTheirSumBeatsTheBestText)
{
    const int text = 1000;
    const std::vector<int> sampled = {ts(0.0), text};
    std::vector<float> likelyTimestamps = flatLogits();
    // With no boost, the many timestamp tokens at 0 together outweigh the best text token at 0.5,
    // so text is masked.
    applyLogitRules(likelyTimestamps, sampled, multilingual());
    EXPECT_FALSE(allowed(likelyTimestamps, text));
    EXPECT_TRUE(allowed(likelyTimestamps, ts(3.0)));

    std::vector<float> likelyText = flatLogits();
    // A text logit of 20 beats the timestamps' total, so text and timestamps both stay allowed.
    likelyText[std::size_t(text)] = 20.0f;
    applyLogitRules(likelyText, sampled, multilingual());
    EXPECT_TRUE(allowed(likelyText, text));
    EXPECT_TRUE(allowed(likelyText, ts(3.0)));
}

TEST(WhisperCompressionRatio, SeparatesRepetitionFromText)
{
    EXPECT_GT(compressionRatio(std::string(200, 'a')), 2.4);
    std::string repeated;
    for (int i = 0; i < 30; ++i)
        repeated += " sudden";
    EXPECT_GT(compressionRatio(repeated), 2.4);
    EXPECT_LT(
        compressionRatio("And so, my fellow Americans, ask not what your country can do for you."), 2.4);
    // Empty text gives a ratio of 0, below the threshold.
    EXPECT_EQ(compressionRatio(""), 0.0);
}

TEST(WhisperSegments, SplitAtTimestampPairsAndSeekToTheLastOne)
{
    const Tokenizer& tok = multilingual();
    const int hello = 0; // "!"
    const int world = 1; // "\""
    struct Case {
        const char* name;
        std::vector<int> tokens;
        int consumedFrames;
        std::vector<std::pair<double, double>> times;
    };
    const std::vector<Case> cases = {
        {"closed pairs: seek to the last pair",
            {ts(0.0), hello, ts(1.0), ts(1.0), world, ts(2.5), ts(2.5), hello}, 250,
            {{10.0, 11.0}, {11.0, 12.5}}},
        {"a single timestamp at the end: the whole window",
            {ts(0.0), hello, ts(1.0), ts(1.0), world, ts(2.5)}, 3000, {{10.0, 11.0}, {11.0, 12.5}}},
        {"no pair: one segment up to the last timestamp", {ts(0.0), hello, world, ts(4.0)}, 3000,
            {{10.0, 14.0}}},
        {"no timestamps at all: the window's length", {hello, world}, 3000, {{10.0, 40.0}}},
        {"a pair at 0.00 does not stall the seek", {ts(0.0), ts(0.0), hello}, 3000, {}},
        {"only timestamps: no text, no segment", {ts(0.0), ts(1.0)}, 3000, {}},
    };
    for (const Case& c : cases) {
        std::vector<Segment> segments;
        // The window is 3000 frames of 10 ms with an offset of 10 s. In the first case the last
        // pair sits at 2.5 s, so 250 frames are consumed and the segment times are 10 + 1.0 and 10
        // + 2.5.
        EXPECT_EQ(splitSegments(c.tokens, 3000, 10.0, tok, segments), c.consumedFrames) << c.name;
        ASSERT_EQ(segments.size(), c.times.size()) << c.name;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_NEAR(segments[i].start, c.times[i].first, 1e-9) << c.name;
            EXPECT_NEAR(segments[i].end, c.times[i].second, 1e-9) << c.name;
            // A segment is only kept if it has text, which is why pairs with no text between them
            // give none.
            EXPECT_FALSE(segments[i].text.empty()) << c.name;
        }
    }
}
