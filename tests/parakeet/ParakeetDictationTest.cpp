// A whole dictation with the model "parakeet": the controller records (a fake
// recorder hands over a real WAV file), the real FluidTranscriptionEngine with a
// generated model transcribes it, and the text is delivered.
#include "ParakeetTestSupport.h"
#include "asr/parakeet/ParakeetModel.h"
#include "support/FluidDictation.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(ParakeetDictation, RunsThroughTheParakeetEngine)
{
    QTemporaryDir dir;
    const QString parakeetFolder = dir.filePath("parakeet");
    ASSERT_TRUE(QDir().mkpath(parakeetFolder));
    // f32 weights, so the text is exactly the reference's.
    parakeet::convertNemoToCache(parakeet::testing::generatedPath("small.nemo"),
        (parakeetFolder + '/' + FluidTranscriptionEngine::parakeetCacheName).toStdString(), {},
        parakeet::WeightPrecision::Float);

    FluidTranscriptionEngine::Options options;
    options.parakeetFolder = parakeetFolder;
    QStringList pasted;
    fluid_dictation::dictate(dir.filePath("settings.ini"), options, ModelType::Parakeet,
        QStringLiteral("parakeet"), QString::fromStdString(parakeet::testing::fixturePath("jfk.wav")), 60000,
        pasted);
    if (HasFatalFailure())
        return;

    const QString expected = FluidTranscriptionEngine::cleanTranscription(QString::fromStdString(
        parakeet::testing::readText(parakeet::testing::generatedPath("reference/text.txt"))));
    ASSERT_FALSE(pasted.isEmpty());
    EXPECT_EQ(pasted.last(), expected);
}

} // namespace
