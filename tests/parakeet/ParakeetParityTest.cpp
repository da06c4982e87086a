// Stage-by-stage parity of the C++ recognizer with the NumPy reference on a
// small random-weight model converted from a .nemo archive, on 11 s of speech.
#include "AudioInput.h"
#include "ParakeetModel.h"
#include "ParakeetTestSupport.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace parakeet {
namespace {

using testing::generatedPath;
using testing::readStage;

void expectClose(const asr::Matrix& actual, const asr::Matrix& expected, double tolerance, const char* stage)
{
    ASSERT_GT(expected.rows, 0) << stage << ": reference output missing";
    ASSERT_EQ(actual.rows, expected.rows) << stage;
    ASSERT_EQ(actual.cols, expected.cols) << stage;
    EXPECT_LT(testsupport::relativeError(actual.data(), expected), tolerance) << stage;
}

class ParakeetParity : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        const std::string cache = folder->filePath("parakeet.qvpk").toStdString();
        convertNemoToCache(generatedPath("small.nemo"), cache, {}, WeightPrecision::Float);
        model = ParakeetModel::load(cache).release();
        samples = new std::vector<float>(asr::loadAudio16kMono(testing::fixturePath("jfk.wav")));
    }
    static void TearDownTestSuite()
    {
        delete model;
        delete samples;
        delete folder;
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline ParakeetModel* model = nullptr;
    static inline std::vector<float>* samples = nullptr;
};

TEST_F(ParakeetParity, EncoderStagesMatchTheReference)
{
    const asr::Matrix features = model->features(*samples);
    expectClose(features, readStage("features"), 2e-4, "features");
    asr::Matrix x = model->subsample(features);
    expectClose(x, readStage("subsampling"), 2e-4, "subsampling");
    model->conformerLayer(0, x);
    expectClose(x, readStage("layer0"), 5e-4, "first conformer layer");
    for (int layer = 1; layer < model->config().layers; ++layer)
        model->conformerLayer(layer, x);
    expectClose(x, readStage("encoder"), 1e-3, "encoder output");
}

TEST_F(ParakeetParity, DecodingMatchesTheReference)
{
    // Decoding starts from the reference's own encoder output, so token choices
    // are compared without the encoder's rounding.
    const asr::Matrix encoded = readStage("encoder");
    ASSERT_GT(encoded.rows, 0);
    const std::vector<float> first = model->jointLogits(encoded, 0, model->initialPrediction());
    asr::Matrix firstLogits(1, int(first.size()));
    firstLogits.values = first;
    expectClose(firstLogits, readStage("first_logits"), 1e-4, "first joint logits");

    const std::vector<TdtToken> tokens = model->decode(encoded);
    const asr::Matrix expected = readStage("tokens");
    ASSERT_EQ(int(tokens.size()), expected.rows);
    for (int i = 0; i < expected.rows; ++i) {
        EXPECT_EQ(tokens[std::size_t(i)].token, int(expected.row(i)[0])) << "token " << i;
        EXPECT_EQ(tokens[std::size_t(i)].frame, int(expected.row(i)[1])) << "token " << i;
        EXPECT_EQ(tokens[std::size_t(i)].duration, int(expected.row(i)[2])) << "token " << i;
    }
    EXPECT_EQ(model->detokenize(tokens), testing::readText(generatedPath("reference/text.txt")));
}

TEST_F(ParakeetParity, HalfPrecisionEncoderStaysCloseToTheReference)
{
    const std::string halfCache = folder->filePath("half.qvpk").toStdString();
    convertNemoToCache(generatedPath("small.nemo"), halfCache);
    const std::string floatCache = folder->filePath("parakeet.qvpk").toStdString();
    EXPECT_LT(std::filesystem::file_size(halfCache), std::filesystem::file_size(floatCache) * 3 / 4);
    const auto half = ParakeetModel::load(halfCache);
    const asr::Matrix encoded = half->encode(half->features(*samples));
    expectClose(encoded, readStage("encoder"), 2e-2, "encoder output with f16 weights");
}

TEST_F(ParakeetParity, AudioShorterThanTwoFramesGivesNoText)
{
    EXPECT_EQ(model->transcribe(std::vector<float>(300, 0.1f)), "");
    EXPECT_EQ(model->transcribe({}), "");
}

} // namespace
} // namespace parakeet
