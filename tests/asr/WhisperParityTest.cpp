// The C++ recognizer against the NumPy reference (float64), stage by stage, on random-weight
// models generated on the real vocabularies and real speech (jfk.wav). Seen differences
// are about 1.5e-5 (log-mel), 4e-6 (encoder) and 2e-5 (logits); the tolerances leave
// a margin of ten or more while an approximate GELU or a misplaced norm breaks them.

#include "AsrTestSupport.h"
#include "asr/core/AudioInput.h"
#include "asr/core/LogMel.h"
#include "asr/whisper/Decoding.h"
#include "asr/whisper/Encoder.h"
#include "asr/whisper/WhisperRecognizer.h"

#include <fstream>
#include <sstream>

using namespace asrtest;
using whisper::GgmlFile;
using whisper::WhisperRecognizer;

namespace {

struct ReferenceRun {
    std::unique_ptr<WhisperRecognizer> model;
    asr::Matrix window; // the first mel window [3000, mels]
    asr::Matrix encoded;
};

ReferenceRun runFirstWindow(const std::string& name)
{
    ReferenceRun run;
    run.model = std::make_unique<WhisperRecognizer>(GgmlFile(generated(name + ".bin")));
    const std::vector<float> samples = asr::loadAudio16kMono(fixture("jfk.wav"));
    const asr::Matrix mel = asr::logMelSpectrogram(samples, 30 * 16000, run.model->melSettings());
    run.window.resize(whisper::kWindowFrames, mel.cols);
    std::copy(mel.data(), mel.data() + run.window.size(), run.window.data());
    whisper::Encoder encoder(run.model->weights());
    run.encoded = encoder.encode(run.window);
    return run;
}

std::vector<float> transposed(const asr::Matrix& m)
{
    std::vector<float> out(m.size());
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            out[std::size_t(c) * std::size_t(m.rows) + std::size_t(r)] = m.row(r)[c];
    return out;
}

std::vector<float> firstStepLogits(
    ReferenceRun& run, whisper::Decoder& decoder, const std::vector<int>& prompt)
{
    decoder.setAudio(run.encoded);
    const asr::Matrix& hidden = decoder.forward(prompt);
    std::vector<float> logits;
    decoder.logits(hidden, hidden.rows - 1, logits);
    return logits;
}

std::vector<int> englishPrompt(const WhisperRecognizer& model)
{
    return model.prompt(model.tokenizer().languageToken("en"));
}

struct ReferenceTokens {
    std::vector<int> tokens;
    double margin = 0.0;
};

ReferenceTokens readTokens(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    ReferenceTokens result;
    std::istringstream tokens(line);
    for (int token; tokens >> token;)
        result.tokens.push_back(token);
    std::string word;
    in >> word >> result.margin;
    return result;
}

} // namespace

// Log-mel, encoder output, first-step logits and the greedy tokens, for an f16
// multilingual model and an f32 English-only one.
class WhisperStages : public ::testing::TestWithParam<const char*> { };

TEST_P(WhisperStages, MatchTheReferenceStageByStage)
{
    const std::string name = GetParam();
    ReferenceRun run = runFirstWindow(name);

    const Difference mel = compare(transposed(run.window), readFloats(generated(name + "/mel.f32")));
    EXPECT_LT(mel.maxAbsolute, 1e-4) << "log-mel";

    const Difference encoder = compare(run.encoded.values, readFloats(generated(name + "/encoder.f32")));
    EXPECT_LT(encoder.maxAbsolute, 5e-5 * std::max(1.0, encoder.referenceScale)) << "encoder output";

    whisper::Decoder decoder(run.model->weights());
    const std::vector<int> prompt = englishPrompt(*run.model);
    const Difference logits
        = compare(firstStepLogits(run, decoder, prompt), readFloats(generated(name + "/logits.f32")));
    EXPECT_LT(logits.maxAbsolute, 5e-5 * std::max(1.0, logits.referenceScale)) << "first-step logits";

    const ReferenceTokens expected = readTokens(generated(name + "/tokens.txt"));
    ASSERT_FALSE(expected.tokens.empty());
    // The reference records its closest decision; a near-tie could go either way in float32.
    ASSERT_GT(expected.margin, 1e-3) << "the generated model has a near-tie; choose another seed";
    const whisper::WindowResult greedy
        = whisper::decodeWindow(decoder, prompt, 0.0f, run.model->tokenizer(), run.model->decodingSettings());
    EXPECT_EQ(greedy.tokens, expected.tokens);
}

INSTANTIATE_TEST_SUITE_P(Models, WhisperStages, ::testing::Values("ml-f16", "en-f32"));

TEST(WhisperLanguageDetection, PicksTheReferenceLanguage)
{
    ReferenceRun run = runFirstWindow("ml-f16");
    std::ifstream in(generated("ml-f16/language.txt"));
    int expected = 0;
    in >> expected;
    whisper::Decoder decoder(run.model->weights());
    decoder.setAudio(run.encoded);
    EXPECT_EQ(whisper::detectLanguage(decoder, run.model->tokenizer()), expected);
}

// Every block quantization read back gives the reference's first-step logits:
// the dequantizers agree with an independent reading of the same bytes.
class WhisperQuantized : public ::testing::TestWithParam<const char*> { };

TEST_P(WhisperQuantized, FirstStepLogitsMatchTheReference)
{
    const std::string name = std::string("ml-") + GetParam();
    ReferenceRun run = runFirstWindow(name);
    const Difference encoder = compare(run.encoded.values, readFloats(generated(name + "/encoder.f32")));
    EXPECT_LT(encoder.maxAbsolute, 5e-5 * std::max(1.0, encoder.referenceScale));
    whisper::Decoder decoder(run.model->weights());
    const Difference logits = compare(firstStepLogits(run, decoder, englishPrompt(*run.model)),
        readFloats(generated(name + "/logits.f32")));
    EXPECT_LT(logits.maxAbsolute, 5e-5 * std::max(1.0, logits.referenceScale));
}

INSTANTIATE_TEST_SUITE_P(Types, WhisperQuantized, ::testing::Values("q8_0", "q5_0", "q5_1", "q4_0", "q4_1"));
