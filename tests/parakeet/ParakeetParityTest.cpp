// Stage-by-stage parity of the C++ recognizer with the NumPy reference: a small
// random-weight model of our generator on all of jfk.wav and on a cut whose length
// makes the subsampling's masking matter, and the model real PyTorch wrote.
#include "AudioInput.h"
#include "ParakeetModel.h"
#include "ParakeetTestSupport.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace parakeet {
namespace {

using testing::generatedPath;
using testing::readStage;

// Largest absolute difference relative to the reference's largest magnitude.
double relativeError(const asr::Matrix& actual, const asr::Matrix& expected)
{
    // scale starts at 1e-12 rather than 0, so an all-zero reference divides by a tiny number
    // instead of zero. Elements are paired by index, so actual must hold at least as many values
    // as expected. Example: a worst difference of 0.001 against a largest reference magnitude of
    // 2.0 gives 0.0005.
    double worst = 0, scale = 1e-12;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, double(std::abs(actual.values[i] - expected.values[i])));
        scale = std::max(scale, double(std::abs(expected.values[i])));
    }
    return worst / scale;
}

// Shape is asserted before the values, so relativeError only runs on matrices of equal size. A
// reference stage readStage could not read comes back with zero rows and is reported as missing,
// not as a shape mismatch.
void expectClose(const asr::Matrix& actual, const asr::Matrix& expected, double tolerance, const char* stage)
{
    ASSERT_GT(expected.rows, 0) << stage << ": reference output missing";
    ASSERT_EQ(actual.rows, expected.rows) << stage;
    ASSERT_EQ(actual.cols, expected.cols) << stage;
    EXPECT_LT(relativeError(actual, expected), tolerance) << stage;
}

struct ParityCase {
    const char* name;
    const char* model; // "generated:<file>" or "fixture:<file>"
    const char* referenceFolder;
    std::size_t samples; // the first samples of jfk.wav; 0 for all
};

// GoogleTest picks up this overload when it prints a parameter, so failure messages show the case
// name instead of raw bytes.
void PrintTo(const ParityCase& c, std::ostream* out)
{
    *out << c.name;
}

// The split is at the first colon. Without a colon, find gives npos and npos + 1 wraps to 0, so
// the whole string is taken as a file in the generated folder.
std::string modelPath(const std::string& model)
{
    const auto colon = model.find(':');
    const std::string file = model.substr(colon + 1);
    return model.starts_with("fixture:") ? testing::fixturePath(file) : generatedPath(file);
}

// The first two cases name the same model string, so the model is converted and loaded once and
// shared. Each case reads its own reference folder.
const ParityCase kCases[] = {
    {"GeneratedModelOnAllOfJfk", "generated:small.nemo", "reference", 0},
    // 370 valid frames: the first stage's last valid row is odd, so the second stage reads a
    // row past the valid length, which must be zero.
    {"GeneratedModelOnACutWhereMaskingMatters", "generated:small.nemo", "reference-cut", 59250},
    {"ModelWrittenByPyTorch", "fixture:parakeet-torch-small.nemo", "reference-fixture", 0},
};

class ParakeetParity : public ::testing::TestWithParam<ParityCase> {
protected:
    // The temporary folder and the decoded clip are built once and shared by every case of the
    // suite. They exist only between SetUpTestSuite and TearDownTestSuite.
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        jfk = new std::vector<float>(asr::loadAudio16kMono(testing::fixturePath("jfk.wav")));
    }
    static void TearDownTestSuite()
    {
        // The loaded models are released before the folder holding their cache files is deleted.
        models.clear();
        delete jfk;
        delete folder;
    }

    // The case's model, converted once with f32 weights.
    static const ParakeetModel& model(const ParityCase& c)
    {
        // operator[] inserts an empty pointer the first time a model string is seen, and that
        // triggers the conversion. The key is the model string, so the cache file is named after
        // whichever case asked first.
        auto& loaded = models[c.model];
        if (!loaded) {
            const std::string cache = folder->filePath(QString::fromUtf8(c.name) + ".qvpk").toStdString();
            convertNemoToCache(modelPath(c.model), cache, {}, WeightPrecision::Float);
            loaded = ParakeetModel::load(cache);
        }
        return *loaded;
    }
    static std::vector<float> samples(const ParityCase& c)
    {
        // A nonzero count keeps only that many leading samples and must not exceed the clip's
        // length. Zero copies the whole clip.
        return {jfk->begin(), c.samples ? jfk->begin() + std::ptrdiff_t(c.samples) : jfk->end()};
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline std::vector<float>* jfk = nullptr;
    static inline std::map<std::string, std::unique_ptr<ParakeetModel>> models;
};

TEST_P(ParakeetParity, EncoderStagesMatchTheReference)
{
    const ParityCase& c = GetParam();
    const ParakeetModel& m = model(c);
    // The stages run in pipeline order on one matrix, so a failure points at the first stage that
    // drifts. The tolerances widen from 2e-4 to 1e-3 as rounding builds up through the layers.
    const asr::Matrix features = m.features(samples(c));
    expectClose(features, readStage("features", c.referenceFolder), 2e-4, "features");
    asr::Matrix x = m.subsample(features);
    expectClose(x, readStage("subsampling", c.referenceFolder), 2e-4, "subsampling");
    // Layer 0 is checked on its own. The remaining layers then update the same x in place before
    // the final encoder check.
    m.conformerLayer(0, x);
    expectClose(x, readStage("layer0", c.referenceFolder), 5e-4, "first conformer layer");
    for (int layer = 1; layer < m.config().layers; ++layer)
        m.conformerLayer(layer, x);
    expectClose(x, readStage("encoder", c.referenceFolder), 1e-3, "encoder output");
}

TEST_P(ParakeetParity, DecodingMatchesTheReference)
{
    // Decoding starts from the reference's own encoder output, so token choices
    // are compared without the encoder's rounding.
    const ParityCase& c = GetParam();
    const ParakeetModel& m = model(c);
    const asr::Matrix encoded = readStage("encoder", c.referenceFolder);
    ASSERT_GT(encoded.rows, 0);
    // The joint is evaluated at frame 0 with the prediction network's starting state, and the
    // result is wrapped as a 1 by n matrix so expectClose can compare it.
    const std::vector<float> first = m.jointLogits(encoded, 0, m.initialPrediction());
    asr::Matrix firstLogits(1, int(first.size()));
    firstLogits.values = first;
    expectClose(firstLogits, readStage("first_logits", c.referenceFolder), 1e-4, "first joint logits");

    // Each reference token row holds the token id, the frame and the duration as floats in columns
    // 0, 1 and 2.
    const std::vector<TdtToken> tokens = m.decode(encoded);
    const asr::Matrix expected = readStage("tokens", c.referenceFolder);
    ASSERT_EQ(int(tokens.size()), expected.rows);
    for (int i = 0; i < expected.rows; ++i) {
        EXPECT_EQ(tokens[std::size_t(i)].token, int(expected.row(i)[0])) << "token " << i;
        EXPECT_EQ(tokens[std::size_t(i)].frame, int(expected.row(i)[1])) << "token " << i;
        EXPECT_EQ(tokens[std::size_t(i)].duration, int(expected.row(i)[2])) << "token " << i;
    }
    // The detokenized text must equal the reference's text.txt byte for byte.
    EXPECT_EQ(
        m.detokenize(tokens), testing::readText(generatedPath(std::string(c.referenceFolder) + "/text.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ParakeetParity, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<ParityCase>& param) { return std::string(param.param.name); });

class ParakeetParityDefaults : public ::testing::Test {
protected:
    QTemporaryDir folder;
};

TEST_F(ParakeetParityDefaults, HalfPrecisionEncoderStaysCloseToTheReference)
{
    const std::string floatCache = folder.filePath("float.qvpk").toStdString();
    const std::string halfCache = folder.filePath("half.qvpk").toStdString();
    convertNemoToCache(generatedPath("small.nemo"), floatCache, {}, WeightPrecision::Float);
    // Without a precision argument the conversion uses its default, and this test treats that
    // default as f16 weights.
    convertNemoToCache(generatedPath("small.nemo"), halfCache);
    // The half cache must be under three quarters of the f32 cache. Example: a 1000-byte f32 cache
    // requires fewer than 750 bytes.
    EXPECT_LT(std::filesystem::file_size(halfCache), std::filesystem::file_size(floatCache) * 3 / 4);
    const auto half = ParakeetModel::load(halfCache);
    const asr::Matrix encoded
        = half->encode(half->features(asr::loadAudio16kMono(testing::fixturePath("jfk.wav"))));
    expectClose(encoded, readStage("encoder"), 2e-2, "encoder output with f16 weights");
}

TEST_F(ParakeetParityDefaults, AudioShorterThanTwoFramesGivesNoText)
{
    const std::string cache = folder.filePath("half.qvpk").toStdString();
    convertNemoToCache(generatedPath("small.nemo"), cache);
    const auto model = ParakeetModel::load(cache);
    // 300 constant samples and empty input both give an empty string, not an exception.
    EXPECT_EQ(model->transcribe(std::vector<float>(300, 0.1f)), "");
    EXPECT_EQ(model->transcribe({}), "");
}

} // namespace
} // namespace parakeet
