// Stage-by-stage parity of the C++ recognizer with the NumPy reference on a small
// random-weight model in the release layout, on 11 s of speech. Each stage starts
// from the reference's previous stage, so a fault shows where it is.
#include "Qwen3TestSupport.h"
#include "asr/core/AudioInput.h"
#include "asr/qwen3/Qwen3Recognizer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>

namespace qwen3 {
namespace {

using testing::readStage;
using testing::relativeError;

// Checks that the reference exists and that the shapes match before the relative error of the
// whole matrix is compared with the tolerance. Each error is printed so the margin shows in the
// log.
void expectClose(const asr::Matrix& actual, const asr::Matrix& expected, double tolerance, const char* stage)
{
    ASSERT_GT(expected.rows, 0) << stage << ": reference output missing";
    ASSERT_EQ(actual.rows, expected.rows) << stage;
    ASSERT_EQ(actual.cols, expected.cols) << stage;
    const double error = relativeError(actual.data(), expected);
    std::cout << "parity " << stage << ": relative error " << error << "\n";
    EXPECT_LT(error, tolerance) << stage;
}

// Reference stages store token ids as floats; each one is converted back to int.
std::vector<int> referenceTokens(const char* stageName = "greedy_tokens")
{
    const asr::Matrix stage = readStage(stageName);
    std::vector<int> tokens;
    for (const float value : stage.values)
        tokens.push_back(int(value));
    return tokens;
}

class Qwen3Parity : public ::testing::Test {
protected:
    // The recognizer and the audio are loaded once for the whole suite. release() takes the
    // recognizer out of its unique_ptr, and TearDownTestSuite deletes both.
    static void SetUpTestSuite()
    {
        recognizer = Qwen3Recognizer::load(testing::generatedPath("small")).release();
        samples = new std::vector<float>(asr::loadAudio16kMono(testing::fixturePath("jfk.wav")));
    }
    static void TearDownTestSuite()
    {
        delete recognizer;
        delete samples;
    }

    static inline Qwen3Recognizer* recognizer = nullptr;
    static inline std::vector<float>* samples = nullptr;
};

TEST_F(Qwen3Parity, EncoderStagesMatchTheReference)
{
    const asr::Matrix features = recognizer->features(*samples);
    // One feature row per 160 samples: at 16 kHz that is a 10 ms hop.
    EXPECT_EQ(features.rows, int(samples->size() / 160));
    expectClose(features, readStage("features"), 1e-4, "features");

    const asr::Matrix referenceFeatures = readStage("features");
    // Each stage is fed the reference's previous stage instead of the C++ one, so errors do not
    // build up from stage to stage.
    asr::Matrix x = recognizer->encoder().embedChunks(referenceFeatures);
    expectClose(x, readStage("encoder_front"), 1e-5, "convolutions and positions");
    asr::Matrix layer0 = readStage("encoder_front");
    // layer overwrites its matrix argument in place, which is why a copy of the reference stage is
    // passed.
    recognizer->encoder().layer(0, layer0);
    expectClose(layer0, readStage("encoder_layer0"), 1e-5, "first encoder layer");
    expectClose(
        recognizer->encoder().encode(referenceFeatures), readStage("encoder_output"), 2e-5, "encoder output");
}

TEST_F(Qwen3Parity, DecoderMatchesTheReference)
{
    const asr::Matrix audio = readStage("encoder_output");
    const std::vector<int> prompt = recognizer->promptIds(audio.rows, std::nullopt);
    // The cache is sized to the prompt length before prefill fills it.
    asr::KvCache cache = recognizer->decoder().emptyCache(int(prompt.size()));
    const std::vector<float> logits = recognizer->prefill(audio, prompt, cache);
    const asr::Matrix expected = readStage("first_logits");
    ASSERT_EQ(logits.size(), expected.size());
    const double error = relativeError(logits.data(), expected);
    std::cout << "parity first-step logits: relative error " << error << "\n";
    EXPECT_LT(error, 2e-5);

    // Generation is capped at the reference's token count, so both sequences have the same length.
    const std::vector<int> tokens = recognizer->generate(audio, std::nullopt, int(referenceTokens().size()));
    EXPECT_EQ(tokens, referenceTokens());

    // With the language forced the prompt ends in "language German<asr_text>".
    const std::vector<int> forced = referenceTokens("greedy_tokens_forced");
    ASSERT_FALSE(forced.empty());
    EXPECT_EQ(recognizer->generate(audio, "German", int(forced.size())), forced);
    EXPECT_NE(forced, tokens);
}

TEST_F(Qwen3Parity, WholePipelineGivesTheReferenceTokens)
{
    const std::vector<int> expected = referenceTokens();
    // Here every stage runs from the raw samples, with no reference input in between.
    const asr::Matrix audio = recognizer->encoder().encode(recognizer->features(*samples));
    EXPECT_EQ(recognizer->generate(audio, std::nullopt, int(expected.size())), expected);
}

} // namespace
} // namespace qwen3
