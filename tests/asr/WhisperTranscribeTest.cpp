// Whole transcriptions with a generated model: seeking through long audio,
// silence, empty input, languages and the temperature fallback. Random weights
// give nonsense text, so these check behaviour, not words.

#include "AsrTestSupport.h"
#include "asr/core/AudioInput.h"
#include "asr/core/LogMel.h"
#include "asr/whisper/Decoding.h"
#include "asr/whisper/Encoder.h"
#include "asr/whisper/WhisperRecognizer.h"

#include <fstream>

using namespace whisper;

namespace {

// Loaded once on first use and shared by the tests. A test that changes settings builds its own
// recognizer instead.
WhisperRecognizer& model()
{
    static WhisperRecognizer recognizer(GgmlFile(asrtest::generated("ml-f16.bin")));
    return recognizer;
}

// The fixture joined to itself the given number of times. Four copies last about 44 s.
std::vector<float> jfk(int repeats)
{
    const std::vector<float> once = asr::loadAudio16kMono(asrtest::fixture("jfk.wav"));
    std::vector<float> samples;
    for (int i = 0; i < repeats; ++i)
        samples.insert(samples.end(), once.begin(), once.end());
    return samples;
}

// Transcription pinned to English, with the temperature fallback off unless asked for.
TranscribeOptions english(bool fallback = false)
{
    TranscribeOptions options;
    options.language = "en";
    options.temperatureFallback = fallback;
    return options;
}

} // namespace

TEST(WhisperTranscribe, SeeksThroughAudioLongerThanAWindow)
{
    const std::vector<float> samples = jfk(4); // 44 s
    const TranscribeResult result = model().transcribe(samples, english());
    // 44 s cannot fit in one 30 s window.
    EXPECT_GE(result.timings.windows, 2);
    ASSERT_FALSE(result.segments.empty());
    std::string joined;
    for (const Segment& segment : result.segments) {
        EXPECT_LE(segment.start, segment.end);
        EXPECT_LT(segment.start, 44.0);
        EXPECT_FALSE(segment.text.empty());
        // Segment text has no leading space, and the full text is the segments joined by single
        // spaces.
        EXPECT_NE(segment.text.front(), ' ');
        joined += (joined.empty() ? "" : " ") + segment.text;
    }
    EXPECT_EQ(result.text, joined);
    EXPECT_EQ(result.language, "en");
}

TEST(WhisperTranscribe, SkipsWindowsJudgedSilent)
{
    WhisperRecognizer silentJudge(GgmlFile(asrtest::generated("ml-f16.bin")));
    // Changed on a private instance so the shared model keeps its settings for the other tests.
    silentJudge.decodingSettings().noSpeechThreshold = -1.0; // every window sounds silent
    silentJudge.decodingSettings().logProbThreshold = 1e9; // and decodes poorly
    const TranscribeResult result = silentJudge.transcribe(jfk(4), english(true));
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(result.text, "");
    // Skipped windows still advance the seek position by a whole window.
    EXPECT_EQ(result.timings.windows, 2); // 30 s, then the remaining 14 s
}

TEST(WhisperTranscribe, EmptyAndSilentAudio)
{
    // No samples means no windows are decoded.
    const TranscribeResult empty = model().transcribe({}, english());
    EXPECT_TRUE(empty.segments.empty());
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.timings.windows, 0);

    // Five seconds of zeros are still decoded as one window.
    const std::vector<float> zeros(5 * 16000, 0.0f);
    const TranscribeResult silent = model().transcribe(zeros, english());
    EXPECT_EQ(silent.timings.windows, 1);
}

TEST(WhisperTranscribe, LanguageIsDetectedOrTaken)
{
    // The language token that the reference picked for this audio.
    std::ifstream in(asrtest::generated("ml-f16/language.txt"));
    int referenceToken = 0;
    in >> referenceToken;
    TranscribeOptions detect;
    detect.temperatureFallback = false;
    // With no language set, the recognizer detects it and reports the matching code.
    EXPECT_EQ(model().transcribe(jfk(1), detect).language, model().tokenizer().languageCode(referenceToken));

    TranscribeOptions german = detect;
    german.language = "de";
    EXPECT_EQ(model().transcribe(jfk(1), german).language, "de");

    TranscribeOptions unknown = detect;
    unknown.language = "xx";
    // An unknown language code is a caller error, std::invalid_argument, not a model error.
    EXPECT_THROW(model().transcribe(jfk(1), unknown), std::invalid_argument);

    const WhisperRecognizer englishOnly(GgmlFile(asrtest::generated("en-f32.bin")));
    // The English-only model reports "en".
    EXPECT_EQ(englishOnly.transcribe(jfk(1), english()).language, "en");
}

TEST(WhisperFallback, RetriesARepetitiveWindowAtHigherTemperatures)
{
    const std::vector<float> samples = jfk(1);
    // Builds the first 30 s window the way the recognizer does: a log-mel over a 30 s span, then
    // its first kWindowFrames rows.
    const asr::Matrix mel = asr::logMelSpectrogram(samples, 30 * 16000, model().melSettings());
    asr::Matrix window(kWindowFrames, mel.cols);
    std::copy(mel.data(), mel.data() + window.size(), window.data());
    Encoder encoder(model().weights());
    Decoder decoder(model().weights());
    decoder.setAudio(encoder.encode(window));
    const std::vector<int> prompt = model().prompt(model().tokenizer().languageToken("en"));
    const DecodingSettings& settings = model().decodingSettings();

    // Without fallback, only greedy decoding at temperature 0 is run.
    const WindowResult greedy = decodeWithFallback(decoder, prompt, false, model().tokenizer(), settings);
    EXPECT_EQ(greedy.temperature, 0.0f);
    // The random model repeats itself, so greedy decoding fails the compression check.
    ASSERT_GT(greedy.compressionRatio, settings.compressionRatioThreshold);

    const WindowResult retried = decodeWithFallback(decoder, prompt, true, model().tokenizer(), settings);
    EXPECT_GT(retried.temperature, 0.0f);
    EXPECT_NE(retried.tokens, greedy.tokens);
    // Run again with the same input to check that sampled output repeats.
    const WindowResult again = decodeWithFallback(decoder, prompt, true, model().tokenizer(), settings);
    EXPECT_EQ(again.tokens, retried.tokens); // sampling is seeded: the same input gives the same text
}
